// The holder on the scripted device with the real instrument: block splitting, input mute, MIDI
// across split blocks, and what it stores and restores.

#include "FakePluginInstance.h"
#include "HolderTestSupport.h"
#include "MessageLoop.h"
#include "StoredKeys.h"
#include "StoredPluginState.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quillotron::test;

namespace
{
// Tests the holder, and on its own the splitter that feeds it, on a scripted audio device whose
// blocks the test pushes by hand. HolderEnvironment supplies the device and is declared before the
// holder, as are the settings, so both outlive it. Where the samples or MIDI themselves matter, a
// recording processor takes the instrument's place. The mute and the return of a lost device go
// through JUCE's message loop, so those tests run it until a condition holds. Several tests of
// what is stored end the holder in an inner scope and read the settings afterwards.
struct CallRecord
{
    // The last channel's pointers, kept for comparing addresses; null when there are no channels
    // in that direction.
    const float* input;
    float* output;
    int numInputs, numOutputs, numSamples;
};

// Sits behind the splitter and notes each piece it is handed, in order of arrival.
struct RecordingCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const* outs, int numOuts, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        calls.push_back ({ numIns > 0 ? ins[numIns - 1] : nullptr, numOuts > 0 ? outs[numOuts - 1] : nullptr, numIns, numOuts, n });
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::vector<CallRecord> calls;
};

struct SplitCase
{
    int deviceBlock, bufferSize;
    // Where each piece starts in the device block and how many samples it has, in the order of the
    // calls.
    std::vector<std::pair<int, int>> expectedOffsetsAndLengths;
};
} // namespace

