// JUCE's device manager with our own JACK device type in place of JUCE's, first in the list so
// that a musician who runs a JACK server plays on it, and ALSA's scanned only when asked for.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace quillotron
{
class JackAudioDeviceType;

class DeviceManager final : public juce::AudioDeviceManager
{
public:
    /** Our JACK type once the device types exist (Linux, unless a test put its own in), else null;
        owned by the manager. Message thread. */
    JackAudioDeviceType* getJackDeviceType() const noexcept { return jackType; }

protected:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;

private:
    JackAudioDeviceType* jackType = nullptr;
};
} // namespace quillotron
