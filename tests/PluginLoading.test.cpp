// Loading the installed instrument, the failures the musician is told about, and the instrument
// itself as JUCE's VST host sees it.

#include "HolderTestSupport.h"
#include "MessageLoop.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TestPaths.h"

#include <pluginterfaces/vst2.x/aeffect.h>

#include <PluginLoading.h>
#include <StandaloneFilterWindow.h>
#include <WarningBoxes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Box = std::pair<std::string, std::string>; // title, message

// Tests compare boxes as whole pairs, so title, line breaks and punctuation must match what the
// loader shows to the letter.
const Box missingInstallationBox {
    "Quillotron",
    "Critical error!\nYour installation is damaged!\nAn important file is missing.\n\n"
    "Solution: You must run the installer to fix it.\nDo not delete or move files after you installed the plugin!"
};

// Comes second when the file is absent, and alone when the file exists but yields no instance.
const Box creationFailureBox { "Quillotron", "Critical error!\nThe Wrapper instance could not be created!" };

// Holds the boxes in the order they were shown. The list is created at the first call and then
// lives until the process ends, so entries carry over from one test to the next unless they are
// cleared.
std::vector<Box>& recordedBoxes()
{
    static std::vector<Box> boxes;
    return boxes;
}

// Takes the place of the real message box while a fixture test runs. A free function has no object
// to write to, which is why the list sits behind recordedBoxes().
void recordBox (const juce::String& title, const juce::String& message)
{
    recordedBoxes().push_back ({ title.toStdString(), message.toStdString() });
}

// Gives an absolute path whose folder is missing as well as the file, so the working directory has
// no bearing on the result.
juce::String missingPluginPath()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("quillotron-no-such-folder")
        .getChildFile ("Quillotron.so")
        .getFullPathName();
}

/** Boxes are recorded instead of shown, and the plug-in path can be pointed anywhere. */
class PluginLoadingTest : public ::testing::Test
{
protected:
    // Clears the shared list before the recorder goes in, so a test sees just the boxes it caused
    // itself.
    void SetUp() override
    {
        recordedBoxes().clear();
        // Setting a presenter hands back the one it replaces; it is kept for TearDown.
        previousPresenter = quillotron::setMessageBoxPresenter (recordBox);
    }

    // GoogleTest runs this even after a failed ASSERT in the test body, so neither the recorder
    // nor the path reaches the next test.
    void TearDown() override
    {
        quillotron::setMessageBoxPresenter (previousPresenter);
        unsetenv ("QUILLOTRON_PLUGIN_PATH");
    }

    // Call this before constructing a WrapperProcessor, because the constructor loads the
    // instrument. The final 1 lets it replace a path that is already set, and setenv copies the
    // text, so the string may go afterwards.
    static void installAt (const juce::String& path)
    {
        setenv ("QUILLOTRON_PLUGIN_PATH", path.toRawUTF8(), 1);
    }

    quillotron::MessageBoxPresenter previousPresenter = nullptr;
};

