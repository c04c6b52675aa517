// The platform's device types, as this program offers them.

#include "DeviceManager.h"
#include "JackAudioDeviceType.h"

namespace quillotron
{
void DeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
   #if JUCE_LINUX
    jackType = new JackAudioDeviceType();
    types.add (jackType);

    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add (alsa);
   #else
    juce::AudioDeviceManager::createAudioDeviceTypes (types);
   #endif
}
} // namespace quillotron
