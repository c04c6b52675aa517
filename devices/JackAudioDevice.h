// A JACK client as an audio device: audio ports for the chosen client's channels, a MIDI input
// whose events reach the callback at their exact frames, a MIDI output, the transport, the
// musician's connections, and the server's departure reported at once.
#pragma once

#include "DevicePeriod.h"
#include "JackClient.h"
#include "JackConnectionRecord.h"
#include "PeriodPieces.h"
#include "SysExJoiner.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quillotron
{
class JackAudioDeviceType;

class JackAudioDevice final : public juce::AudioIODevice,
                              public DevicePeriod,
                              private JackClient::ServerGoneListener,
                              private juce::AsyncUpdater,
                              private juce::Timer
{
public:
    /** The type is borrowed: JUCE's device manager deletes its device before its types. The
        client is shared with the type. Message thread. */
    JackAudioDevice (JackAudioDeviceType& owner, std::shared_ptr<JackClient> client,
                     const juce::String& outputClient, const juce::String& inputClient);
    ~JackAudioDevice() override;

    /** Our port names. */
    static constexpr const char* midiInPortName = "midi_in";
    static constexpr const char* midiOutPortName = "midi_out";

    /** MIDI events one period can carry in; more are dropped whole and counted. */
    static constexpr int midiEventCapacity = 4096;

    const juce::String outputClientName, inputClientName;

    //==============================================================================
    // Message thread.
    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened && client->isAlive(); }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return callback.load() != nullptr; }
    juce::String getLastError() override { return lastError; }

    /** The server's period and rate as JACK last told us. A block never exceeds the period the
        callback was started with: a longer period is handed over in pieces of that length. */
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override { return xruns.load(); }

    /** Our client's name on the server ("Quillotron", or the unique name JACK gave a second one). */
    juce::String getClientName() const { return client->getName(); }

    /** Tells JACK again what latency our ports add, after the instrument's changed. */
    void latencyChanged();

    /** Whether the server runs without waiting for the clock (an export), as JACK last told us. */
    bool isFreewheeling() const noexcept { return freewheeling.load(); }

    //==============================================================================
    // JACK's process thread, during the callback (see DevicePeriod).
    int getNumMidiEvents() const noexcept override { return pieces.getNumEvents(); }
    const PeriodMidiEvent& getMidiEvent (int index) const noexcept override { return pieces.getEvent (index); }
    bool writeMidiEvent (int offset, const std::uint8_t* data, int size) noexcept override;
    const TransportSnapshot& getTransport() const noexcept override { return transport; }
    int getNumDroppedMidiEvents() const noexcept override { return droppedMidiEvents.load(); }
    int getPieceStart() const noexcept override { return pieces.getPieceStart(); }
    int getPeriodLength() const noexcept override { return pieces.getPeriodLength(); }