TEST (CallbackMaxSizeEnforcer, SplitsBlocksAtTheReportedBufferSizeOnEveryChannel)
{
    // 1100 samples at a buffer of 512 give two full pieces and a last one of 1100 - 1024 = 76. An
    // empty block must give no call at all.
    const std::vector<SplitCase> cases {
        { 1100, 512, { { 0, 512 }, { 512, 512 }, { 1024, 76 } } },
        { 512, 512, { { 0, 512 } } },
        { 100, 512, { { 0, 100 } } },
        { 0, 512, {} },
        { 4096, 64, {} }, // checked by count below
        // A device that reports no buffer size gets pieces no longer than the splitter's own limit.
        { 4000, 0, { { 0, 4000 } } },
        { 5000, -1, { { 0, 4096 }, { 4096, 904 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("device block " + std::to_string (c.deviceBlock) + ", buffer " + std::to_string (c.bufferSize));

        ScriptedDeviceSetup setup;
        setup.bufferSize = c.bufferSize;
        setup.numInputs = 3;
        setup.numOutputs = 2;
        ScriptedAudioDevice device (setup);
        // The bit masks switch on all three inputs and both outputs.
        device.open (juce::BigInteger (0b111), juce::BigInteger (0b11), setup.sampleRate, setup.bufferSize);

        RecordingCallback target;
        StandalonePluginHolder::CallbackMaxSizeEnforcer enforcer (target);
        // Started through the device first, so that the splitter is told of the device and its
        // buffer size before it is given blocks.
        device.start (&enforcer);
        ASSERT_TRUE (device.processBlock (c.deviceBlock));

        // Longer than the longest case of 5000, so every offset stays inside its own channel.
        constexpr size_t channelLength = 8192;
        std::vector<float> in (3 * channelLength);
        std::vector<float> out (2 * channelLength);
        const float* ins[] = { in.data(), in.data() + channelLength, in.data() + 2 * channelLength };
        float* outs[] = { out.data(), out.data() + channelLength };

        // Forgets the pieces from the device's own block; the ones compared come from buffers
        // whose addresses are known.
        target.calls.clear();
        enforcer.audioDeviceIOCallbackWithContext (ins, 3, outs, 2, c.deviceBlock, {});

        device.close(); // the enforcer goes before the device

        // Checked by count alone, 4096 / 64 = 64 calls. Its expected list is empty as in the case
        // of block 0, where empty does mean that no call is wanted.
        if (c.deviceBlock == 4096)
        {
            ASSERT_EQ (target.calls.size(), 64u);
            continue;
        }

        // Ends the test on a wrong count, as the loop below indexes the expected list by call.
        ASSERT_EQ (target.calls.size(), c.expectedOffsetsAndLengths.size());

        for (size_t i = 0; i < target.calls.size(); ++i)
        {
            const auto [offset, length] = c.expectedOffsetsAndLengths[i];
            EXPECT_EQ (target.calls[i].numSamples, length);
            EXPECT_EQ (target.calls[i].numInputs, 3);
            EXPECT_EQ (target.calls[i].numOutputs, 2);
            // The last channel of each direction shows the offset applies to every channel.
            EXPECT_EQ (target.calls[i].input, ins[2] + offset);
            EXPECT_EQ (target.calls[i].output, outs[1] + offset);
        }
    }
}

//==============================================================================
TEST (StandalonePluginHolder, MutesTheDeviceInputUnlessTheSettingsSayOtherwise)
{
    // Read as PropertySet::getBoolValue reads it: the leading integer, non-zero for muted.
    const std::vector<std::pair<const char*, bool>> cases {
        { nullptr, true },
        { "1", true },
        { " 2", true },
        { "-1", true },
        { "0", false },
        { "false", false },
        { "maybe", false },
        { "", false },
    };

    for (const auto& [stored, expected] : cases)
    {
        // Before C++20 a lambda can't capture a structured binding, so the wait below needs a
        // plain copy.
        const auto expectMuted = expected;
        SCOPED_TRACE (stored == nullptr ? "absent" : stored);

        ScriptedDeviceSetup setup;
        setup.bufferSize = 64;
        HolderEnvironment environment (setup);

        juce::PropertySet settings;
        // A null entry leaves the key out, which mutes; an empty string is stored, reads as 0 and
        // does not.
        if (stored != nullptr)
            settings.setValue (quillotron::storedKeys::shouldMuteInput, stored);

        StandalonePluginHolder holder (&settings, { PluginInOuts { 2, 2 } });
        // The mute reaches the audio thread through the message loop.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return holder.inputMuted.load() == expectMuted; }));

        RecordingProcessor recorder;
        // Replaces the instrument in the player, so the recorder gets what the instrument would
        // have heard.
        holder.player.setProcessor (&recorder);

        auto* device = ScriptedAudioDeviceType::getCurrentDevice();
        ASSERT_NE (device, nullptr);

        juce::AudioBuffer<float> input (2, 64);
        for (int i = 0; i < 64; ++i)
            input.setSample (0, i, 0.5f);

        ASSERT_TRUE (device->processBlock (64, &input));
        // The recorder is destroyed before the holder, so the player must let go of it first.
        holder.player.setProcessor (nullptr);

        ASSERT_EQ (recorder.inputSamples.size(), 64u);
        EXPECT_EQ (recorder.inputSamples[10], expectMuted ? 0.0f : 0.5f);
    }
}

// With no size reported the splitter's own limit counts: 5000 samples arrive as 4096 and 904. With
// 64 reported they arrive as 78 pieces of 64 and one of 8.
TEST (StandalonePluginHolder, PlaysSafelyWhateverBufferSizeTheDeviceReports)
{
    for (const auto reported : { 0, -1, 64 })
    {
        SCOPED_TRACE ("reported buffer size " + std::to_string (reported));

        ScriptedDeviceSetup setup;
        setup.bufferSize = reported;
        HolderEnvironment environment (setup);
        juce::PropertySet settings;
        StandalonePluginHolder holder (&settings, { PluginInOuts { 2, 2 } });
        ASSERT_TRUE (holder.inputMuted.load());

        RecordingProcessor recorder;
        holder.player.setProcessor (&recorder);

        auto* device = ScriptedAudioDeviceType::getCurrentDevice();
        ASSERT_NE (device, nullptr);

        // Longer than any size the holder could have prepared for from the report alone.
        constexpr int blockLength = 5000;
        juce::AudioBuffer<float> input (2, blockLength);
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (input.getWritePointer (channel), 0.5f, blockLength);

        ASSERT_TRUE (device->processBlock (blockLength, &input));
        holder.player.setProcessor (nullptr);

        // Prepared for the longest piece it is given, reported or not.
        EXPECT_EQ (recorder.maxBlockPrepared, reported > 0 ? reported : StandalonePluginHolder::CallbackMaxSizeEnforcer::blockSizeWhenUnreported);
        EXPECT_LE (recorder.largestBlock, recorder.maxBlockPrepared);
        // The pieces must add up to the whole block, with no samples lost or repeated.
        ASSERT_EQ (recorder.inputSamples.size(), static_cast<size_t> (blockLength));
        // The settings say nothing of the mute, so the input of 0.5 must arrive as silence in
        // every piece, not just the first.
        EXPECT_TRUE (std::all_of (recorder.inputSamples.begin(), recorder.inputSamples.end(), [] (float x) { return x == 0.0f; }));
    }
}

// Each device block of 4096 reaches the processor as 64 pieces of 64, and a note must neither
// vanish nor change its place in the order on the way.
TEST (StandalonePluginHolder, EveryNoteReachesThePluginWhenLongDeviceBlocksAreSplit)
{
    ScriptedDeviceSetup setup;
    setup.sampleRate = 48000.0;
    setup.bufferSize = 64;
    HolderEnvironment environment (setup);

    juce::PropertySet settings;
    StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });

    RecordingProcessor recorder;
    PlayedAsInstrument played (holder, recorder);
    auto* device = ScriptedAudioDeviceType::getCurrentDevice();
    ASSERT_NE (device, nullptr);

    // Device periods of 4096 frames (85 ms) paced in real time, notes sent at any moment between them.
    std::vector<juce::MidiMessage> sent;
    int note = 30;

    for (int block = 0; block < 16; ++block)
    {
        for (int i = 0; i < 4; ++i)
        {
            // Four messages a round make two notes, each switched on and then off before the
            // number goes up; 16 rounds use the notes 30 to 61.
            auto message = (i % 2 == 0) ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)
                                        : juce::MidiMessage::noteOff (1, note++);
            // Seconds on JUCE's high-resolution counter, the clock that its MIDI inputs stamp
            // messages by.
            message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
            holder.getMidiInputCallback().handleIncomingMidiMessage (nullptr, message);
            sent.push_back (message);
            // Four waits of 20 ms take 80 ms, close to the 85 ms that a block lasts, so notes come
            // in at about the pace of a real device.
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        ASSERT_TRUE (device->processBlock (4096));
    }

    // One block more, for messages still queued after the last round.
    ASSERT_TRUE (device->processBlock (4096));
    played.stop();

    EXPECT_LE (recorder.largestBlock, 64);
    // Equal counts first, as the loop indexes both lists; comparing in order then shows messages
    // that were swapped.
    ASSERT_EQ (recorder.midiReceived.size(), sent.size());

    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ (recorder.midiReceived[i].isNoteOn(), sent[i].isNoteOn()) << i;
        EXPECT_EQ (recorder.midiReceived[i].getNoteNumber(), sent[i].getNoteNumber()) << i;
    }
}

