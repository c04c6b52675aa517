// A plug-in instance that records which of its operations were reached, for tests of the wrapper.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace quillotron::test
{
/** The names of the calls that reached a fake instance, in order. It outlives the instance, so
    that a test can see the instance's last calls and its deletion. */
using CallLog = std::vector<std::string>;

/** Records the operations the wrapper is expected to forward, and answers as the test sets it.

    Several operations of juce::AudioProcessor are not virtual; they are recorded through the
    virtual calls JUCE makes inside them:
    - setBusesLayout as "setBusesLayout" (through canApplyBusesLayout, so only when the layout
      differs from the current one),
    - addBus / removeBus as "addBus in|out" / "removeBus in|out" (through canApplyBusCountChange),
    - setRateAndBufferSizeDetails as "setRateAndBufferSizeDetails", noted before the next recorded
      call (or at deletion) once the sample rate or block size has changed. */
class FakePluginInstance : public juce::AudioPluginInstance
{
public:
    using juce::AudioPluginInstance::BusesProperties;
    using juce::AudioPluginInstance::BusProperties;

    static constexpr int defaultNumParameters = 4;

    static BusesProperties stereoOutput()
    {
        return BusesProperties().withOutput ("Main Out", juce::AudioChannelSet::stereo(), true);
    }

    FakePluginInstance (CallLog& logToUse, const BusesProperties& buses = stereoOutput(),
                        int numParameters = defaultNumParameters)
        : juce::AudioPluginInstance (buses), log (logToUse)
    {
        for (int i = 0; i < numParameters; ++i)
            addHostedParameter (std::make_unique<Parameter> (i));

        setRateAndBufferSizeDetails (44100.0, 512);
        noteRateChange();
    }

    ~FakePluginInstance() override
    {
        record ("destroyed");
    }

    //==============================================================================
    // What the test sets.

    /** The answer to layout questions and to setBusesLayout. */
    bool layoutAnswer = true;

    /** The answer to addBus / removeBus. */
    bool busCountChangeAnswer = true;

    /** The bus that addBus creates when it is allowed. */
    BusProperties nextBus { "Aux Out", juce::AudioChannelSet::stereo(), true };

    /** The sound getStateInformation gives, and how often it was asked for (not in the log). */
    juce::MemoryBlock sound;
    int soundAsks = 0;

    //==============================================================================
    const juce::String getName() const override { return "Fake"; }

    void fillInPluginDescription (juce::PluginDescription& description) const override
    {
        description.name = getName();
        description.pluginFormatName = "Fake";
    }

    void prepareToPlay (double, int) override { record ("prepareToPlay"); }
    void releaseResources() override { record ("releaseResources"); }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override { record ("processBlock"); }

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
    void getStateInformation (juce::MemoryBlock& destData) override
    {
        ++soundAsks;
        destData = sound;
    }
    void setStateInformation (const void*, int) override {}

    void setPlayHead (juce::AudioPlayHead* newPlayHead) override
    {
        record ("setPlayHead");
        juce::AudioPluginInstance::setPlayHead (newPlayHead);
    }

    //==============================================================================
    bool isBusesLayoutSupported (const BusesLayout&) const override
    {
        record ("isBusesLayoutSupported");
        return layoutAnswer;
    }

    bool canApplyBusesLayout (const BusesLayout&) const override
    {
        record ("setBusesLayout");
        return layoutAnswer;
    }

    bool canAddBus (bool) const override { return true; }
    bool canRemoveBus (bool) const override { return true; }

    bool canApplyBusCountChange (bool isInput, bool isAddingBuses, BusProperties& properties) override
    {
        record (std::string (isAddingBuses ? "addBus " : "removeBus ") + (isInput ? "in" : "out"));

        if (isAddingBuses)
            properties = nextBus;

        return busCountChangeAnswer;
    }

    //==============================================================================
    // Questions the wrapper answers for itself; each answer here differs from JUCE's default.
    void setNonRealtime (bool isNonRealtime) noexcept override
    {
        record ("setNonRealtime");
        juce::AudioPluginInstance::setNonRealtime (isNonRealtime);
    }

    juce::AudioProcessorParameter* getBypassParameter() const override
    {
        record ("getBypassParameter");
        return getParameters().getFirst();
    }

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    const juce::String getInputChannelName (int) const override
    {
        record ("getInputChannelName");
        return "Fake In";
    }
    const juce::String getOutputChannelName (int) const override
    {
        record ("getOutputChannelName");
        return "Fake Out";
    }
    bool isInputChannelStereoPair (int) const override
    {
        record ("isInputChannelStereoPair");
        return false;
    }
    bool isOutputChannelStereoPair (int) const override
    {
        record ("isOutputChannelStereoPair");
        return false;
    }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

private:
    struct Parameter : public juce::HostedAudioProcessorParameter
    {
        explicit Parameter (int indexToUse) : index (indexToUse) {}

        juce::String getParameterID() const override { return "p" + juce::String (index); }
        float getValue() const override { return value; }
        void setValue (float newValue) override { value = newValue; }
        float getDefaultValue() const override { return 0.0f; }
        juce::String getName (int) const override { return getParameterID(); }
        juce::String getLabel() const override { return {}; }
        float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

        int index;
        float value = 0.0f;
    };

    void noteRateChange() const
    {
        if (getSampleRate() != lastSampleRate || getBlockSize() != lastBlockSize)
        {
            if (lastBlockSize != 0)
                log.push_back ("setRateAndBufferSizeDetails");

            lastSampleRate = getSampleRate();
            lastBlockSize = getBlockSize();
        }
    }

    void record (const std::string& name) const
    {
        noteRateChange();
        log.push_back (name);
    }

    CallLog& log;
    mutable double lastSampleRate = 0.0;
    mutable int lastBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (FakePluginInstance)
};
} // namespace quillotron::test