//==============================================================================
TEST_F (PluginLoadingTest, FilesThatGiveNoInstanceShowTheirBoxesAndGiveNull)
{
    struct Case
    {
        const char* name;
        juce::String path;
        std::vector<Box> expectedBoxes;
    };

    // A missing file is reported twice: first the damaged installation, then the failed creation.
    // Both fixture files exist on disk, so they get past the first check and give the second box
    // alone.
    const Case cases[] = {
        { "missing file", missingPluginPath(), { missingInstallationBox, creationFailureBox } },
        { "not a shared object", quillotron::test::fixtureFile ("NotAPlugin.so").getFullPathName(), { creationFailureBox } },
        { "entry gives no effect", quillotron::test::fixtureFile ("QuillotronNullEntry.so").getFullPathName(), { creationFailureBox } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // SetUp runs once per test, not once per case. Without this, the second case would find
        // three boxes, two of them left over from the first, where it expects one.
        recordedBoxes().clear();

        EXPECT_EQ (quillotron::loadInstalledPlugin (c.path), nullptr);
        // Vector equality checks the number and order of the boxes as well as their text.
        EXPECT_EQ (recordedBoxes(), c.expectedBoxes);
    }
}

TEST_F (PluginLoadingTest, TheInstrumentLoadsSilentlyAndLendsTheProcessorItsBuses)
{
    installAt (quillotron::test::instrumentFile().getFullPathName());
    WrapperProcessor processor;

    EXPECT_EQ (recordedBoxes(), std::vector<Box> {});
    ASSERT_NE (processor.hostedPlugin, nullptr);

    auto& instance = *processor.hostedPlugin;
    EXPECT_EQ (processor.getBusCount (true), 0);
    // These two counts are fatal checks because the bus pointers fetched below would be null if
    // either bus were missing.
    ASSERT_EQ (processor.getBusCount (false), 1);
    ASSERT_EQ (instance.getBusCount (false), 1);

    const auto* ours = processor.getBus (false, 0);
    const auto* theirs = instance.getBus (false, 0);
    EXPECT_EQ (ours->getName(), theirs->getName());
    EXPECT_EQ (ours->getDefaultLayout(), theirs->getDefaultLayout());
    EXPECT_EQ (ours->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (ours->isEnabledByDefault(), theirs->isEnabledByDefault());
    EXPECT_TRUE (ours->isEnabled());
}

TEST_F (PluginLoadingTest, APathRelativeToTheWorkingDirectoryFindsTheInstrument)
{
    const auto instrument = quillotron::test::instrumentFile();
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // Moves to the folder above the instrument's own, so that "folder/file" is a valid relative
    // path from here.
    ASSERT_TRUE (instrument.getParentDirectory().getParentDirectory().setAsCurrentWorkingDirectory());

    installAt (instrument.getParentDirectory().getFileName() + "/" + instrument.getFileName());
    // The relative path must come back as the full one, resolved against the current working
    // directory.
    EXPECT_EQ (quillotron::getInstalledPluginPath(), instrument.getFullPathName());
    WrapperProcessor processor;
    EXPECT_NE (processor.hostedPlugin, nullptr);
    EXPECT_EQ (recordedBoxes(), std::vector<Box> {});

    // The working directory belongs to the whole process, so it has to be put back for later
    // tests. The checks since the change are all non-fatal, so a failed one still gets here.
    previous.setAsCurrentWorkingDirectory();
}

TEST (PluginLibraries, StayLoadedFromTheFirstInstanceOnThroughTheScanAndEveryReset)
{
    // The fixture's library ends the process if it is ever initialised a second time, as one
    // built on GLib crashes; the scan at start and each reset would otherwise unload and reload it.
    quillotron::test::HolderEnvironment environment;
    ::setenv ("QUILLOTRON_PLUGIN_PATH", quillotron::test::fixtureFile ("QuillotronOnceOnly.so").getFullPathName().toRawUTF8(), 1);

    juce::PropertySet settings;
    // The path must be set by now: building the window creates its processor, which loads the
    // plug-in.
    StandaloneFilterWindow window ("Quillotron", juce::Colours::black, &settings, { PluginInOuts { 0, 2 } });

    // The check comes before the reset, so pass 0 looks at the window's first instance and pass 5
    // at the one after five resets. The sixth reset, at the end of pass 5, is covered by the box
    // check below and by the process still running.
    for (int reset = 0; reset <= 5; ++reset)
    {
        SCOPED_TRACE ("after " + std::to_string (reset) + " resets");
        EXPECT_NE (dynamic_cast<WrapperProcessor&> (*window.pluginHolder->processor).hostedPlugin, nullptr);
        window.resetToDefaultState();
    }

    EXPECT_EQ (quillotron::test::HolderEnvironment::boxes(), std::vector<juce::String> {});
}

TEST_F (PluginLoadingTest, EachProcessorHostsAnInstanceOfItsOwn)
{
    installAt (quillotron::test::instrumentFile().getFullPathName());
    // Both are alive at the same time, so a shared instance would show up as equal pointers or as
    // a value that leaks across.
    WrapperProcessor first, second;

    ASSERT_NE (first.hostedPlugin, nullptr);
    ASSERT_NE (second.hostedPlugin, nullptr);
    EXPECT_NE (first.hostedPlugin.get(), second.hostedPlugin.get());

    auto* firstParameter = first.hostedPlugin->getParameters()[0];
    auto* secondParameter = second.hostedPlugin->getParameters()[0];
    ASSERT_NE (firstParameter, nullptr);
    ASSERT_NE (secondParameter, nullptr);

    const auto before = secondParameter->getValue();
    // Picks a value on the far side of 0.5 from the second instance's: 0.3 gives 0.9, and 0.7
    // gives 0.1. If the two shared state, the second would visibly move.
    firstParameter->setValue (before < 0.5f ? 0.9f : 0.1f);
    EXPECT_FLOAT_EQ (secondParameter->getValue(), before);
}

TEST_F (PluginLoadingTest, WithoutTheInstrumentTheProcessorStandsInSilentlyWithAnEditor)
{
    installAt (missingPluginPath());
    WrapperProcessor processor;

    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ (recordedBoxes(), (std::vector<Box> { missingInstallationBox, creationFailureBox }));
    EXPECT_EQ (processor.hostedPlugin, nullptr);
    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::Random random (7);

    // Fills the buffer with noise from -1 up to 1 (a random 0.75 becomes 0.5), so silence
    // afterwards proves that processBlock cleared it. The fixed seed gives the same noise on each
    // run.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 0, buffer.getNumSamples()), 0.0f);

    processor.releaseResources();

    EXPECT_TRUE (processor.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_NE (dynamic_cast<quillotron::InstrumentUnavailableEditor*> (editor.get()), nullptr);
}

//==============================================================================
/** The instrument as JUCE's VST host loads it, without the wrapper. */
class HostedInstrumentTest : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 44100.0;
    static constexpr int blockSize = 512;

    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the instance
    // without checking it for null.
    void SetUp() override
    {
        juce::KnownPluginList list;
        // The scan fills types with the descriptions found in the file; exactly one is expected,
        // and the instance is created from it.
        list.scanAndAddFile (quillotron::test::instrumentFile().getFullPathName(), true, types, format);
        ASSERT_EQ (types.size(), 1);

        juce::String error;
        instance = format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    /** Renders blocks with the MIDI given at the start of the first one; returns each channel's peak
        over all the blocks and, through lastBlockPeak, the loudest sample of the last block. */
    std::vector<float> render (int numBlocks, const juce::MidiMessage& message, float& lastBlockPeak)
    {
        std::vector<float> peaks ((size_t) buffer.getNumChannels(), 0.0f);
        juce::MidiBuffer midi;
        midi.addEvent (message, 0);

        for (int block = 0; block < numBlocks; ++block)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
            // The message must be delivered once. Left in the buffer, a note-on would strike again
            // at the start of each block and the note would never be heard to die away.
            midi.clear();
            // Starts again for each block, so the value left at the end belongs to the last block
            // alone.
            lastBlockPeak = 0.0f;

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const auto sample = buffer.getSample (ch, i);

                    // Needs its own check because std::max, called in this order, keeps the old
                    // peak when the sample is NaN, and the bad sample would go unnoticed.
                    // ADD_FAILURE is used since FAIL can't return from a function that gives a
                    // value.
                    if (! std::isfinite (sample))
                    {
                        ADD_FAILURE() << "non-finite sample in channel " << ch;
                        return peaks;
                    }

                    peaks[(size_t) ch] = std::max (peaks[(size_t) ch], std::abs (sample));
                    lastBlockPeak = std::max (lastBlockPeak, std::abs (sample));
                }
            }
        }

        return peaks;
    }

    // Members are destroyed in reverse order, so the instance goes before the descriptions and the
    // format that created it.
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer { 2, blockSize };
};