//==============================================================================
namespace
{
// Plays the blocks and returns the loudest absolute sample over all output channels. The output is
// read after each block, not at the end, as it holds just the latest one; with no blocks the
// result is 0.
float peakOfBlocks (ScriptedAudioDevice& device, int numBlocks, int blockSize)
{
    float peak = 0.0f;
    for (int i = 0; i < numBlocks; ++i)
    {
        device.processBlock (blockSize);
        const auto& out = device.getLastOutput();
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            peak = juce::jmax (peak, out.getMagnitude (ch, 0, blockSize));
    }
    return peak;
}
} // namespace

TEST (StandalonePluginHolder, PlaysTheInstrumentFromMidiInputAndFallsSilentAfterTheNoteOff)
{
    ScriptedDeviceSetup setup;
    setup.bufferSize = 256;
    HolderEnvironment environment (setup);

    juce::PropertySet settings;
    StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
    ASSERT_TRUE (environment.boxes().empty());

    auto* device = ScriptedAudioDeviceType::getCurrentDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);

    // Exact silence before the note, so the sound measured below must come from the note.
    EXPECT_EQ (peakOfBlocks (*device, 4, 256), 0.0f);

    auto send = [&] (juce::MidiMessage message) {
        message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        holder.getMidiInputCallback().handleIncomingMidiMessage (nullptr, message);
    };

    send (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110));
    // 40 blocks of 256 are 10240 samples, about 213 ms at 48 kHz, which gives the attack time to
    // rise above 0.01.
    const auto sounding = peakOfBlocks (*device, 40, 256);
    EXPECT_GT (sounding, 0.01f);
    EXPECT_LE (sounding, 1.0f);

    {
        // One block more while the note is held, channel by channel, as the peak above would hide
        // a silent one.
        device->processBlock (256);
        const auto& out = device->getLastOutput();
        EXPECT_GT (out.getMagnitude (0, 0, 256), 0.0f);
        EXPECT_GT (out.getMagnitude (1, 0, 256), 0.0f);
    }

    send (juce::MidiMessage::noteOff (1, 60));
    // Integer division gives 562 blocks, just under three seconds at 48 kHz; their peak is thrown
    // away, since the release still sounds in them.
    peakOfBlocks (*device, 48000 * 3 / 256, 256); // longer than any release of the instrument's presets
    // Not compared with zero, as a decaying tail may leave tiny values; 0.0001 is 80 dB below full
    // scale.
    EXPECT_LT (peakOfBlocks (*device, 8, 256), 1.0e-4f);
}

