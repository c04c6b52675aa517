// The program's only processor: wraps the loaded Quillotron plug-in and hands every operation to it.
#pragma once

#include "TakeHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class WrapperProcessor : public juce::AudioProcessor,
                         public juce::AudioProcessorListener
{
public:
    /** Loads the installed plug-in; must run on the message thread. */
    WrapperProcessor();

    /** Wraps an instance that the caller has already loaded (tests use this for fake instances).
        A null instance gives the processor that stands in when the plug-in could not be loaded. */
    explicit WrapperProcessor (std::unique_ptr<juce::AudioPluginInstance> instance);

    ~WrapperProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    // Audio thread.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    bool canAddBus (bool isInput) const override;
    bool canRemoveBus (bool isInput) const override;
    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    void refreshParameterList() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void getCurrentProgramStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setCurrentProgramStateInformation (const void* data, int sizeInBytes) override;

    void numChannelsChanged() override;
    void numBusesChanged() override;
    void processorLayoutsChanged() override;

    void addListener (juce::AudioProcessorListener* newListener) override;
    void removeListener (juce::AudioProcessorListener* listenerToRemove) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    bool canApplyBusesLayout (const BusesLayout& layout) const override;
    bool canApplyBusCountChange (bool isInput, bool isAddingBuses, BusProperties& properties) override;

    // The index-based parameter interface, deprecated in JUCE but still how hosts see a plug-in's
    // parameters when the processor has no parameter objects of its own.
    int getNumParameters() override;
    const juce::String getParameterName (int parameterIndex) override;
    juce::String getParameterID (int index) override;
    float getParameter (int parameterIndex) override;
    juce::String getParameterName (int parameterIndex, int maximumStringLength) override;
    const juce::String getParameterText (int parameterIndex) override;
    juce::String getParameterText (int parameterIndex, int maximumStringLength) override;
    int getParameterNumSteps (int parameterIndex) override;
    float getParameterDefaultValue (int parameterIndex) override;
    juce::String getParameterLabel (int index) const override;
    bool isParameterOrientationInverted (int index) const override;
    void setParameter (int parameterIndex, float newValue) override;
    bool isParameterAutomatable (int parameterIndex) const override;
    bool isMetaParameter (int parameterIndex) const override;

    //==============================================================================
    // The hosted instance reports to us here, on whatever thread it reports from.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    //==============================================================================
    /** The loaded instance, owned here alone; null only when loading failed. Set once, at
        construction, and deleted with the processor. */
    const std::unique_ptr<juce::AudioPluginInstance> hostedPlugin;

    /** For the stand-in only: whether the musician's last sound is still stored, to be restored
        when the instrument loads at a later start. Set by whoever keeps the settings. */
    bool lastSoundIsStored = false;

    /** Whether the instrument's sound may have changed since this was last asked: one of its
        parameters or its display changed, its program or state was set, it was handed a
        controller, a program change or SysEx, or the musician's pointer visited its editor (the
        editor says so). Asking the instrument for its sound can cost a large copy, so it is
        asked when this says so. Message thread. */
    bool takeSoundMayHaveChanged() noexcept { return soundMayHaveChanged.exchange (false); }

    /** Any thread, the audio thread too. */
    void markSoundMayHaveChanged() noexcept { soundMayHaveChanged.store (true, std::memory_order_relaxed); }

    //==============================================================================
    /** What the audio device adds to each block beside what the player hands over: MIDI at exact
        frames (a device's MIDI ports), a destination for the instrument's own MIDI, and the
        play-head. JUCE's player lends the instance a play-head of its own for every block of a
        processor that keeps none, so this one is lent to the instance for the block's processing. */
    struct BlockContext
    {
        virtual ~BlockContext() = default;

        // Audio thread.
        /** Adds the events of the block about to be processed, and returns its position (null
            leaves the player's). */
        virtual juce::AudioPlayHead* beginBlock (juce::MidiBuffer& midi, int numSamples) noexcept = 0;
        /** Takes the events the instrument produced in the block. */
        virtual void endBlock (const juce::MidiBuffer& midi) noexcept = 0;
    };

    /** Borrowed: whoever sets it sets it back to null before it goes. Message thread. */
    void setBlockContext (BlockContext* newContext) noexcept { blockContext.store (newContext); }

    /** Where each block's events, as the instrument is handed them, and its output go to be kept
        as takes; null keeps nothing. Borrowed: whoever sets it sets it back to null before it
        goes. Message thread. */
    void setTakeHandOver (quillotron::takes::TakeHandOver* newHandOver) noexcept { takeHandOver.store (newHandOver); }

private:
    std::atomic<BlockContext*> blockContext { nullptr };
    std::atomic<quillotron::takes::TakeHandOver*> takeHandOver { nullptr };
    std::atomic<bool> soundMayHaveChanged { true };

    // Audio thread: a message that can change a sound rather than play it.
    static bool mayChangeTheSound (const juce::MidiBuffer& midi) noexcept;

    template<typename Sample>
    void processInContext (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi);

    static BusesProperties busesOf (const juce::AudioPluginInstance* instance);
    bool isParameterIndexOfInstance (int index);
    juce::AudioProcessorParameter* hostedParameter (int index) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WrapperProcessor)
};

/** The factory the holder creates its processor with; the caller owns the result. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