TEST_F (HostedInstrumentTest, ANoteSoundsInBothChannelsAndItsReleaseDecaysToSilence)
{
    EXPECT_EQ (instance->getTotalNumInputChannels(), 0);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);

    instance->prepareToPlay (sampleRate, blockSize);

    float lastBlockPeak = 0.0f;
    // 20 blocks of 512 samples are 10240 samples, about 0.23 seconds at 44100 Hz.
    const auto held = render (20, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), lastBlockPeak);
    EXPECT_GT (held[0], 0.01f);
    EXPECT_GT (held[1], 0.01f);
    EXPECT_GT (lastBlockPeak, 0.01f) << "the held note died before its release";

    // Four seconds: far longer than the default release.
    const auto blocksInFourSeconds = (int) (4.0 * sampleRate / blockSize);
    // 4 * 44100 / 512 is 344.5, cut to 344 blocks. The returned peaks are ignored because they
    // include the start of the release; the last block is what has to be silent.
    render (blocksInFourSeconds, juce::MidiMessage::noteOff (1, 60), lastBlockPeak);
    EXPECT_LT (lastBlockPeak, 1.0e-4f);

    instance->releaseResources();
}

TEST_F (HostedInstrumentTest, StateRoundTripRestoresEveryParameter)
{
    const auto& parameters = instance->getParameters();
    ASSERT_FALSE (parameters.isEmpty());

    // Values away from the defaults, so that a restore to defaults can't pass for a restore.
    std::vector<float> stored;

    for (int i = 0; i < parameters.size(); ++i)
    {
        // Spreads the values from 0.05 to 0.95 in eleven steps: parameter 0 gets 0.05, 1 gets
        // 0.68, 2 gets 0.32. Any eleven neighbours differ, so values restored to the wrong
        // neighbour would show.
        parameters.getUnchecked (i)->setValue (0.05f + 0.9f * (float) ((i * 7) % 11) / 10.0f);
        // Reads the value back instead of keeping the one written, since the instrument may round
        // it.
        stored.push_back (parameters.getUnchecked (i)->getValue());
    }

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    for (int i = 0; i < parameters.size(); ++i)
    {
        // Moves each parameter well away from its stored value: 0.68 goes to 0.02, and 0.32 to
        // 0.97.
        parameters.getUnchecked (i)->setValue (stored[(size_t) i] < 0.5f ? 0.97f : 0.02f);
        // A parameter that stayed put would pass the last check without having been restored.
        ASSERT_NE (parameters.getUnchecked (i)->getValue(), stored[(size_t) i]) << "parameter " << i << " did not change";
    }

    instance->setStateInformation (state.getData(), (int) state.getSize());

    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters.getUnchecked (i)->getValue(), stored[(size_t) i], 1.0e-6f)
            << "parameter " << i << " (" << parameters.getUnchecked (i)->getName (64) << ")";
}