TEST (StandalonePluginHolder, StoresItsKeysInTheirEncodingsAndRestoresThemAtTheNextStart)
{
    ScriptedDeviceSetup setup;
    setup.bufferSize = 128;
    HolderEnvironment environment (setup);

    juce::PropertySet settings;
    float changedValue = 0.0f;

    // A device chosen in an earlier run.
    settings.setValue (quillotron::storedKeys::audioSetup,
                       "<DEVICESETUP deviceType=\"Scripted\" audioOutputDeviceName=\"Scripted Device\" "
                       "audioInputDeviceName=\"Scripted Device\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"128\"/>");

    {
        StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });

        auto& instrument = *dynamic_cast<WrapperProcessor&> (*holder.processor).hostedPlugin;
        auto* parameter = instrument.getParameters()[1];
        ASSERT_NE (parameter, nullptr);
        // Picks the far side of the middle, so the value surely differs from the one it starts
        // with: 0.3 becomes 0.875 and 0.6 becomes 0.125. Both are exact in binary.
        changedValue = parameter->getValue() > 0.5f ? 0.125f : 0.875f;
        parameter->setValueNotifyingHost (changedValue);

        holder.savePluginState();
    }

    const auto audioSetup = settings.getValue (quillotron::storedKeys::audioSetup);
    // The device setup must be one line of XML with no declaration in front.
    EXPECT_TRUE (audioSetup.startsWith ("<DEVICESETUP")) << audioSetup;
    EXPECT_FALSE (audioSetup.containsAnyOf ("\r\n"));
    EXPECT_FALSE (audioSetup.contains ("<?xml"));
    // The test never set this key: the holder wrote its default, muted.
    EXPECT_EQ (settings.getValue (quillotron::storedKeys::shouldMuteInput), "1");

    const auto stored = settings.getValue (quillotron::storedKeys::filterState);
    juce::MemoryBlock decoded;
    ASSERT_TRUE (decoded.fromBase64Encoding (stored));
    // Encoding the decoded bytes again must give the same text, which pins the stored form to
    // JUCE's own base64 with its size prefix.
    EXPECT_EQ (stored, decoded.toBase64Encoding());
    EXPECT_GT (decoded.getSize(), 0u);

    // A second holder on the same settings is the next start; the first has gone with its scope,
    // so the changed value can come from the settings alone.
    StandalonePluginHolder restored (&settings, { PluginInOuts { 0, 2 } });
    auto& instrument = *dynamic_cast<WrapperProcessor&> (*restored.processor).hostedPlugin;
    EXPECT_FLOAT_EQ (instrument.getParameters()[1]->getValue(), changedValue);
    EXPECT_EQ (restored.deviceManager.getCurrentAudioDevice()->getName(), setup.name);
}

