// A device type that scans for its devices only when someone asks for them. JUCE's device manager
// scans every type at start, twice; ALSA's scan reads its whole configuration each time, and a
// musician on JACK never asks for ALSA's devices at all.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace quillotron
{
class LazyScanDeviceType final : public juce::AudioIODeviceType,
                                 private juce::AudioIODeviceType::Listener
{
public:
    /** Takes the type it stands for. Message thread, as every type. */
    explicit LazyScanDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToWrap);
    ~LazyScanDeviceType() override;

    /** Only notes that the list may have changed. */
    void scanForDevices() override { needsScan = true; }

    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return wrapped->hasSeparateInputsAndOutputs(); }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    void scanIfNeeded() const;
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    const std::unique_ptr<juce::AudioIODeviceType> wrapped;
    mutable bool needsScan = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LazyScanDeviceType)
};
} // namespace quillotron
