// Times a device block through the whole chain (device callback, block splitter, holder, player,
// WrapperProcessor, plug-in) against the same plug-in's processBlock called directly, on the same
// output memory with the same MIDI, and ends with one "ratio <case> <chain/direct>" line per case.
//
// With --blocks the program instead runs a fixed number of blocks of one case and path, counting
// only the blocks under callgrind (scripts/bench-callgrind).
//
// A case ending in "-takes" keeps takes as the application does, its audio too: the difference
// to the same case without is the hand-over's cost on the audio thread.

#include "PlainAudioDevice.h"

#include <PluginProcessor.h>
#include <StandalonePluginHolder.h>
#include <TakeOptions.h>
#include <WarningBoxes.h>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using quillotron::test::PlainAudioDevice;
using quillotron::test::PlainAudioDeviceType;
using quillotron::test::PlainDeviceSetup;

constexpr int heldNotes[] = { 48, 52, 55, 59, 60, 64, 67, 71 };
constexpr int midiEventsPerBlock = 4;

struct Case
{
    std::string plugin; // "null" or "instrument"
    int blockSize = 64;
    bool withMidi = false;
    bool withTakes = false;

    std::string name() const { return plugin + "-" + std::to_string (blockSize) + (withMidi ? "-midi" : "") + (withTakes ? "-takes" : ""); }
};

juce::File pluginFileFor (const std::string& plugin)
{
    const juce::File vstDir (QUILLOTRON_BENCH_VST_DIR);
    return plugin == "null" ? vstDir.getChildFile ("fixtures").getChildFile ("QuillotronNull.so")
                            : vstDir.getChildFile ("Quillotron.so");
}

void printBox (const juce::String& title, const juce::String& message)
{
    std::fprintf (stderr, "message box: %s: %s\n", title.toRawUTF8(), message.toRawUTF8());
}

/** A holder playing one plug-in on a plain device of one block size; the direct path calls the
    same plug-in instance, prepared by the player for that size, on the device's output memory. */
class ChainRig
{
public:
    ChainRig (const std::string& plugin, int blockSize, bool keepTakes)
        : size (blockSize)
    {
        ::setenv ("QUILLOTRON_PLUGIN_PATH", pluginFileFor (plugin).getFullPathName().toRawUTF8(), 1);

        // Takes, when kept, go to a folder of the run's own.
        ::setenv ("XDG_MUSIC_DIR", music.getFile().getFullPathName().toRawUTF8(), 1);
        quillotron::takes::takeCommandLine() = { keepTakes, keepTakes };

        PlainDeviceSetup setup;
        setup.bufferSize = blockSize;
        StandalonePluginHolder::deviceTypeFactoryForTesting() = [setup] { return std::make_unique<PlainAudioDeviceType> (setup); };
        quillotron::setMessageBoxPresenter (&printBox);

        holder = std::make_unique<StandalonePluginHolder> (nullptr, juce::Array<PluginInOuts> { PluginInOuts { 0, 2 } });
        device = PlainAudioDevice::current().load();
        auto* wrapper = dynamic_cast<WrapperProcessor*> (holder->processor.get());

        if (device == nullptr || wrapper == nullptr || wrapper->hostedPlugin == nullptr || ! device->isPlaying())
        {
            std::fprintf (stderr, "cannot play %s at %d frames\n", pluginFileFor (plugin).getFullPathName().toRawUTF8(), blockSize);
            std::exit (1);
        }

        instance = wrapper->hostedPlugin.get();
        auto& outputs = const_cast<juce::AudioBuffer<float>&> (device->getOutputs());
        directBuffer.setDataToReferTo (outputs.getArrayOfWritePointers(), 2, blockSize);
        directMidi.ensureSize (4096);

        // Eight voices, held for the whole run.
        for (auto note : heldNotes)
            sendToChain (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100));

        for (int i = 0; i < 64; ++i)
            runChainBlock();
    }

    ~ChainRig()
    {
        holder = nullptr;
        StandalonePluginHolder::deviceTypeFactoryForTesting() = nullptr;
        music.getFile().deleteRecursively();
    }

    /** The MIDI of one block: note-off and note-on again for two of the held notes, so the same
        eight voices keep sounding. Called before the block, outside the measured part. All carry
        one time stamp, so that the collector puts them at one position, as the direct path has
        them: the instrument's work depends on how many pieces its events cut the block into. */
    void prepareChainMidi()
    {
        const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;

        for (int i = 0; i < midiEventsPerBlock / 2; ++i)
        {
            const auto note = nextNote();
            sendToChain (juce::MidiMessage::noteOff (1, note), now);
            sendToChain (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), now);
        }
    }

    void prepareDirectMidi (bool withMidi)
    {
        directMidi.clear();

        if (! withMidi)
            return;

        for (int i = 0; i < midiEventsPerBlock / 2; ++i)
        {
            const auto note = nextNote();
            directMidi.addEvent (juce::MidiMessage::noteOff (1, note), size - 1);
            directMidi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), size - 1);
        }
    }

    void runChainBlock() noexcept { device->runBlock (size); }
    void runDirectBlock() { instance->processBlock (directBuffer, directMidi); }

    float outputSample() const { return device->getOutputs().getSample (0, size - 1); }