// A sampler's sound can be tens of megabytes, and the autosave runs twice a second: it asks the
// instrument for its sound only when something may have changed it, or at every twentieth autosave
// for an instrument that changes it without a word, and rewrites the stored value only for a sound
// that is not the one stored last.
TEST (StandalonePluginHolder, TheAutosaveAsksForTheSoundOnlyWhenItMayHaveChanged)
{
    ScriptedDeviceSetup setup;
    setup.bufferSize = 64;
    HolderEnvironment environment (setup);

    // Counts the rewrites of the stored sound.
    struct Settings : juce::PropertySet
    {
        // Called for any key, so the checks below compare with a count taken just before the step
        // they are about.
        void propertyChanged() override { ++changes; }
        int changes = 0;
    } settings;

    // Outlives the holder, which deletes the instrument that writes to it.
    CallLog log;
    StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
    // Swaps the real instrument for a fake that counts how often its sound is asked for. The
    // reference taken before the move stays good while the wrapper owns the fake.
    holder.deletePlugin();
    auto owned = std::make_unique<FakePluginInstance> (log);
    auto& instrument = *owned;
    instrument.sound.append ("first", 5);
    holder.processor = std::make_unique<WrapperProcessor> (std::move (owned));
    auto& wrapper = dynamic_cast<WrapperProcessor&> (*holder.processor);
    holder.attachProcessor();

    const auto autosave = [&] { holder.savePluginState (StandalonePluginHolder::SoundAsking::whenItMayHaveChanged); };
    // Calls the wrapper directly with a block of 64 and every message at sample 0, so no device
    // block is needed.
    const auto process = [&] (std::initializer_list<juce::MidiMessage> messages) {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        for (const auto& m : messages)
            midi.addEvent (m, 0);

        wrapper.processBlock (buffer, midi);
    };

    // A new instrument may have any sound: asked at once, and stored.
    autosave();
    EXPECT_EQ (instrument.soundAsks, 1);
    EXPECT_TRUE (settings.containsKey (quillotron::storedKeys::filterState));

    // Nothing happens: not asked again until the twentieth autosave after (ten seconds, at two
    // autosaves a second).
    for (int i = 1; i < 20; ++i)
        autosave();

    // Nineteen quiet autosaves so far; the next is the twentieth, which asks.
    EXPECT_EQ (instrument.soundAsks, 1);
    const auto changesBefore = settings.changes;
    autosave();
    EXPECT_EQ (instrument.soundAsks, 2);
    // The same sound: the stored value is left as it is.
    EXPECT_EQ (settings.changes, changesBefore);

    // What may change the sound: each makes the next autosave ask.
    struct Prompt
    {
        const char* what;
        std::function<void()> happen;
        bool asks;
    };

    const Prompt prompts[] {
        { "a parameter the instrument changes", [&] { instrument.getParameters()[1]->setValueNotifyingHost (0.25f); }, true },
        { "the instrument's display changed", [&] { instrument.updateHostDisplay(); }, true },
        { "a program chosen", [&] { wrapper.setCurrentProgram (0); }, true },
        { "a state set", [&] { wrapper.setStateInformation ("x", 1); }, true },
        { "a controller played", [&] { process ({ juce::MidiMessage::controllerEvent (16, 74, 20) }); }, true },
        { "a program change played", [&] { process ({ juce::MidiMessage::programChange (1, 5) }); }, true },
        { "a SysEx played", [&] { const juce::uint8 data[] { 0x7e, 0x7f, 0x09, 0x01 }; process ({ juce::MidiMessage::createSysExMessage (data, 4) }); }, true },
        // Playing changes no sound.
        { "notes, pressure and the bend wheel played",
          [&] { process ({ juce::MidiMessage::noteOn (1, 60, 0.5f), juce::MidiMessage::channelPressureChange (1, 30),
                           juce::MidiMessage::aftertouchChange (1, 60, 20), juce::MidiMessage::pitchWheel (1, 9000),
                           juce::MidiMessage::noteOff (1, 60) }); },
          false },
        { "nothing", [] {}, false },
    };

    // Nine autosaves in all, too few for the regular twentieth to fall among them, so an ask can
    // come from the prompt alone.
    for (const auto& p : prompts)
    {
        SCOPED_TRACE (p.what);
        const auto asks = instrument.soundAsks;
        p.happen();
        autosave();
        EXPECT_EQ (instrument.soundAsks, asks + (p.asks ? 1 : 0));
    }

    // A sound that changed is stored, once.
    instrument.sound.append ("more", 4);
    // Changing the fake's bytes tells the holder nothing; choosing a program is the prompt that
    // makes the autosave look.
    wrapper.setCurrentProgram (0);
    const auto changesBeforeNewSound = settings.changes;
    autosave();
    EXPECT_EQ (settings.changes, changesBeforeNewSound + 1);
    const auto stored = quillotron::decodeStoredPluginState (settings.getValue (quillotron::storedKeys::filterState));
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (*stored, instrument.sound);

    // Asked by a quit or a session's save, it asks whatever happened, and finds nothing new.
    const auto asks = instrument.soundAsks;
    holder.savePluginState();
    EXPECT_EQ (instrument.soundAsks, asks + 1);
    EXPECT_EQ (settings.changes, changesBeforeNewSound + 1);
    holder.detachProcessor();
}

