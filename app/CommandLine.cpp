// The program's command line. Main thread, before JUCE starts.

#include "CommandLine.h"
#include "InstanceIdentity.h"
#include "TakeFolder.h"

#include <juce_core/juce_core.h>

namespace quillotron
{
namespace
{
// Turns the program's arguments into a CommandLineChoice that main acts on before anything else
// starts. One loop reads them from left to right, storing options in the choice and returning
// early with an exit status on help, version or the first error. What depends on several options
// together waits until the loop is done, so their order does not matter there. An exit status
// still unset at the end tells main to go on to a render or a normal start. Text asked for goes to
// one stream and complaints to the other, both passed in by the caller.
void printUsage (std::ostream& stream)
{
    stream << "Usage: quillotron [--help] [--version] [--verbose] [--name NAME] [--takes] [--no-takes] [--keep-audio]\n"
              "       quillotron --render TAKE.mid [--out FILE.wav]\n"
              "Plays the Quillotron instrument on this computer's audio and MIDI devices.\n"
              "\n"
              "  --help       print this help and exit\n"
              "  --version    print the version and exit\n"
              "  --verbose    print the log of loading and hosting the instrument on standard error\n"
              "  --name NAME  start the instance called NAME: its JACK client is NAME and it keeps\n"
              "               its sound, devices, window place and connections in its own settings\n"
              "               file, Quillotron-NAME.settings (letters A to Z, digits, spaces, '-',\n"
              "               '_' and '.'; not two digits alone, which name the instances\n"
              "               started without a name)\n"
              "  --takes      print the folder of the takes (the named instance's with --name) and exit\n"
              "  --no-takes   keep no takes of what is played\n"
              "  --keep-audio keep each take's audio too, as a WAV file beside its MIDI file\n"
              "  --render TAKE.mid\n"
              "               render the take to a WAV file with the instrument it was played\n"
              "               with and its sound (TAKE.fxp), offline, and exit; no window, no\n"
              "               audio device\n"
              "  --out FILE.wav\n"
              "               where --render writes (default: '<take> render.wav' beside it)\n"
              "\n"
              "Each instance started without a name keeps its own settings file too: the first\n"
              "Quillotron.settings, one started while it runs Quillotron-01.settings, and so on.\n"
              "\n"
              "The instrument is QUILLOTRON_PLUGIN_PATH when set, else the Quillotron.so installed\n"
              "with the application (<prefix>/lib/vst), else /usr/lib/vst/Quillotron.so.\n";
}

#if JUCE_MAC
// Finder may pass a process serial number to an application it starts.
bool isPassedByTheSystem (const std::string& argument) { return argument.rfind ("-psn_", 0) == 0; }
#else
// Elsewhere than on a Mac no argument is excused, so one starting with "-psn_" ends as an unknown
// option.
bool isPassedByTheSystem (const std::string&)
{
    return false;
}
#endif
} // namespace

// Adjacent literals are joined at compile time, so QUILLOTRON_VERSION must expand to a quoted
// string.
std::string versionLine() { return "Quillotron " QUILLOTRON_VERSION; }

// The first argument that ends the program decides: "--help --bogus" gives status 0, "--bogus
// --help" gives 2.
CommandLineChoice readCommandLine (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    CommandLineChoice choice;
    // Only noted in the loop, because a --name that comes after --takes still changes which folder
    // is printed.
    auto printTakes = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        // Refers to the option itself, so it still names the option after i has moved on to its
        // value.
        const auto& argument = arguments[i];

        if (argument == "--help" || argument == "-h")
        {
            printUsage (out);
            choice.exitStatus = 0;
            return choice;
        }

        if (argument == "--version")
        {
            out << versionLine() << "\n";
            choice.exitStatus = 0;
            return choice;
        }

        if (argument == "--verbose")
        {
            choice.verbose = true;
            continue;
        }

        // Searching backwards from position 0 matches at the very start only, which makes rfind a
        // prefix test.
        if (argument == "--name" || argument.rfind ("--name=", 0) == 0)
        {
            const auto hasValue = argument != "--name";

            // The short circuit matters: i moves on only for the two-argument form. With --name
            // last, i reaches the size and there is no value to read.
            if (! hasValue && ++i == arguments.size())
            {
                err << "quillotron: --name needs a name\n";
                printUsage (err);
                choice.exitStatus = 2;
                return choice;
            }

            // "--name=" is 7 characters long, so "--name=Bass" gives "Bass".
            const auto name = hasValue ? argument.substr (7) : arguments[i];
            const auto problem = checkMusiciansInstanceName (juce::String::fromUTF8 (name.c_str(), static_cast<int> (name.size())));

            if (problem.isNotEmpty())
            {
                err << "quillotron: --name '" << name << "': " << problem << "\n";
                choice.exitStatus = 2;
                return choice;
            }

            // Stored only once checked; a repeated --name replaces the earlier one.
            choice.instanceName = name;
            continue;
        }

        if (argument == "--render" || argument == "--out")
        {
            if (++i == arguments.size())
            {
                err << "quillotron: " << argument << " needs a file\n";
                choice.exitStatus = 2;
                return choice;
            }

            (argument == "--render" ? choice.renderTake : choice.renderOutput) = arguments[i];
            continue;
        }

        // The right-hand side is false for --no-takes and true for --keep-audio, so one assignment
        // sets keepTakes to false or keepTakesAudio to true. The other optional stays as it was,
        // and unset leaves the matter to the settings.
        if (argument == "--no-takes" || argument == "--keep-audio")
        {
            (argument == "--no-takes" ? choice.keepTakes : choice.keepTakesAudio) = argument == "--keep-audio";
            continue;
        }

        if (argument == "--takes")
        {
            printTakes = true;
            continue;
        }

        if (isPassedByTheSystem (argument))
            continue;

        err << "quillotron: unknown option '" << argument << "'\n";
        printUsage (err);
        choice.exitStatus = 2;
        return choice;
    }

    // Checked after the loop, so --out may come before --render.
    if (choice.renderTake.empty() && ! choice.renderOutput.empty())
    {
        err << "quillotron: --out goes with --render\n";
        choice.exitStatus = 2;
        return choice;
    }

    // Without a name, the folder that holds every instance's takes.
    if (printTakes)
    {
        const auto name = juce::String::fromUTF8 (choice.instanceName.c_str());
        const auto folder = name.isEmpty() ? takes::takesRootFolder() : takes::instanceTakesFolder (name, {});
        out << folder.getFullPathName() << "\n";
        // Main looks at this status first, so --takes given together with --render prints the
        // folder and renders nothing.
        choice.exitStatus = 0;
    }

    return choice;
}
} // namespace quillotron
