// Closing a lost device and opening its setup again.

#include "LostDeviceReopener.h"
#include "TestEvents.h"

namespace quillotron
{
void LostDeviceReopener::check (juce::AudioDeviceManager& deviceManager)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* device = deviceManager.getCurrentAudioDevice();

    if (device != nullptr && device->isOpen())
    {
        // Running, or the musician chose another device meanwhile.
        reopening = false;
        return;
    }

    if (device != nullptr)
    {
        // With every channel switched off, JUCE creates the device and leaves it closed on purpose.
        if (const auto setup = deviceManager.getAudioDeviceSetup(); setup.inputChannels.isZero() && setup.outputChannels.isZero())
        {
            reopening = false;
            return;
        }

        // A device whose server has gone can't be reused. Our JACK device says so at once, but the
        // check may find it first, between the server's notification and its delivery here.
        juce::Logger::writeToLog ("The audio device has gone away (" + device->getName() + "); it reopens when it is back");
        TestEvents::send ("device-lost");
        lostSetup = deviceManager.getAudioDeviceSetup();
        deviceManager.closeAudioDevice();
        reopening = true;
    }

    if (! reopening)
        return;

    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        type->scanForDevices();

    deviceManager.setAudioDeviceSetup (lostSetup, false);

    if (auto* reopened = deviceManager.getCurrentAudioDevice(); reopened != nullptr && reopened->isOpen())
        TestEvents::send ("device-reopened", [reopened] { return TestEvents::field ("device", reopened->getName()); });
}
} // namespace quillotron
