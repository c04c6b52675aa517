// An in-process audio device that a test drives one device block at a time.
#pragma once

#include <DevicePeriod.h>
#include <PeriodPieces.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>
#include <vector>

#include <memory>
#include <atomic>
#include <mutex>
#include <thread>

namespace quillotron::test
{
struct ScriptedDeviceSetup
{
    juce::String name = "Scripted Device";
    double sampleRate = 48000.0;
    int bufferSize = 512;
    int numInputs = 2;
    int numOutputs = 2;
    juce::StringArray otherDeviceNames; // further devices of the same kind that the type offers
    /** When set, a block longer than this is called back in pieces of this length, one call each,
        as our JACK device hands over a period longer than its callback was started with. */
    int devicePieceLength = 0;

    /** An instrument's device: outputs only, at 48 kHz, with blocks of `bufferSize`. */
    static ScriptedDeviceSetup outputsOnly (int bufferSize)
    {
        ScriptedDeviceSetup setup;
        setup.sampleRate = 48000.0;
        setup.bufferSize = bufferSize;
        setup.numInputs = 0;
        return setup;
    }
};

/** A MIDI event of a device period, as a test gives or receives it. */
struct PeriodEvent
{
    int offset;
    std::vector<std::uint8_t> bytes;
};

/** Stands in for the platform's audio layer: opens with whatever channels the device manager asks
    for, reports the configured buffer size, and calls its callback only when the test says so.
    Like a device with MIDI ports and a transport, it hands each block MIDI at exact frames. */
class ScriptedAudioDevice : public juce::AudioIODevice,
                            public quillotron::DevicePeriod
{
public:
    explicit ScriptedAudioDevice (const ScriptedDeviceSetup& setupToUse);
    ~ScriptedAudioDevice() override;

    /** Runs one device block of any length through the callback, on the calling thread. The input
        buffer gives the samples of every device input channel (missing channels read as silence).
        Returns false when the device is not playing. */
    bool processBlock (int numSamples, const juce::AudioBuffer<float>* input = nullptr);

    /** Runs blocks of the given length on a thread of the device's own, one every millisecond,
        until the device is stopped or closed, as a real device's callback thread does. */
    void runOnOwnThread (int numSamples);

    /** How many blocks the device's own thread has run. */
    int getNumBlocksRun() const noexcept { return blocksRun.load(); }

    /** What the callback wrote into each active output channel during the last block. */
    const juce::AudioBuffer<float>& getLastOutput() const noexcept { return output; }

    /** The MIDI of the next block processBlock runs, at its frames, and the transport then. */
    void setNextPeriod (std::vector<PeriodEvent> events, quillotron::TransportSnapshot transportThen = {});
    /** What the callback sent out during the last block, at frames of the block; room for
        midiOutCapacity events. */
    const std::vector<PeriodEvent>& getMidiSent() const noexcept { return midiSent; }
    static constexpr size_t midiOutCapacity = 1024;

    /** Goes away as a JACK device does when its server dies: it stops calling back and reports
        itself closed, without telling anyone. */
    void vanish();

    int getNumStarts() const noexcept { return numStarts; }
    int getNumStops() const noexcept { return numStops; }

    //==============================================================================
    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override { return { setup.sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { setup.bufferSize }; }
    int getDefaultBufferSize() override { return setup.bufferSize; }
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return currentCallback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return setup.bufferSize; }
    double getCurrentSampleRate() override { return setup.sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    //==============================================================================
    int getNumMidiEvents() const noexcept override { return pieces.getNumEvents(); }
    const quillotron::PeriodMidiEvent& getMidiEvent (int index) const noexcept override { return pieces.getEvent (index); }
    bool writeMidiEvent (int offset, const std::uint8_t* data, int size) noexcept override;
    const quillotron::TransportSnapshot& getTransport() const noexcept override { return transport; }
    int getNumDroppedMidiEvents() const noexcept override { return droppedOut; }
    int getPieceStart() const noexcept override { return pieces.getPieceStart(); }
    int getPeriodLength() const noexcept override { return pieces.getPeriodLength(); }

private:
    ScriptedDeviceSetup setup;
    bool opened = false;
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioBuffer<float> output, inputCopy;
    std::mutex callbackMutex;
    juce::AudioIODeviceCallback* currentCallback = nullptr;
    int numStarts = 0, numStops = 0;
    std::thread ownThread;
    std::atomic<bool> keepRunning { false };
    std::atomic<int> blocksRun { 0 };
    void stopOwnThread();

    std::vector<PeriodEvent> nextEvents, midiSent;
    std::vector<quillotron::PeriodMidiEvent> periodMidi;
    quillotron::PeriodPieces pieces;
    quillotron::TransportSnapshot transport, nextTransport;
    int droppedOut = 0;
};

/** The device type a test registers with a juce::AudioDeviceManager. It remembers the last device
    it created, so that the test can drive it. */
class ScriptedAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit ScriptedAudioDeviceType (const ScriptedDeviceSetup& setupToUse);

    void scanForDevices() override { ++scans; }
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    static constexpr const char* typeName = "Scripted";

    /** The device currently open through this type, or null. */
    static ScriptedAudioDevice* getCurrentDevice();

    /** How many devices of this type were ever created in this process. */
    static int getNumDevicesCreated();

    /** How many times a type of this kind was asked to scan, as a device's owner does before each
        try to open a device that went away; message thread. */
    static int getNumScans() { return scans; }

    /** Whether a device of this name can be created, as a server that is down or back. All are
        available until a test says otherwise; message thread. */
    static void setAvailable (const juce::String& deviceName, bool available);

private:
    static juce::StringArray& unavailableDevices();
    static inline int scans = 0;

    ScriptedDeviceSetup setup;
};
} // namespace quillotron::test