TEST (StandalonePluginHolder, TreatsAnUnusableStoredStateAsAbsent)
{
    HolderEnvironment environment;

    // Reads the values through the wrapper, so that a bare wrapper and a holder's processor can be
    // compared.
    auto parametersOf = [] (juce::AudioProcessor& anyProcessor) {
        auto& processor = dynamic_cast<WrapperProcessor&> (anyProcessor);
        std::vector<float> values;
        for (int i = 0; i < processor.getNumParameters(); ++i)
            values.push_back (processor.getParameter (i));
        return values;
    };

    WrapperProcessor fresh;
    const auto defaults = parametersOf (fresh);
    // Two empty lists would be equal, and every comparison with the defaults below would pass
    // without testing a thing.
    ASSERT_FALSE (defaults.empty());

    // A usable stored state does move the instrument away from its defaults, so the comparison
    // below would see one that was applied.
    juce::PropertySet usable;
    {
        StandalonePluginHolder holder (&usable, { PluginInOuts { 0, 2 } });
        // Moves the first parameter by at least 0.4 from its default, more than rounding in the
        // stored state could hide.
        dynamic_cast<WrapperProcessor&> (*holder.processor).setParameter (0, defaults[0] > 0.5f ? 0.1f : 0.9f);
        holder.savePluginState();
    }
    {
        StandalonePluginHolder holder (&usable, { PluginInOuts { 0, 2 } });
        EXPECT_NE (parametersOf (*holder.processor), defaults);
    }

    // JUCE's base64 text starts with the byte count and a dot. These claim no bytes, a negative
    // count, one beyond a 32-bit int, and 2 GB with one character to fill them; the last has no
    // count at all.
    for (const char* text : { "0.", "-5.abc", "4000000000.x", "2000000000.x", "garbage" })
    {
        SCOPED_TRACE (text);
        juce::PropertySet settings;
        settings.setValue (quillotron::storedKeys::filterState, text);
        StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
        ASSERT_NE (holder.processor, nullptr);
        EXPECT_EQ (parametersOf (*holder.processor), defaults);
    }
}

