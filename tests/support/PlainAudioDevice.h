// An in-process audio device whose callback runs when the caller says so, on the caller's thread,
// with buffers it owns and nothing else around it: no lock, no copy, no clearing. The benchmarks
// and the real-time test use it so that what they see is the callback alone.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

namespace quillotron::test
{
// Drives an audio callback by direct function call, with no hardware and no thread of its own. The
// device type passes its setup to each device it creates, and the device allocates its buffers
// once, in the constructor, for the longest block allowed. open() turns the channel masks into
// lists of pointers into those buffers, start() prepares and then publishes the callback, and
// runBlock() hands the lists over as they are. The order is therefore open, start, blocks, then
// stop or close.
struct PlainDeviceSetup
{
    double sampleRate = 48000.0;
    int bufferSize = 64;
    int numInputs = 0;
    int numOutputs = 2;
    /** The longest block runBlock may be asked for: what the buffers are allocated for. */
    int maxBlock = 8192;
};

class PlainAudioDevice : public juce::AudioIODevice
{
public:
    static constexpr const char* typeName = "Plain";
    static constexpr const char* deviceName = "Plain Device";

    // The buffer sizes are read from the setup member, which works because it is declared before
    // the buffers and members are initialised in that order. With no inputs, one channel is still
    // allocated, but open() gives out no pointer to it.
    explicit PlainAudioDevice (const PlainDeviceSetup& setupToUse)
        : juce::AudioIODevice (deviceName, typeName),
          setup (setupToUse),
          inputs (juce::jmax (1, setup.numInputs), setup.maxBlock),
          outputs (juce::jmax (1, setup.numOutputs), setup.maxBlock)
    {
        inputs.clear();
        outputs.clear();
        current() = this;
    }

    ~PlainAudioDevice() override
    {
        close();
        // A failed compare_exchange_strong overwrites its first argument, hence the local copy. If
        // a newer device has taken the slot, it stays there.
        auto* self = this;
        current().compare_exchange_strong (self, nullptr);
    }

    /** The device most recently created, or null once it is gone. */
    static std::atomic<PlainAudioDevice*>& current()
    {
        static std::atomic<PlainAudioDevice*> device { nullptr };
        return device;
    }

    /** One device block through the callback; nothing else happens here. Returns false when
        not playing. Call it from one thread only. */
    bool runBlock (int numSamples) noexcept
    {
        // Loaded once, so that the null test and the call use the same pointer. The length need
        // not match setup.bufferSize: with the defaults, 8192 frames are accepted and 8193
        // refused.
        auto* callback = currentCallback.load();

        if (callback == nullptr || numSamples > setup.maxBlock)
            return false;

        callback->audioDeviceIOCallbackWithContext (inputPointers.data(), static_cast<int> (inputPointers.size()),
                                                    outputPointers.data(), static_cast<int> (outputPointers.size()),
                                                    numSamples, {});
        return true;
    }

    /** The output samples: channel c is the c-th active output. */
    const juce::AudioBuffer<float>& getOutputs() const noexcept { return outputs; }
    // Writable, so that a test can fill the input between blocks. Resizing it could leave
    // inputPointers on old storage until the next open().
    juce::AudioBuffer<float>& getInputs() noexcept { return inputs; }

    //==============================================================================
    juce::StringArray getOutputChannelNames() override { return namesOf ("Out ", setup.numOutputs); }
    juce::StringArray getInputChannelNames() override { return namesOf ("In ", setup.numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return { setup.sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { setup.bufferSize }; }
    int getDefaultBufferSize() override { return setup.bufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int) override
    {
        activeInputs = inputChannels;
        activeInputs.setRange (setup.numInputs, juce::jmax (0, activeInputs.getHighestBit() + 1 - setup.numInputs), false);
        activeOutputs = outputChannels;
        // Drops the channels the device does not have: with 2 outputs and bits 0 to 7 requested, 7
        // + 1 - 2 = 6 bits are cleared from bit 2 on. An empty mask has highest bit -1, and jmax
        // turns the negative count into 0.
        activeOutputs.setRange (setup.numOutputs, juce::jmax (0, activeOutputs.getHighestBit() + 1 - setup.numOutputs), false);

        inputPointers.clear();
        outputPointers.clear();

        // Buffer channels are packed: a mask with only bit 1 set gives one pointer, to buffer
        // channel 0.
        for (int i = 0; i < activeInputs.countNumberOfSetBits(); ++i)
            inputPointers.push_back (inputs.getReadPointer (i));

        for (int i = 0; i < activeOutputs.countNumberOfSetBits(); ++i)
            outputPointers.push_back (outputs.getWritePointer (i));

        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* callback) override
    {
        if (callback == nullptr || currentCallback.load() != nullptr)
            return;

        // Prepared before it is published: until the store below, runBlock() sees null and returns
        // false.
        callback->audioDeviceAboutToStart (this);
        currentCallback = callback;
    }

    void stop() override
    {
        // The exchange removes the callback in one step, so close() and the destructor can come
        // here again without a second audioDeviceStopped().
        if (auto* old = currentCallback.exchange (nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return currentCallback.load() != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return setup.bufferSize; }
    double getCurrentSampleRate() override { return setup.sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    static juce::StringArray namesOf (const char* prefix, int count)
    {
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
            names.add (prefix + juce::String (i + 1));
        return names;
    }

    PlainDeviceSetup setup;
    bool opened = false;
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioBuffer<float> inputs, outputs;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    std::atomic<juce::AudioIODeviceCallback*> currentCallback { nullptr };
};

class PlainAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit PlainAudioDeviceType (const PlainDeviceSetup& setupToUse)
        : juce::AudioIODeviceType (PlainAudioDevice::typeName),
          setup (setupToUse)
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { PlainAudioDevice::deviceName }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        // Either name is enough, since inputs and outputs belong to one device. The caller owns
        // the result.
        if (outputName != PlainAudioDevice::deviceName && inputName != PlainAudioDevice::deviceName)
            return nullptr;

        return new PlainAudioDevice (setup);
    }

private:
    PlainDeviceSetup setup;
};
} // namespace quillotron::test
