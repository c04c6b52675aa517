// The holder's message-thread side: start-up, shutdown, the processor's life and the stored keys.
// What runs on the audio thread is in StandalonePluginHolderAudio.cpp.

#include "StandalonePluginHolder.h"
#include "DeviceFigures.h"
#include "JackAudioDeviceType.h"
#include "JackWiring.h"
#include "PluginProcessor.h"
#include "StoredKeys.h"
#include "StoredPluginState.h"
#include "StoredSettingValues.h"
#include "InstanceIdentity.h"
#include "TakeFolder.h"
#include "XErrorHandlers.h"

#include <utility>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Where the stored setup says the device will run, read before the instrument is created. Message
// thread; asked through the VST 2 host callback while the plug-in's entry point runs there.
struct ExpectedDevice
{
    bool mayBeJack = true;
    quillotron::hosting::DeviceFigures stored;
};

ExpectedDevice expectedDevice;

// A running JACK server decides the rate, whatever is stored; a stored setup of another kind of
// device is opened at its stored rate.
quillotron::hosting::DeviceFigures expectedDeviceFigures()
{
    if (expectedDevice.mayBeJack)
        if (const auto server = quillotron::JackClient::getServerFiguresOfEarlyConnection(); server.sampleRate > 0.0)
            return { server.sampleRate, server.period };

    return expectedDevice.stored;
}
} // namespace

StandalonePluginHolder::StandalonePluginHolder (juce::PropertySet* settingsToUse, const juce::Array<PluginInOuts>& channels)
    : settings (settingsToUse, false),
      preferredChannels (channels)
{
    jassert (! preferredChannels.isEmpty());

    muteInputValue.addListener (this);
    muteInputValue.setValue (true);

    // An instrument may ask for the rate while it is being created, and tune itself by that answer
    // alone: it hears the rate the device will run at.
    expectedDevice = {};

    if (settings != nullptr)
    {
        if (auto stored = quillotron::readStoredXml (*settings, quillotron::storedKeys::audioSetup))
        {
            const auto storedType = stored->getStringAttribute ("deviceType");
            expectedDevice.mayBeJack = storedType.isEmpty() || storedType == quillotron::JackAudioDeviceType::typeName;
            expectedDevice.stored = { stored->getDoubleAttribute ("audioDeviceRate"), stored->getIntAttribute ("audioDeviceBufferSize") };
        }
    }

    quillotron::hosting::setDeviceFiguresSource (&expectedDeviceFigures);
    createPlugin();
    quillotron::hosting::setDeviceFiguresSource (nullptr);

    const auto& first = preferredChannels.getReference (0);
    init (first.numInputs > 0, {});
}

StandalonePluginHolder::~StandalonePluginHolder()
{
    // A dismissed dialog is deleted asynchronously; one still around would outlive the devices it shows.
    if (auto* dialog = settingsDialog.getComponent())
        delete dialog;

    stopTimer();
    deletePlugin();
    closeAudioDevices();
}

StandalonePluginHolder::DeviceTypeFactory& StandalonePluginHolder::deviceTypeFactoryForTesting()
{
    static DeviceTypeFactory factory;
    return factory;
}

//==============================================================================
namespace
{
juce::String describeDeviceState (const juce::XmlElement* state)
{
    return state != nullptr ? state->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();
}
} // namespace

void StandalonePluginHolder::init (bool enableAudioInput, const juce::String& preferredDefaultDeviceName)
{
    openAudioDevices (enableAudioInput, preferredDefaultDeviceName);
    restorePluginState();
    attachProcessor();
    startTimer (lostDeviceCheckIntervalMs);
}