// Nothing calls savePluginState in this test, so the keys must come from the holder's own start or
// end.
TEST (StandalonePluginHolder, StoresTheDeviceKeysEvenWhenNoDeviceEverOpened)
{
    // A device type with no devices: nothing opens, and no stop notification can arrive.
    HolderEnvironment environment;
    // Set after the environment is built and before the holder, so that the holder finds this
    // device type.
    StandalonePluginHolder::deviceTypeFactoryForTesting() = [] {
        struct NoDevices : ScriptedAudioDeviceType
        {
            NoDevices() : ScriptedAudioDeviceType ({}) {}
            juce::StringArray getDeviceNames (bool) const override { return {}; }
            juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
        };
        return std::make_unique<NoDevices>();
    };

    juce::PropertySet settings;
    {
        StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
        EXPECT_EQ (holder.deviceManager.getCurrentAudioDevice(), nullptr);
    }

    EXPECT_TRUE (settings.containsKey (quillotron::storedKeys::audioSetup));
    EXPECT_EQ (settings.getValue (quillotron::storedKeys::shouldMuteInput), "1");
}

//==============================================================================
TEST (StandalonePluginHolder, ReopensALostDeviceWhenItIsBackUnlessTheMusicianChoseAnother)
{
    ScriptedDeviceSetup setup;
    setup.bufferSize = 64;
    setup.otherDeviceNames = { "Other Device" };
    HolderEnvironment environment (setup);

    juce::PropertySet settings;
    StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
    // A device that exists but is closed counts as none, so a match on the name also means that it
    // is open.
    auto currentName = [&] {
        auto* device = holder.deviceManager.getCurrentAudioDevice();
        return device != nullptr && device->isOpen() ? device->getName() : juce::String ("(none)");
    };
    ASSERT_EQ (currentName(), setup.name);

    // The server dies and comes back: the same device plays again, by itself.
    ScriptedAudioDeviceType::setAvailable (setup.name, false);
    // Made unavailable first, so that no attempt to reopen it can succeed before the test allows
    // it.
    ScriptedAudioDeviceType::getCurrentDevice()->vanish();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return holder.deviceManager.getCurrentAudioDevice() == nullptr; }, 2000));
    // Retries while the server is down do no harm.
    for (int check = 0; check < 3; ++check)
        holder.checkForLostDevice();
    EXPECT_EQ (currentName(), "(none)");

    // Back just after a try to open it: within a second, as the next try must come.
    const auto scansBefore = ScriptedAudioDeviceType::getNumScans();
    // Waits for a scan made after the count was taken, so the device returns right after a try
    // that failed: the longest wait until the next.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ScriptedAudioDeviceType::getNumScans() > scansBefore; }, 2000));
    ScriptedAudioDeviceType::setAvailable (setup.name, true);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return currentName() == setup.name; }, 1000));
    EXPECT_TRUE (ScriptedAudioDeviceType::getCurrentDevice()->processBlock (64));

    // It dies again, and this time the musician picks another device in the dialog meanwhile:
    // the server's return must not take their choice away.
    ScriptedAudioDeviceType::setAvailable (setup.name, false);
    ScriptedAudioDeviceType::getCurrentDevice()->vanish();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return holder.deviceManager.getCurrentAudioDevice() == nullptr; }, 2000));

    auto chosen = holder.deviceManager.getAudioDeviceSetup();
    chosen.outputDeviceName = "Other Device";
    // JUCE returns an error text, so an empty one means that the setup was accepted.
    EXPECT_EQ (holder.deviceManager.setAudioDeviceSetup (chosen, true), juce::String());

    ScriptedAudioDeviceType::setAvailable (setup.name, true);
    // The lost device can be had again, and still the check must not go back to it.
    for (int check = 0; check < 3; ++check)
        holder.checkForLostDevice();
    EXPECT_EQ (currentName(), "Other Device");
    EXPECT_TRUE (ScriptedAudioDeviceType::getCurrentDevice()->processBlock (64));
}

