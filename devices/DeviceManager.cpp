// The platform's device types, as this program offers them.

#include "DeviceManager.h"
#include "JackAudioDeviceType.h"
#include "LazyScanDeviceType.h"

namespace quillotron
{
void DeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
#if JUCE_LINUX
    // The array owns the type; jackType only borrows it, for getJackDeviceType to hand out.
    jackType = new JackAudioDeviceType();
    types.add (jackType);

    // JUCE gives null when it is built without ALSA, and JACK is then the only type.
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add (new LazyScanDeviceType (std::unique_ptr<juce::AudioIODeviceType> (alsa)));
#else
    juce::AudioDeviceManager::createAudioDeviceTypes (types);
#endif
}
} // namespace quillotron
