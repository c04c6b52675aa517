// Scanning the JACK server for clients with audio ports, and creating our device.

#include "JackAudioDeviceType.h"
#include "JackAudioDevice.h"

namespace quillotron
{
namespace
{
juce::String& clientNameToAsk()
{
    static juce::String name (JackAudioDeviceType::defaultClientName);
    return name;
}
} // namespace

void JackAudioDeviceType::setClientName (const juce::String& name) { clientNameToAsk() = name; }
const juce::String& JackAudioDeviceType::getClientName() { return clientNameToAsk(); }

JackAudioDeviceType::JackAudioDeviceType()
    : juce::AudioIODeviceType (typeName)
{
}

JackAudioDeviceType::~JackAudioDeviceType()
{
    jassert (openDevice == nullptr);
}

void JackAudioDeviceType::scanForDevices()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (client != nullptr && ! client->isAlive())
    {
        // A client whose server has gone is closed before another is opened; its device has to go
        // first, as it shares it.
        if (client.use_count() > 1)
            return;

        client.reset();
    }

    if (client == nullptr)
    {
        client = JackClient::connect (getClientName().toRawUTF8());

        if (client != nullptr)
            juce::Logger::writeToLog ("Connected to the JACK server as " + client->getName());
    }

    inputNames.clear();
    outputNames.clear();
    defaultInput = defaultOutput = 0;

    if (client == nullptr)
        return;

    const auto ourPrefix = client->getName() + ":";

    const auto scan = [&] (unsigned long direction, juce::StringArray& names, int& defaultIndex) {
        const auto physical = client->getPorts (JACK_DEFAULT_AUDIO_TYPE, direction | JackPortIsPhysical);

        for (const auto& port : client->getPorts (JACK_DEFAULT_AUDIO_TYPE, direction))
        {
            if (port.startsWith (ourPrefix))
                continue;

            const auto owner = port.upToFirstOccurrenceOf (":", false, false);

            if (! names.contains (owner))
                names.add (owner);
        }

        // The machine's own sound card comes first for a musician, whatever order JACK lists in.
        if (! physical.isEmpty())
            defaultIndex = juce::jmax (0, names.indexOf (physical[0].upToFirstOccurrenceOf (":", false, false)));
    };

    // A client whose ports send audio is an input for us, one whose ports take it an output.
    scan (JackPortIsOutput, inputNames, defaultInput);
    scan (JackPortIsInput, outputNames, defaultOutput);

    // The open device stays listed while its client is away, so that the device manager keeps it.
    if (openDevice != nullptr)
    {
        if (openDevice->inputClientName.isNotEmpty())
            inputNames.addIfNotAlreadyThere (openDevice->inputClientName);

        if (openDevice->outputClientName.isNotEmpty())
            outputNames.addIfNotAlreadyThere (openDevice->outputClientName);
    }
}

juce::StringArray JackAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

int JackAudioDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return forInput ? defaultInput : defaultOutput;
}

int JackAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (auto* d = dynamic_cast<JackAudioDevice*> (device))
        return asInput ? inputNames.indexOf (d->inputClientName) : outputNames.indexOf (d->outputClientName);

    return -1;
}

juce::AudioIODevice* JackAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (client == nullptr || ! client->isAlive())
        return nullptr;

    const auto outputKnown = outputNames.contains (outputDeviceName);
    const auto inputKnown = inputNames.contains (inputDeviceName);

    if (! outputKnown && ! inputKnown)
        return nullptr;

    return new JackAudioDevice (*this, client, outputKnown ? outputDeviceName : juce::String(),
                                inputKnown ? inputDeviceName : juce::String());
}

void JackAudioDeviceType::setProcessingLatency (int samples)
{
    if (processingLatency.exchange (juce::jmax (0, samples)) != juce::jmax (0, samples))
        if (openDevice != nullptr)
            openDevice->latencyChanged();
}
} // namespace quillotron
