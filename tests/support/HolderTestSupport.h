// Shared set-up for tests that play the real holder on the scripted device.
#pragma once

#include "ScriptedAudioDevice.h"
#include "TestPaths.h"

#include <PluginProcessor.h>
#include <StandalonePluginHolder.h>
#include <WarningBoxes.h>

#include <cstdlib>
#include <vector>

namespace quillotron::test
{
/** Points the holder at the instrument built beside the tests and at a scripted device, and records
    message boxes instead of showing them. Undoes all of it on destruction. */
struct HolderEnvironment
{
    explicit HolderEnvironment (ScriptedDeviceSetup setup = {})
    {
        ::setenv ("QUILLOTRON_PLUGIN_PATH", instrumentFile().getFullPathName().toRawUTF8(), 1);
        StandalonePluginHolder::deviceTypeFactoryForTesting() = [setup] { return std::make_unique<ScriptedAudioDeviceType> (setup); };
        previousPresenter = setMessageBoxPresenter (&recordBox);
        boxes().clear();
    }

    ~HolderEnvironment()
    {
        setMessageBoxPresenter (previousPresenter);
        StandalonePluginHolder::deviceTypeFactoryForTesting() = nullptr;
        ::unsetenv ("QUILLOTRON_PLUGIN_PATH");
    }

    static std::vector<juce::String>& boxes()
    {
        static std::vector<juce::String> shown;
        return shown;
    }

    static void recordBox (const juce::String& title, const juce::String& message) { boxes().push_back (title + "|" + message); }

    MessageBoxPresenter previousPresenter = nullptr;
};

/** The answers of a processor with nothing to say: no editor, one program, no state, takes MIDI
    and makes none. */
template<typename Base>
class NothingToSay : public Base
{
public:
    using Base::Base;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** A processor that does nothing, for tests to override what they watch. */
class SilentTestProcessor : public NothingToSay<juce::AudioProcessor>
{
public:
    explicit SilentTestProcessor (const BusesProperties& buses) : NothingToSay<juce::AudioProcessor> (buses) {}

    const juce::String getName() const override { return "Test processor"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

/** A processor that keeps what the player hands it: the first input channel and the MIDI. */
class RecordingProcessor : public SilentTestProcessor
{
public:
    RecordingProcessor()
        : SilentTestProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo()).withOutput ("Out", juce::AudioChannelSet::stereo()))
    {
    }

    void prepareToPlay (double, int maxBlock) override { maxBlockPrepared = maxBlock; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        largestBlock = juce::jmax (largestBlock, buffer.getNumSamples());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            inputSamples.push_back (buffer.getNumChannels() > 0 ? buffer.getSample (0, i) : 0.0f);

        for (const auto metadata : midi)
        {
            auto message = metadata.getMessage();
            message.setTimeStamp (framesBefore + metadata.samplePosition);

            if (metadata.samplePosition < 0 || metadata.samplePosition >= buffer.getNumSamples())
                ++eventsOutsideTheirBlock;

            midiReceived.push_back (message);
        }

        framesBefore += buffer.getNumSamples();
    }

    std::vector<float> inputSamples;
    /** Each stamped with its frame counted from the first block after framesBefore was last set
        to 0: a test that sets it at a device block's start finds the frames of that block. */
    std::vector<juce::MidiMessage> midiReceived;
    int framesBefore = 0;
    /** Events handed at a position outside the block they came in, which a plug-in cannot play. */
    int eventsOutsideTheirBlock = 0;
    int largestBlock = 0;
    int maxBlockPrepared = 0;
};

/** A plug-in instance made of a test's processor, borrowed: what the holder plays, it plays
    through a WrapperProcessor, and only that way is a block handed its MIDI. */
class InstanceOfProcessor final : public NothingToSay<juce::AudioPluginInstance>
{
public:
    explicit InstanceOfProcessor (juce::AudioProcessor& p) : NothingToSay<juce::AudioPluginInstance> (busesOf (p)), processor (p) {}

    const juce::String getName() const override { return processor.getName(); }
    void fillInPluginDescription (juce::PluginDescription& description) const override { description.name = getName(); }

    void prepareToPlay (double rate, int block) override
    {
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
    }

    void releaseResources() override { processor.releaseResources(); }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override { processor.processBlock (buffer, midi); }

private:
    static BusesProperties busesOf (juce::AudioProcessor& p)
    {
        BusesProperties buses;

        for (auto isInput : { true, false })
            for (int i = 0; i < p.getBusCount (isInput); ++i)
                if (auto* bus = p.getBus (isInput, i))
                    buses.addBus (isInput, bus->getName(), bus->getDefaultLayout(), bus->isEnabledByDefault());

        return buses;
    }

    juce::AudioProcessor& processor;
};

/** Plays a test's processor in the holder's player as the holder plays the instrument, until
    stopped or gone. */
struct PlayedAsInstrument
{
    PlayedAsInstrument (StandalonePluginHolder& h, juce::AudioProcessor& p)
        : holder (h), wrapper (std::make_unique<InstanceOfProcessor> (p))
    {
        wrapper.setBlockContext (&holder.getBlockContext());
        holder.player.setProcessor (&wrapper);
    }

    ~PlayedAsInstrument() { stop(); }

    void stop()
    {
        holder.player.setProcessor (nullptr);
        wrapper.setBlockContext (nullptr);
    }

    StandalonePluginHolder& holder;
    WrapperProcessor wrapper;
};
} // namespace quillotron::test
