// A view of an audio device that reports another buffer size, for the player of a device that
// reports none.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** Answers as the device does, except for its current buffer size. Only lent to a start
    notification: the device is borrowed and outlives the call. */
class DeviceWithBlockSize final : public juce::AudioIODevice
{
public:
    DeviceWithBlockSize (juce::AudioIODevice& deviceToShow, int blockSizeToReport)
        : juce::AudioIODevice (deviceToShow.getName(), deviceToShow.getTypeName()),
          device (deviceToShow),
          blockSize (blockSizeToReport)
    {
    }

    int getCurrentBufferSizeSamples() override { return blockSize; }

    juce::StringArray getOutputChannelNames() override { return device.getOutputChannelNames(); }
    juce::StringArray getInputChannelNames() override { return device.getInputChannelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return device.getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override { return device.getAvailableBufferSizes(); }
    int getDefaultBufferSize() override { return device.getDefaultBufferSize(); }
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int size) override
    {
        return device.open (ins, outs, rate, size);
    }
    void close() override { device.close(); }
    bool isOpen() override { return device.isOpen(); }
    void start (juce::AudioIODeviceCallback* callback) override { device.start (callback); }
    void stop() override { device.stop(); }
    bool isPlaying() override { return device.isPlaying(); }
    juce::String getLastError() override { return device.getLastError(); }
    double getCurrentSampleRate() override { return device.getCurrentSampleRate(); }
    int getCurrentBitDepth() override { return device.getCurrentBitDepth(); }
    juce::BigInteger getActiveOutputChannels() const override { return device.getActiveOutputChannels(); }
    juce::BigInteger getActiveInputChannels() const override { return device.getActiveInputChannels(); }
    int getOutputLatencyInSamples() override { return device.getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return device.getInputLatencyInSamples(); }

private:
    juce::AudioIODevice& device;
    const int blockSize;
};