void StandalonePluginHolder::timerCallback()
{
    checkForLostDevice();
    quillotron::restoreJuceXErrorHandlers();

    const auto interval = lostDevice.isReopening() ? lostDeviceRetryIntervalMs : lostDeviceCheckIntervalMs;

    if (getTimerInterval() != interval)
        startTimer (interval);

    if (auto* jack = deviceManager.getJackDeviceType())
        jack->setProcessingLatency (getInstrumentLatency());

    // A new device starts its own count again.
    if (const auto before = std::exchange (droppedMidiEventsReported, getNumDroppedMidiEvents()); droppedMidiEventsReported > before)
        juce::Logger::writeToLog (juce::String (droppedMidiEventsReported) + " MIDI events dropped so far: more arrived at once than the buffers hold");

    if (const auto before = std::exchange (staleMidiMessagesReported, getNumStaleMidiMessages()); staleMidiMessagesReported > before)
        juce::Logger::writeToLog (juce::String (staleMidiMessagesReported) + " MIDI input messages dropped so far: they came too late to play (the device stopped, or ran late)");

    if (auto* device = deviceManager.getCurrentAudioDevice())
        if (const auto before = std::exchange (xrunsReported, device->getXRunCount()); xrunsReported > before)
            juce::Logger::writeToLog (juce::String (xrunsReported) + " xruns so far: the device ran late, or a program in its graph did");
}

int StandalonePluginHolder::getInstrumentLatency() const
{
    // The wrapper keeps no latency of its own; the instrument's is what the sound is late by.
    if (auto* wrapper = dynamic_cast<WrapperProcessor*> (processor.get()); wrapper != nullptr && wrapper->hostedPlugin != nullptr)
        return wrapper->hostedPlugin->getLatencySamples();

    return processor != nullptr ? processor->getLatencySamples() : 0;
}

int StandalonePluginHolder::getNumDroppedMidiEvents() const
{
    auto dropped = midiInput.getNumDropped() + deviceBlock.dropped.load();

    // The device manager's, not the audio thread's pointer: a device that vanished may be gone.
    if (auto* period = dynamic_cast<quillotron::DevicePeriod*> (deviceManager.getCurrentAudioDevice()))
        dropped += period->getNumDroppedMidiEvents();

    return dropped;
}

int StandalonePluginHolder::getNumStaleMidiMessages() const
{
    return midiInput.getNumArrivedWhileStopped() + deviceBlock.stale.load();
}

void StandalonePluginHolder::configureJackDevices()
{
    quillotron::JackWiring wiring;
    wiring.midiOutputWanted = processor != nullptr && processor->producesMidi();
    wiring.processingLatency = getInstrumentLatency();
    wiring.settings = settings.get();
    // The instrument renders at its best quality while the server runs without the clock, as it would offline.
    wiring.onFreewheelChanged = [this] (bool freewheeling) { setNonRealtime (freewheeling); };
    // The device has already stopped calling back; the check closes it and starts reopening, on a
    // timer tick of its own, once the device's notification has returned.
    wiring.onDeviceLost = [this] { startTimer (1); };
    wiring.applyTo (deviceManager);
}

void StandalonePluginHolder::checkForLostDevice()
{
    lostDevice.check (deviceManager);
}