private:
    void sendToChain (juce::MidiMessage message, double timeStamp = juce::Time::getMillisecondCounterHiRes() * 0.001)
    {
        message.setTimeStamp (timeStamp);
        holder->getMidiInputCallback().handleIncomingMidiMessage (nullptr, message);
    }

    int nextNote() noexcept { return heldNotes[(noteIndex++) % 8]; }

    int size;
    juce::TemporaryFile music;
    std::unique_ptr<StandalonePluginHolder> holder;
    PlainAudioDevice* device = nullptr;
    juce::AudioPluginInstance* instance = nullptr;
    juce::AudioBuffer<float> directBuffer;
    juce::MidiBuffer directMidi;
    unsigned noteIndex = 0;
};

// One holder at a time: a new one replaces the previous when the plug-in or block size changes.
// It must go before JUCE shuts down, so main releases it.
std::unique_ptr<ChainRig> currentRig;
std::string currentRigKey;

ChainRig& rigFor (const Case& c)
{
    const auto wanted = c.plugin + "-" + std::to_string (c.blockSize) + (c.withTakes ? "-takes" : "");

    if (currentRig == nullptr || currentRigKey != wanted)
    {
        currentRig = nullptr;
        currentRig = std::make_unique<ChainRig> (c.plugin, c.blockSize, c.withTakes);
        currentRigKey = wanted;
    }

    return *currentRig;
}

using Clock = std::chrono::steady_clock;

// Only the block is timed: the MIDI is handed over before it, as a MIDI device's thread would.
void benchChain (benchmark::State& state, Case c)
{
    auto& rig = rigFor (c);

    for (auto _ : state)
    {
        if (c.withMidi)
            rig.prepareChainMidi();

        const auto start = Clock::now();
        rig.runChainBlock();
        const auto end = Clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }

    benchmark::DoNotOptimize (rig.outputSample());
}

void benchDirect (benchmark::State& state, Case c)
{
    auto& rig = rigFor (c);

    for (auto _ : state)
    {
        rig.prepareDirectMidi (c.withMidi);

        const auto start = Clock::now();
        rig.runDirectBlock();
        const auto end = Clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }

    benchmark::DoNotOptimize (rig.outputSample());
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;

    for (const char* plugin : { "null", "instrument" })
        for (int size : { 64, 256, 1024 })
            for (bool midi : { false, true })
                cases.push_back ({ plugin, size, midi });

    // The hand-over to the take writer, on the light and on the real instrument.
    for (const char* plugin : { "null", "instrument" })
        for (int size : { 64, 256 })
            cases.push_back ({ plugin, size, true, true });

    return cases;
}

/** Google Benchmark's console output, keeping the fastest repetition of each benchmark for the ratios. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;

            const auto name = run.run_name.function_name;
            const auto time = run.GetAdjustedRealTime();
            auto found = fastest.find (name);

            if (found == fastest.end() || time < found->second)
                fastest[name] = time;
        }
    }

    void printRatios() const
    {
        for (const auto& c : allCases())
        {
            const auto chain = fastest.find ("chain/" + c.name());
            const auto direct = fastest.find ("direct/" + c.name());

            if (chain != fastest.end() && direct != fastest.end() && direct->second > 0.0)
                std::printf ("ratio %s %.4f\n", c.name().c_str(), chain->second / direct->second);
        }
    }

private:
    std::map<std::string, double> fastest;
};

// --blocks N --case NAME --path chain|direct: N blocks after a warm-up, counted by callgrind only
// inside the blocks (run it with --collect-atstart=no).
int runBlocks (int argc, char** argv)
{
    long blocks = 0;
    std::string caseName, path;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--blocks") == 0)
            blocks = std::atol (argv[i + 1]);
        else if (std::strcmp (argv[i], "--case") == 0)
            caseName = argv[i + 1];
        else if (std::strcmp (argv[i], "--path") == 0)
            path = argv[i + 1];
    }

    const Case* chosen = nullptr;
    const auto cases = allCases();

    for (const auto& c : cases)
        if (c.name() == caseName)
            chosen = &c;

    if (chosen == nullptr || blocks <= 0 || (path != "chain" && path != "direct"))
    {
        std::fprintf (stderr, "usage: %s --blocks N --case <plugin-size[-midi]> --path chain|direct\n", argv[0]);
        return 2;
    }

    auto& rig = rigFor (*chosen);
    const auto chain = path == "chain";

    for (long i = -64; i < blocks; ++i)
    {
        if (chain)
        {
            if (chosen->withMidi)
                rig.prepareChainMidi();

            if (i >= 0)
                CALLGRIND_TOGGLE_COLLECT;
            rig.runChainBlock();
            if (i >= 0)
                CALLGRIND_TOGGLE_COLLECT;
        }
        else
        {
            rig.prepareDirectMidi (chosen->withMidi);

            if (i >= 0)
                CALLGRIND_TOGGLE_COLLECT;
            rig.runDirectBlock();
            if (i >= 0)
                CALLGRIND_TOGGLE_COLLECT;
        }
    }

    std::printf ("%s %s %ld blocks, last sample %g\n", caseName.c_str(), path.c_str(), blocks, (double) rig.outputSample());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Like the application: JUCE's message and GUI systems live on this thread for the whole run.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juceSystems;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--blocks") == 0)
        {
            const auto result = runBlocks (argc, argv);
            currentRig = nullptr;
            return result;
        }
    }

    for (const auto& c : allCases())
    {
        benchmark::RegisterBenchmark (("chain/" + c.name()).c_str(), benchChain, c)->UseManualTime();
        benchmark::RegisterBenchmark (("direct/" + c.name()).c_str(), benchDirect, c)->UseManualTime();
    }

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    currentRig = nullptr;
    reporter.printRatios();
    return 0;
}