TEST_F (HostedInstrumentTest, TheEditorOpensAtTheSizeTheInstrumentReports)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";

    ASSERT_TRUE (instance->hasEditor());
    // The test owns the editor, and as a local it is deleted before the fixture's instance, which
    // it depends on.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    editor->addToDesktop (0);
    editor->setVisible (true);
    // Gives the native window and the instrument's editor time to handle their pending messages
    // before sizes are compared.
    quillotron::test::runMessageLoopFor (300);

    // The instrument answers by pointing rect at a rectangle of its own, so nothing here frees it.
    ERect* rect = nullptr;
    juce::VSTPluginFormat::dispatcher (instance.get(), effEditGetRect, 0, 0, &rect, 0.0f);

    if (rect == nullptr)
        FAIL() << "the instrument reports no editor size";

    // Copied at once, since the rectangle remains the instrument's to change.
    const auto reported = *rect;
    const auto width = reported.right - reported.left;
    const auto height = reported.bottom - reported.top;
    // Rules out an empty or one-pixel rectangle, with which the size comparison below would mean
    // little.
    EXPECT_GT (width, 1);
    EXPECT_GT (height, 1);
    EXPECT_EQ (editor->getWidth(), width);
    EXPECT_EQ (editor->getHeight(), height);
    EXPECT_TRUE (editor->isShowing());
}
} // namespace