private:
    //==============================================================================
    // JACK's process thread: JackAudioDeviceProcess.cpp. JACK's callbacks are handed the client's
    // JackCallbackTarget as their argument, through which they find this device while it is open.
    static int processCallback (jack_nframes_t numFrames, void* self);
    void process (jack_nframes_t numFrames) noexcept;
    void readMidiInput (jack_nframes_t numFrames) noexcept;
    void readTransport() noexcept;
    void beginPiece (int start, int length) noexcept;

    //==============================================================================
    // JACK's notification thread.
    static void latencyCallback (jack_latency_callback_mode_t mode, void* self);
    /** Passes the latency of the ports feeding ours on, plus the instrument's: JACK's latency
        callback, or the message thread after a connection during which the callback had to wait. */
    void setLatencies (jack_latency_callback_mode_t mode);
    static void portConnectCallback (jack_port_id_t, jack_port_id_t, int, void* self);
    static void portRegistrationCallback (jack_port_id_t, int registered, void* self);
    static int xrunCallback (void* self);
    static int sampleRateCallback (jack_nframes_t rate, void* self);
    static int bufferSizeCallback (jack_nframes_t frames, void* self);
    static void freewheelCallback (int starting, void* self);
    static void clientRegistrationCallback (const char*, int, void* self);
    static int graphOrderCallback (void* self);
    void setCallbacks();
    /** Notes what happened, and lets the message thread deal with it. */
    static void post (void* self, std::atomic<bool> JackAudioDevice::*what) noexcept;
    static void post (JackAudioDevice& device, std::atomic<bool> JackAudioDevice::*what) noexcept;
    void jackServerGone() noexcept override;

    //==============================================================================
    // Message thread.
    void handleAsyncUpdate() override;
    void timerCallback() override;
    jack_port_t* registerPort (const juce::String& name, const char* type, unsigned long flags);
    void replaceCallback (juce::AudioIODeviceCallback* newCallback);
    void startCallback (juce::AudioIODeviceCallback* newCallback);
    void followServerFigures();
    /** Connects the chosen client's channels; a first start, or another device chosen. */
    void connectDefaultPorts();
    /** Connects each keyboard that has appeared since the last look, unless the musician
        disconnected it; false when JACK refused one, which is tried again. */
    bool connectKeyboards();
    /** The recorded connections to the ports that have appeared or become active again (every
        recorded connection at an open), and the keyboards that appeared. */
    void restoreRecordedConnections (bool everyPort = false);
    /** Takes in the ports JACK told of as registered or unregistered since the last time; true
        when one appeared, whose recorded connections are then to be made. */
    bool takePortNotices();
    /** Whether another client's port can be connected now: it exists and its client is active. */
    bool isConnectable (const juce::String& fullName) const;
    void retryRestoreIfFailed();
    /** Takes our connections as they are into the record, and tells the type when the record has
        changed (or the caller knows it has). */
    void recordConnections (bool recordChanged = false);
    juce::String describeChoice() const;
    juce::Array<jack_port_t*> getOurPorts() const;
    bool connect (const juce::String& source, const juce::String& destination);
    bool hasPort (const juce::String& fullName) const;
    bool hasOurPort (const juce::String& shortName) const;
    bool isMidiThrough (const juce::String& fullName) const;
    juce::StringArray aliasesOf (const juce::String& fullName) const;
    /** Who the keyboard is whose port this is (JackConnectionRecord::keyboardOfPort), or nothing
        for a port that is no keyboard: not a physical MIDI output, or ALSA's Midi Through. */
    juce::String keyboardOf (const juce::String& fullName) const;

    JackAudioDeviceType& type;
    const std::shared_ptr<JackClient> client;
    juce::StringArray outputChannelNames, inputChannelNames; // the other client's ports, short names
    juce::StringArray outputTargets, inputSources;           // the same, full names

    // Registered while the device exists; the process thread reads them while it is active.
    std::vector<jack_port_t*> outputPorts, inputPorts;
    jack_port_t* midiInPort = nullptr;
    jack_port_t* midiOutPort = nullptr;

    bool opened = false;
    juce::String lastError;

    // The connections of our ports as the last look at them found them. Only one of these that is
    // gone was undone by the musician: another client's port can appear just before the message
    // thread hears of it and restores its connection.
    juce::Array<JackConnectionRecord::Connection> connectionsSeen;
    // The physical MIDI outputs whose appearance has been dealt with, while they stay.
    juce::StringArray keyboardsSeen;
    // Other clients' ports whose recorded connections are to be made: they appeared, or their
    // client became active again, and a connection JACK refused keeps its port here until made.
    // Only these are restored when a port appears: any other recorded connection that is not
    // made now was undone after the last look, by the musician, before the record could see it.
    juce::StringArray portsToConnect;
    // Ports of clients that are registered but not active (see takePortNotices), full names.
    juce::StringArray inactivePorts;
    // Connections made that the server's graph did not show yet (see recordConnections).
    struct MadeConnection
    {
        JackConnectionRecord::Connection connection;
        juce::uint32 madeAtMs = 0;
    };
    juce::Array<MadeConnection> madeAwaitingGraph;
    static constexpr juce::uint32 graphLagLimitMs = 2000;
    juce::BigInteger activeInputs, activeOutputs;

    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<bool> insideCallback { false };

    // Set on JACK's threads, read here.
    std::atomic<bool> serverGone { false }, lossReported { false };
    std::atomic<bool> restoreDue { false }, connectionsChanged { false };
    std::atomic<bool> figuresChanged { false }, freewheelChanged { false }, clientsChanged { false };
    std::atomic<bool> freewheeling { false };
    std::atomic<int> xruns { 0 };

    // The port registration notices, in order, from JACK's notification thread (the one writer)
    // to the message thread, which tell it which ports appeared and went. When it overflows, which
    // notices were lost is unknown, and every recorded connection is restored.
    struct PortNotice
    {
        jack_port_id_t port = 0;
        bool registered = false;
    };
    static constexpr int maxPortNotices = 1024;
    std::array<PortNotice, maxPortNotices> portNotices {};
    juce::AbstractFifo portNoticeFifo { maxPortNotices };
    std::atomic<bool> portNoticesLost { false };

    // The server's figures as its callbacks told them, and those the running callback was started
    // with: while the rates differ the process thread plays silence, and a period longer than the
    // prepared one goes to the callback in pieces.
    std::atomic<jack_nframes_t> serverRate { 0 }, serverPeriod { 0 };
    std::atomic<jack_nframes_t> preparedRate { 0 }, preparedPeriod { 0 };
    std::atomic<bool> restoreFailed { false };
    int restoreRetryMs = 0;
    int primedPeriod = 0;

    // Held by the message thread while it connects ports; the latency callback, which must not
    // set latencies meanwhile, tries it and otherwise leaves them to the message thread.
    std::mutex connectLock;
    std::atomic<bool> latencyDeferred { false };

    // The process thread's own.
    std::vector<const float*> inputPointers, pieceInputPointers;
    std::vector<float*> outputPointers, pieceOutputPointers;
    std::array<PeriodMidiEvent, midiEventCapacity> midiEvents {};
    int numMidiEvents = 0;
    PeriodPieces pieces; // the piece of the period under way
    SysExJoiner sysExJoiner;
    void* midiOutBuffer = nullptr;
    TransportSnapshot periodTransport, transport; // at the period's start, and at the piece's
    std::atomic<int> droppedMidiEvents { 0 };

    static constexpr int recordDelayMs = 150;
    static constexpr int restoreRetryFirstMs = 100, restoreRetryLastMs = 2000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackAudioDevice)
};
} // namespace quillotron