TEST (StandalonePluginHolder, ASetupWithEveryChannelSwitchedOffIsLeftAloneAtTheNextStart)
{
    ScriptedDeviceSetup setup;
    setup.bufferSize = 64;
    HolderEnvironment environment (setup);
    juce::PropertySet settings;

    {
        // The musician unticks the only output pair in the dialog, then quits.
        StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
        auto silent = holder.deviceManager.getAudioDeviceSetup();
        // JUCE ignores the channel mask while the default flag is on, so without this the cleared
        // mask would have no effect.
        silent.useDefaultOutputChannels = false;
        silent.outputChannels.clear();
        EXPECT_EQ (holder.deviceManager.setAudioDeviceSetup (silent, true), juce::String());
    }

    // JUCE creates such a device and leaves it closed on purpose; it is not a lost device to
    // close and open again every half second.
    StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
    // Counted after the second start, which may create devices itself; a reopening by the checks
    // would raise it.
    const auto created = ScriptedAudioDeviceType::getNumDevicesCreated();
    for (int check = 0; check < 3; ++check)
        holder.checkForLostDevice();
    EXPECT_EQ (ScriptedAudioDeviceType::getNumDevicesCreated(), created);
    ASSERT_NE (holder.deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (holder.deviceManager.getCurrentAudioDevice()->getName(), setup.name);
}

TEST (StandalonePluginHolder, AStartWithoutTheInstrumentKeepsTheSoundStoredBefore)
{
    HolderEnvironment environment;
    ::setenv ("QUILLOTRON_PLUGIN_PATH", "/nonexistent/Quillotron.so", 1);

    juce::PropertySet settings;
    juce::MemoryBlock earlierSound ("a sound from an earlier run", 27);
    settings.setValue (quillotron::storedKeys::filterState, earlierSound.toBase64Encoding());

    {
        StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
        // Confirms that the path above kept the instrument from loading, without which the test
        // would prove nothing.
        ASSERT_EQ (dynamic_cast<WrapperProcessor&> (*holder.processor).hostedPlugin, nullptr);
        // Saving with no instrument must leave the key alone, and so must the end of the holder
        // just after.
        holder.savePluginState();
    }

    EXPECT_EQ (settings.getValue (quillotron::storedKeys::filterState), earlierSound.toBase64Encoding());
}

TEST (StandalonePluginHolder, AMissingStoredDeviceIsStoredAgainUnlessTheMusicianChoseAnother)
{
    // Names a device that the scripted type does not list, so the start has to fall back on
    // another.
    const juce::String storedSetup = "<DEVICESETUP deviceType=\"Scripted\" audioOutputDeviceName=\"Unplugged Interface\" "
                                     "audioInputDeviceName=\"Unplugged Interface\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"64\"/>";

    struct Case
    {
        const char* name;
        juce::String musiciansChoice; // empty: plays on whatever the application opened
        juce::String storedDevice;
    };

    const std::vector<Case> cases {
        { "the musician plays on the stand-in device", {}, "Unplugged Interface" },
        { "the musician picks another device", "Other Device", "Other Device" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        ScriptedDeviceSetup setup;
        setup.bufferSize = 64;
        setup.otherDeviceNames = { "Other Device" };
        HolderEnvironment environment (setup);

        juce::PropertySet settings;
        settings.setValue (quillotron::storedKeys::audioSetup, storedSetup);

        {
            StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
            ASSERT_NE (holder.deviceManager.getCurrentAudioDevice(), nullptr);
            EXPECT_EQ (holder.deviceManager.getCurrentAudioDevice()->getName(), setup.name);

            if (c.musiciansChoice.isNotEmpty())
            {
                auto chosen = holder.deviceManager.getAudioDeviceSetup();
                chosen.outputDeviceName = chosen.inputDeviceName = c.musiciansChoice;
                EXPECT_EQ (holder.deviceManager.setAudioDeviceSetup (chosen, true), juce::String());
            }
        }

        const auto stored = juce::parseXML (settings.getValue (quillotron::storedKeys::audioSetup));
        ASSERT_NE (stored, nullptr);
        // Read after the holder has ended. In the first case the stored name stays Unplugged
        // Interface although another device was playing, so a later start can look for the
        // interface again.
        EXPECT_EQ (stored->getStringAttribute ("audioOutputDeviceName"), c.storedDevice);
    }
}