void StandalonePluginHolder::openAudioDevices (bool enableAudioInput, const juce::String& preferredDefaultDeviceName)
{
    if (auto& factory = deviceTypeFactoryForTesting())
        deviceManager.addAudioDeviceType (factory());

    configureJackDevices();
    deviceManager.addAudioCallback (&blockSplitter);
    deviceManager.addMidiInputDeviceCallback ({}, &midiInput);

    std::unique_ptr<juce::XmlElement> savedState;

    if (settings != nullptr)
    {
        savedState = quillotron::readStoredXml (*settings, quillotron::storedKeys::audioSetup);
        muteInputValue.setValue (settings->getBoolValue (quillotron::storedKeys::shouldMuteInput, true));
    }

    const auto& first = preferredChannels.getReference (0);
    const auto totalInChannels = enableAudioInput ? static_cast<int> (first.numInputs) : 0;
    const auto totalOutChannels = static_cast<int> (first.numOutputs);

    // On failure the player simply gets no callbacks, and the settings dialog lets the musician
    // choose another device; the application tells why.
    const auto error = deviceManager.initialise (totalInChannels, totalOutChannels, savedState.get(), true, preferredDefaultDeviceName, nullptr);

    if (deviceManager.getCurrentAudioDevice() == nullptr)
        audioDeviceProblemAtStart = error.isNotEmpty() ? error : juce::String ("no audio device was found");

    // After the stored setup's own inputs: the keyboards there now, and those that come later.
    // The ones there now belong to the setup the devices opened with.
    midiInputWatcher = std::make_unique<quillotron::MidiInputWatcher> (deviceManager, settings.get());

    if (savedState != nullptr)
    {
        deviceStateAtStart = describeDeviceState (deviceManager.createStateXml().get());
        storedDeviceSetup = std::move (savedState);
    }
}

void StandalonePluginHolder::restorePluginState()
{
    if (settings == nullptr || processor == nullptr)
        return;

    if (auto state = quillotron::decodeStoredPluginState (settings->getValue (quillotron::storedKeys::filterState)))
        processor->setStateInformation (state->getData(), static_cast<int> (state->getSize()));
}

void StandalonePluginHolder::closeAudioDevices()
{
    midiInputWatcher.reset();
    storeDeviceSettings();
    deviceManager.removeMidiInputDeviceCallback ({}, &midiInput);
    deviceManager.removeAudioCallback (&blockSplitter);
}

void StandalonePluginHolder::storeDeviceSettings()
{
    if (settings == nullptr)
        return;

    auto xml = deviceManager.createStateXml();

    // When the stored device is missing (an interface unplugged, a server not yet running), JUCE
    // plays on the default one instead, and re-enabling a stored MIDI input then rewrites its record
    // of the setup from that stand-in. A session in which the musician changed nothing hands back
    // the setup it started from, so that the device is there again at the next start.
    if (storedDeviceSetup != nullptr && describeDeviceState (xml.get()) == deviceStateAtStart)
        xml = std::make_unique<juce::XmlElement> (*storedDeviceSetup);

    // JUCE keeps the rate and the period the device was opened with; a JACK server may have changed
    // both since. The device that runs is stored as it runs.
    if (auto* device = deviceManager.getCurrentAudioDevice(); xml != nullptr && device != nullptr && device->isOpen()
                                                              && xml->getStringAttribute ("deviceType") == device->getTypeName()
                                                              && xml->getStringAttribute ("audioOutputDeviceName") == device->getName())
    {
        xml->setAttribute ("audioDeviceRate", device->getCurrentSampleRate());
        xml->setAttribute ("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
    }

    settings->setValue (quillotron::storedKeys::audioSetup, xml.get());
    settings->setValue (quillotron::storedKeys::shouldMuteInput, static_cast<bool> (muteInputValue.getValue()));
}

//==============================================================================
void StandalonePluginHolder::createPlugin()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    processor = std::move (created);

    // Loading ran the plug-in's own code, which may have set up its toolkit.
    quillotron::restoreJuceXErrorHandlers();

    // The stand-in's advice depends on whether the last sound waits for the instrument's return.
    if (auto* wrapper = dynamic_cast<WrapperProcessor*> (processor.get()))
        wrapper->lastSoundIsStored = settings != nullptr && settings->containsKey (quillotron::storedKeys::filterState);

    processor->disableNonMainBuses();
    processor->setRateAndBufferSizeDetails (44100.0, 512);

    const auto& first = preferredChannels.getReference (0);
    hasFeedbackRisk = first.numInputs > 0 && first.numOutputs > 0;
}

void StandalonePluginHolder::deletePlugin()
{
    detachProcessor();
    processor = nullptr;
}

