// What happens when the audio device closes underneath the application (a JACK server that went
// away, an interface unplugged): the device is closed and the same setup opened again once it can
// be. Message thread.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace quillotron
{
class LostDeviceReopener
{
public:
    /** Closes a device that closed underneath us and opens the same setup again once it can; a
        device the musician chose meanwhile ends the retrying. Call it on a timer, more often while
        isReopening(). Tells the test channel "device-lost" and "device-reopened". */
    void check (juce::AudioDeviceManager& deviceManager);

    /** True from a device's loss until it runs again or another device is chosen. */
    bool isReopening() const noexcept { return reopening; }

private:
    bool reopening = false;
    juce::AudioDeviceManager::AudioDeviceSetup lostSetup;
};
} // namespace quillotron
