// Owns the processor, the audio and MIDI devices and the player, and keeps the device setup,
// the input mute and the instrument's state in the settings.
#pragma once

#include "DeviceManager.h"
#include "DevicePeriod.h"
#include "HeldNotes.h"
#include "HostPlayHead.h"
#include "LateMidi.h"
#include "LostDeviceReopener.h"
#include "MidiInputQueue.h"
#include "MidiInputWatcher.h"
#include "PluginProcessor.h"
#include "TakeRecorder.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <optional>
#include <utility>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

/** A channel configuration: inputs, then outputs. */
struct PluginInOuts
{
    short numInputs;
    short numOutputs;
};

class StandalonePluginHolder : public juce::AudioIODeviceCallback,
                               private juce::Timer,
                               private juce::Value::Listener
{
public:
    /** Creates the processor, opens the saved or default devices, restores the saved state and
        starts playing. The settings are borrowed: the application owns them and outlives us. */
    StandalonePluginHolder (juce::PropertySet* settingsToUse, const juce::Array<PluginInOuts>& channels);
    ~StandalonePluginHolder() override;

    //==============================================================================
    // Device notifications, passed on by the block splitter.
    /** Audio thread. */
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    /** The thread that starts or stops the device: the message thread, also when a device's
        server has gone. Not real-time: these allocate. */
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    //==============================================================================
    // Message thread.
    virtual void createPlugin();
    virtual void deletePlugin();
    void attachProcessor();
    void detachProcessor();
    /** The takes' options as the settings keep them. */
    quillotron::takes::TakeOptions storedTakeOptions() const;
    /** Stores the instrument's sound. The autosave asks for it only when the instrument's wrapper
        says it may have changed, and every twentieth autosave (ten seconds) anyway, for an
        instrument that changes it without a word: asking can cost a copy of tens of megabytes. Either way the
        settings' value is rewritten only when the sound is not the one stored last. A sound
        larger than maxStoredSoundBytes is not stored (the one before stays), and said once. */
    enum class SoundAsking
    {
        always,
        whenItMayHaveChanged
    };
    void savePluginState (SoundAsking asking = SoundAsking::always);
    static constexpr int autosavesBetweenUnpromptedAsks = 20;
    /** With base 64's third more, the settings file stays within what the settings accept. */
    static constexpr juce::int64 maxStoredSoundBytes = 768 * 1024 * 1024;

    /** Stores the device setup and the input mute, as closing the devices does. */
    void storeDeviceSettings();

    /** Why no audio device opened at the start, or nothing when one did. */
    const juce::String& getAudioDeviceProblemAtStart() const noexcept { return audioDeviceProblemAtStart; }

    /** Closes a device that closed underneath us (a JACK server that went away) and opens the same
        setup again once it can; a device the musician chose meanwhile ends the retrying. A timer
        runs it every lostDeviceCheckIntervalMs, more often while a device is lost, and at once
        when our JACK device reports its server gone; tests call it themselves. */
    void checkForLostDevice();

    /** MIDI events dropped whole because a buffer on their way was full: the MIDI input queue's,
        the current device's and the processor's. Message thread. */
    int getNumDroppedMidiEvents() const;

    /** Messages of the MIDI inputs dropped because they could no longer play in time: they came
        while the device was stopped, or waited longer than a few blocks. Message thread. */
    int getNumStaleMidiMessages() const;

    /** Opens the modal Audio/MIDI settings dialog and returns while it is shown. */
    void showAudioSettingsDialog();

    /** Closes the settings dialog as its close button does, if it is open. */
    void closeAudioSettingsDialog();

    /** The dialog's content; public so that tests can size it the way the dialog does. */
    class SettingsComponent;

    /** Where the MIDI input devices deliver their messages. Tests feed MIDI here the way a device does. */
    juce::MidiInputCallback& getMidiInputCallback() noexcept { return midiInput; }

    /** What a processor played by this holder's player carries to be handed the block's MIDI and
        the device's play-head (WrapperProcessor::setBlockContext); the holder's own processor
        carries it while it is attached. */
    WrapperProcessor::BlockContext& getBlockContext() noexcept { return deviceBlock; }

    //==============================================================================
    /** The application's user settings; not owned, may be null. */
    juce::OptionalScopedPointer<juce::PropertySet> settings;
    /** The one processor (a WrapperProcessor); null only between deletePlugin and createPlugin. */
    std::unique_ptr<juce::AudioProcessor> processor;
    quillotron::DeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    /** The processor's play-head: the device's transport, or a steady 120 BPM in 4/4. */
    quillotron::HostPlayHead playHead;
    juce::Array<PluginInOuts> preferredChannels;
    bool hasFeedbackRisk = true;
    /** The audio thread's copy of muteInputValue. */
    std::atomic<bool> inputMuted { true };
    juce::Value muteInputValue;

    /** When set, the device manager offers only the device type this makes, in place of the
        platform's own. Tests use it to play the holder on a device they drive. */
    using DeviceTypeFactory = std::function<std::unique_ptr<juce::AudioIODeviceType>()>;
    static DeviceTypeFactory& deviceTypeFactoryForTesting();

    //==============================================================================
    /** Splits every device block into pieces no longer than the buffer size the device reported when
        it started, offsetting the channel pointers without copying samples. The block callback runs
        on the audio thread; the start and stop notifications as the holder's do. */
    class CallbackMaxSizeEnforcer : public juce::AudioIODeviceCallback
    {
    public:
        /** Told about each device block before it is passed on, and about each piece of one that
            is split, so that the MIDI of the device period can be handed out piece by piece.
            Audio thread. */
        struct SplitListener
        {
            virtual ~SplitListener() = default;
            virtual void deviceBlockWillStart (int numSamples, bool willBeSplit) = 0;
            virtual void subBlockWillStart (int offset, int numSamples) = 0;
        };

        /** The target and the listener are borrowed and must outlive the enforcer. */
        explicit CallbackMaxSizeEnforcer (juce::AudioIODeviceCallback& targetToFeed, SplitListener* listener = nullptr);

        void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                               float* const* outputChannelData, int numOutputChannels,
                                               int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        void audioDeviceStopped() override;

        /** The longest piece passed on: the device's buffer size, or blockSizeWhenUnreported for a
            device that reports none. Valid from the start notification on. */
        int getMaxBlockSize() const noexcept { return maxBlock; }
        static constexpr int blockSizeWhenUnreported = 4096;

    private:
        juce::AudioIODeviceCallback& target;
        SplitListener* splitListener;
        int maxBlock = 0;
        juce::Array<const float*> inputPointers;
        juce::Array<float*> outputPointers;

        JUCE_DECLARE_NON_COPYABLE (CallbackMaxSizeEnforcer)
    };

private:
    void init (bool enableAudioInput, const juce::String& preferredDefaultDeviceName);
    void openAudioDevices (bool enableAudioInput, const juce::String& preferredDefaultDeviceName);
    void restorePluginState();
    void closeAudioDevices();

    void valueChanged (juce::Value& value) override;

    /** Also puts back the X error handlers, should a plug-in's toolkit have replaced them. */
    void timerCallback() override;
    static constexpr int lostDeviceCheckIntervalMs = 500;
    static constexpr int lostDeviceRetryIntervalMs = 200;
    void configureJackDevices();
    int getInstrumentLatency() const;
    int droppedMidiEventsReported = 0, staleMidiMessagesReported = 0, xrunsReported = 0;
    void setNonRealtime (bool offline);
    quillotron::LostDeviceReopener lostDevice;
    std::unique_ptr<quillotron::MidiInputWatcher> midiInputWatcher; // while the devices are open
    /** Keeps takes of what the attached processor's instrument is handed; made with the
        processor's attachment and deleted before its instrument. */
    std::unique_ptr<quillotron::takes::TakeRecorder> takeRecorder;

    /** The stored device setup this session started from, and the device manager's own account of
        the setup just after it opened the devices; see storeDeviceSettings. */
    std::unique_ptr<juce::XmlElement> storedDeviceSetup;
    juce::String deviceStateAtStart;
    juce::String audioDeviceProblemAtStart;

    // The sound stored last, by its size and fingerprint; unknown until one is stored.
    std::optional<std::pair<size_t, juce::uint64>> storedSound;
    int autosavesSinceAsked = 0;
    bool tooLargeSoundSaid = false;

    // Hands each block's MIDI to the processor as it is about to play the block, straight into the
    // buffer the instrument reads: the MIDI inputs' messages, placed by their arrival over the device
    // period, and a device period's own events at their exact frames; each in the piece of a split
    // block, or of a period the device calls back in pieces, that holds it. Inputs' messages that
    // came too late to play at their time are dropped, but never one that lets up a note the
    // instrument holds, nor the last value of a controller (see LateMidi); after each start of the
    // device, the first block lets up whatever the instrument was left holding. Sends the
    // instrument's MIDI out at its frames, and lends the play-head. Audio thread, apart from
    // prepare (the start notification) and the device being set while it is stopped.
    struct DeviceBlockContext final : WrapperProcessor::BlockContext,
                                      CallbackMaxSizeEnforcer::SplitListener
    {
        DeviceBlockContext (quillotron::HostPlayHead& p, MidiInputQueue& q) : playHead (p), inputs (q) {}
        void prepare (double sampleRate);
        void deviceBlockWillStart (int numSamples, bool willBeSplit) noexcept override;
        void subBlockWillStart (int offset, int numSamples) noexcept override;
        juce::AudioPlayHead* beginBlock (juce::MidiBuffer& midi, int numSamples) noexcept override;
        void endBlock (const juce::MidiBuffer& midi) noexcept override;

        // Room kept in the processor's MIDI buffers: 4096 three-byte events, or SysEx.
        static constexpr int reservedMidiBytes = 65536;

        // An input's message plays a period after it arrived, at the same distance from the
        // period's end; one that would play later than that by more than this is too late, and a
        // note it strikes would start late. A time, whatever the period and however it is split:
        // enough for the audio thread's wake-ups on a busy machine.
        static constexpr double lateAfterMs = 50.0;

        enum class Arrival : std::uint8_t
        {
            onTime,
            late,
            lateAndSuperseded // a later late message sets what it sets
        };

        quillotron::HostPlayHead& playHead;                          // the holder's, which outlives it
        MidiInputQueue& inputs;                                      // the holder's, which outlives it
        quillotron::DevicePeriod* period = nullptr;                  // the running device, which outlives its callbacks; or null
        int pieceOffset = 0, nextEvent = 0;                          // the piece of the block, and the device's next event in it
        int periodOffset = 0;                                        // where the device's callback starts in its period
        int numInputMessages = 0, nextInputMessage = 0;              // of this period; the next one a piece takes
        std::array<int, MidiInputQueue::capacity> inputPositions {}; // in the period, rising
        std::array<Arrival, MidiInputQueue::capacity> inputArrivals {};
        quillotron::LateMidi lateMidi;
        double sampleRate = 44100.0;
        quillotron::HeldNotes held; // what the instrument has been handed and not yet let up
        bool letHeldUp = false;     // set at the device's start, for its first block
        std::atomic<int> dropped { 0 }, stale { 0 };
    };

    // The open settings dialog, owned by JUCE's modal manager; it must not outlive our devices.
    juce::Component::SafePointer<juce::Component> settingsDialog;

    juce::AudioBuffer<float> silentInput;
    MidiInputQueue midiInput;
    DeviceBlockContext deviceBlock { playHead, midiInput };
    CallbackMaxSizeEnforcer blockSplitter { *this, &deviceBlock };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandalonePluginHolder)
};
