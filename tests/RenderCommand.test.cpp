// `quillotron --render` as a musician runs it: the real program, with no X display and no JACK
// server, on take files written here.

#include "TakeFiles.h"
#include "TakeRender.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

using namespace quillotron::test;

namespace
{
// Runs the built executable as a child process and judges it by its exit status, its printed text
// and the files it leaves. TakeFolder writes a take and its sound into a temporary folder;
// runProgram starts the program on them and returns status and text. One test checks the WAV of a
// good render, first on a pipe, then on a terminal. The other spoils the take, its sound, the
// instrument path or the output path, one case at a time, and expects status 1 and a matching
// message.
struct ProgramRun
{
    // Stays -1 when the process could not be started, a value that neither test accepts, so a
    // failed start shows as a failed check.
    int status = -1;
    juce::String output; // standard output and standard error
};

// Closes the quote, adds an escaped one and opens it again, since nothing can be escaped inside
// single quotes in a shell: it's becomes 'it'\''s'.
juce::String quoted (const juce::String& argument) { return "'" + argument.replace ("'", "'\\''") + "'"; }

/** The program with these "NAME=value" variables and arguments; with onATerminal, its standard
    streams on a pseudo-terminal, as in a musician's shell. */
ProgramRun runProgram (const juce::StringArray& variables, const juce::StringArray& arguments, bool onATerminal = false)
{
    // env removes these variables first and then sets those that follow, so a
    // QUILLOTRON_PLUGIN_PATH among the caller's variables takes effect, while one inherited from
    // the shell does not.
    juce::StringArray command { "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QUILLOTRON_PLUGIN_PATH",
                                "JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=quillotron-render-has-none" };
    command.addArray (variables);
    command.add (QUILLOTRON_EXECUTABLE);
    command.addArray (arguments);

    if (onATerminal)
    {
        juce::StringArray quotedCommand;

        for (const auto& part : command)
            quotedCommand.add (quoted (part));

        // script takes the command as one string for a shell, which is why each part was quoted
        // above. Its -e passes on the program's exit status, without which a failure would not
        // show.
        command = { "script", "-qec", quotedCommand.joinIntoString (" "), "/dev/null" };
    }

    ProgramRun run;
    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    // Read before waiting: a program whose output pipe had filled up could not finish until
    // someone read it.
    run.output = child.readAllProcessOutput();
    // A debug build of JUCE starts by printing its version; what the program says comes after it.
    if (run.output.startsWith ("JUCE v"))
        run.output = run.output.fromFirstOccurrenceOf ("\n", false, false);

    child.waitForProcessToFinish (60000);
    run.status = (int) child.getExitCode();
    return run;
}

// Two overlapping notes on two channels. The last event is at 24001, so the take is 24002 frames
// long, the length that the render test counts from.
const std::vector<PlayedEvent> twoNotes {
    { 0, { 0x90, 57, 100 } },
    { 2400, { 0x91, 64, 90 } },
    { 24000, { 0x80, 57, 0 } },
    { 24001, { 0x81, 64, 0 } },
};

/** A folder with a take of two notes played with the built instrument, and its sound. */
struct TakeFolder
{
    TakeFolder()
    {
        folder.createDirectory();
        juce::MessageManager::getInstance();
        juce::String error;
        // A constructor can't use ASSERT_GT and its like, so a failed load leaves the sound empty
        // and the first test checks its size.
        auto instrument = quillotron::takes::loadInstrumentForRender (instrumentFile(), 48000.0, 512, error);

        if (instrument != nullptr)
        {
            instrument->setCurrentProgram (1);
            sound = soundFileOf (*instrument);
        }

        writeTake (take, takeFileOf (twoNotes, 48000, true, instrumentFile().getFullPathName().toStdString()), sound);
    }

    ~TakeFolder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::createTempFile ("takes");
    juce::File take = folder.getChildFile ("2027-01-04 19-50-07.mid");
    juce::MemoryBlock sound;
};
} // namespace

TEST (RenderCommand, WritesTheTakeAndItsTailBesideItWithNoDisplayAndNoServer)
{
    TakeFolder takes;
    ASSERT_GT (takes.sound.getSize(), 0u);

    const auto run = runProgram ({}, { "--render", takes.take.getFullPathName() });
    EXPECT_EQ (run.status, 0) << run.output;
    EXPECT_TRUE (run.output.startsWith ("Rendered ")) << run.output;
    EXPECT_FALSE (run.output.contains ("Rendering [")) << run.output;

    const auto wav = readWav (takes.folder.getChildFile ("2027-01-04 19-50-07 render.wav"));
    EXPECT_EQ (wav.sampleRate, 48000.0);
    EXPECT_TRUE (wav.isFloat);
    EXPECT_EQ (wav.samples.getNumChannels(), 2);
    // At 48 kHz the tail must be longer than one second and shorter than ten: between 72002 and
    // 504002 frames in all.
    EXPECT_GT (wav.samples.getNumSamples(), 24002 + 48000);
    EXPECT_LT (wav.samples.getNumSamples(), 24002 + 48000 + 48000 * 9);
    // Looks at the take's own frames, before the tail, so a render of silence fails.
    EXPECT_GT (wav.samples.getMagnitude (0, 0, 24002), 0.01f);

    // On a terminal, a progress bar to its end; elsewhere, as above, none.
    const auto out = takes.folder.getChildFile ("elsewhere.wav");
    const auto onTerminal = runProgram ({}, { "--render", takes.take.getFullPathName(), "--out", out.getFullPathName() }, true);
    EXPECT_EQ (onTerminal.status, 0) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("Rendering [")) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("] 100 %")) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("] 100 %, tail ")) << onTerminal.output;
    EXPECT_EQ (readWav (out).samples.getNumSamples(), wav.samples.getNumSamples());
}