void StandalonePluginHolder::attachProcessor()
{
    if (auto* wrapper = dynamic_cast<WrapperProcessor*> (processor.get()))
    {
        wrapper->setBlockContext (&deviceBlock);

        if (wrapper->hostedPlugin != nullptr)
        {
            const auto options = quillotron::takes::takeCommandLine().over (storedTakeOptions());

            if (options.keep)
            {
                const auto& instance = quillotron::currentInstance();
                const auto folder = quillotron::takes::instanceTakesFolder (instance.clientName, instance.sessionFile);
                takeRecorder = std::make_unique<quillotron::takes::TakeRecorder> (*wrapper->hostedPlugin, folder, instance.clientName, options);
                wrapper->setTakeHandOver (&takeRecorder->getHandOver());
            }
        }
    }

    player.setProcessor (processor.get());
}

void StandalonePluginHolder::detachProcessor()
{
    player.setProcessor (nullptr);

    if (auto* wrapper = dynamic_cast<WrapperProcessor*> (processor.get()))
    {
        wrapper->setBlockContext (nullptr);
        wrapper->setTakeHandOver (nullptr);
    }

    // The audio thread no longer hands over: the open take is closed.
    takeRecorder = nullptr;
}

void StandalonePluginHolder::savePluginState (SoundAsking asking)
{
    if (settings == nullptr || processor == nullptr)
        return;

    auto* wrapper = dynamic_cast<WrapperProcessor*> (processor.get());
    const auto mayHaveChanged = wrapper == nullptr || wrapper->takeSoundMayHaveChanged();

    if (asking == SoundAsking::whenItMayHaveChanged && ! mayHaveChanged && ++autosavesSinceAsked < autosavesBetweenUnpromptedAsks)
        return;

    autosavesSinceAsked = 0;
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    // No state is what the stand-in gives when the instrument could not be loaded. It would read
    // back as absent anyway, so storing it could only destroy the musician's sound from before.
    if (state.isEmpty())
        return;

    if (static_cast<juce::int64> (state.getSize()) > maxStoredSoundBytes)
    {
        if (! std::exchange (tooLargeSoundSaid, true))
            juce::Logger::writeToLog ("The instrument's sound is " + juce::String (static_cast<juce::int64> (state.getSize()))
                                      + " bytes, more than can be kept (" + juce::String (maxStoredSoundBytes) + "); the sound stored before stays");
        return;
    }

    const auto sound = std::make_pair (state.getSize(), quillotron::fingerprintOfSound (state));

    if (sound == storedSound && settings->containsKey (quillotron::storedKeys::filterState))
        return;

    settings->setValue (quillotron::storedKeys::filterState, quillotron::encodeStoredPluginState (state));
    storedSound = sound;
}

void StandalonePluginHolder::setNonRealtime (bool offline)
{
    if (processor == nullptr)
        return;

    processor->setNonRealtime (offline);

    if (auto* wrapper = dynamic_cast<WrapperProcessor*> (processor.get()); wrapper != nullptr && wrapper->hostedPlugin != nullptr)
        wrapper->hostedPlugin->setNonRealtime (offline);
}

void StandalonePluginHolder::valueChanged (juce::Value& value)
{
    inputMuted.store (static_cast<bool> (value.getValue()));
}

quillotron::takes::TakeOptions StandalonePluginHolder::storedTakeOptions() const
{
    quillotron::takes::TakeOptions options;

    if (settings != nullptr)
    {
        options.keep = settings->getBoolValue (quillotron::storedKeys::keepTakes, options.keep);
        options.keepAudio = settings->getBoolValue (quillotron::storedKeys::keepTakesAudio, options.keepAudio);
        const auto budgetMiB = settings->getIntValue (quillotron::storedKeys::takesBudgetMiB, (int) (options.budgetBytes >> 20));

        if (budgetMiB > 0)
            options.budgetBytes = (juce::int64) budgetMiB << 20;
    }

    return options;
}
