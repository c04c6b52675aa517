// Scanning on the first question after a scan was asked for.

#include "LazyScanDeviceType.h"

namespace quillotron
{
// The base class is initialised before `wrapped`, so the name is read while `typeToWrap` still
// holds the type. It must not be null.
LazyScanDeviceType::LazyScanDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToWrap)
    : juce::AudioIODeviceType (typeToWrap->getTypeName()),
      wrapped (std::move (typeToWrap))
{
    // Changes the wrapped type reports reach our own listeners through audioDeviceListChanged().
    wrapped->addListener (this);
}

LazyScanDeviceType::~LazyScanDeviceType()
{
    wrapped->removeListener (this);
}

void LazyScanDeviceType::scanIfNeeded() const
{
    if (! needsScan)
        return;

    // Cleared before the scan, so that a listener asking for names while the scan runs does not
    // start another.
    needsScan = false;
    wrapped->scanForDevices();
}

juce::StringArray LazyScanDeviceType::getDeviceNames (bool wantInputNames) const
{
    scanIfNeeded();
    return wrapped->getDeviceNames (wantInputNames);
}

int LazyScanDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    scanIfNeeded();
    return wrapped->getDefaultDeviceIndex (forInput);
}

int LazyScanDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    scanIfNeeded();
    return wrapped->getIndexOfDevice (device, asInput);
}

juce::AudioIODevice* LazyScanDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    // A device may be asked for by a stored name before anyone has listed the names, so this scans
    // as well.
    scanIfNeeded();
    return wrapped->createDevice (outputDeviceName, inputDeviceName);
}
} // namespace quillotron