TEST (RenderCommand, EndsWithStatusOneAndSaysWhyWhenItCannotRender)
{
    TakeFolder takes;
    const auto take = takes.take.getFullPathName();
    const auto fxp = takes.take.withFileExtension ("fxp");

    struct ErrorCase
    {
        const char* name;
        std::function<void()> prepare;
        juce::StringArray variables, arguments;
        const char* message;
    };

    const auto writeBytes = [] (const juce::File& file, const takebytes::Bytes& bytes) { file.replaceWithData (bytes.data(), bytes.size()); };
    const auto restore = [&] {
        writeTake (takes.take, takeFileOf (twoNotes, 48000, true, instrumentFile().getFullPathName().toStdString()), takes.sound);
    };
    // Edits a fresh copy of the good sound, so the changes of several cases never add up. A cutTo
    // above the sound's size cuts nothing; one below it drops the bytes at the end.
    const auto soundWith = [&] (size_t index, std::uint8_t value, size_t cutTo) {
        juce::MemoryBlock sound (takes.sound);
        sound[index] = (char) value;
        sound.setSize (juce::jmin (sound.getSize(), cutTo));
        fxp.replaceWithData (sound.getData(), sound.getSize());
    };

    const std::vector<ErrorCase> cases {
        { "no such take", restore, {}, { "--render", takes.folder.getChildFile ("none.mid").getFullPathName() }, "there is no file" },
        { "not a take", [&] { takes.take.replaceWithText ("MThd"); }, {}, { "--render", take }, "not a take" },
        { "a take cut in its header", [&] { writeBytes (takes.take, takebytes::midiFile (24000, takebytes::headerEvent (48000, 1), 40)); }, {}, { "--render", take }, "longer than the rest of the file" },
        { "a take naming no instrument", [&] { writeBytes (takes.take, takebytes::midiFile (24000, takebytes::headerEvent (48000, 1))); }, {}, { "--render", take }, "does not say which instrument" },
        { "the take's instrument gone", [&] { writeTake (takes.take, takeFileOf (twoNotes, 48000, true, "/nowhere/Quillotron.so"), takes.sound); }, {}, { "--render", take }, "there is no instrument at /nowhere/Quillotron.so" },
        { "an instrument that is no plug-in", restore, { "QUILLOTRON_PLUGIN_PATH=" + fixtureFile ("NotAPlugin.so").getFullPathName() }, { "--render", take }, "NotAPlugin.so will not load" },
        { "an instrument that does not start", restore, { "QUILLOTRON_PLUGIN_PATH=" + fixtureFile ("QuillotronNullEntry.so").getFullPathName() }, { "--render", take }, "QuillotronNullEntry.so will not load" },
        { "no sound beside the take", [&] { fxp.deleteFile(); }, {}, { "--render", take }, "fxp is missing" },
        { "a sound of another plug-in", [&] { soundWith (19, (std::uint8_t) (takes.sound[19] + 1), 1 << 20); }, {}, { "--render", take }, "was refused: it holds the sound of another plug-in" },
        { "a sound cut short", [&] { soundWith (0, 'C', takes.sound.getSize() - 1); }, {}, { "--render", take }, "was refused: it is cut or corrupt" },
        { "a sound that is no program file", [&] { fxp.replaceWithText (juce::String::repeatedString ("sound", 20)); }, {}, { "--render", take }, "was refused: it is not a VST 2 program file" },
        { "an output in no folder", restore, {}, { "--render", take, "--out", takes.folder.getChildFile ("none/take.wav").getFullPathName() }, "cannot write" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Undoes what the previous case did before this one does its own damage; cases whose
        // prepare is restore just write the same files twice.
        restore();
        c.prepare();
        const auto run = runProgram (c.variables, c.arguments);
        EXPECT_EQ (run.status, 1) << run.output;
        EXPECT_TRUE (run.output.startsWith ("quillotron: cannot render ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // The last case names another output, so this check says little about it; the count of two
        // entries after the loop, the take and its sound, shows that it left no partial file or
        // new folder.
        EXPECT_FALSE (takes.folder.getChildFile ("2027-01-04 19-50-07 render.wav").exists());
    }

    // Nothing is left of a render that could not be written.
    EXPECT_EQ (takes.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}
