// Enabling the MIDI inputs that appear, and keeping which ones the musician unticked.

#include "MidiInputWatcher.h"
#include "StoredKeys.h"

#include <algorithm>

#if JUCE_LINUX
#include "JackAudioDeviceType.h"
#endif

namespace quillotron
{
namespace
{
// Compares the device manager's MIDI inputs with a snapshot of the last look, at construction, on
// each timer tick and on each change broadcast. A changed state of an input in the snapshot counts
// as the musician's tick or untick and updates the stored names. An input new to the snapshot is
// enabled, unless its name is unticked or the device type is JACK. The snapshot is replaced only
// after the ticks have been read from it.
bool playsOnJack (juce::AudioDeviceManager& manager)
{
#if JUCE_LINUX
    return manager.getCurrentAudioDeviceType() == JackAudioDeviceType::typeName;
#else
    juce::ignoreUnused (manager);
    return false;
#endif
}

struct JuceInputs final : MidiInputWatcher::Inputs
{
    explicit JuceInputs (juce::AudioDeviceManager& m) : manager (m) {}

    juce::Array<juce::MidiDeviceInfo> getAvailable() override
    {
#if JUCE_LINUX
        // Without the ALSA sequencer every look would have ALSA print its failure to open it.
        if (! juce::File ("/dev/snd/seq").exists())
            return {};
#endif
        return juce::MidiInput::getAvailableDevices();
    }
    bool isEnabled (const juce::String& identifier) override { return manager.isMidiInputDeviceEnabled (identifier); }
    void setEnabled (const juce::String& identifier, bool enabled) override { manager.setMidiInputDeviceEnabled (identifier, enabled); }

    juce::AudioDeviceManager& manager; // the watcher's, which outlives it
};
} // namespace

MidiInputWatcher::MidiInputWatcher (juce::AudioDeviceManager& manager, juce::PropertySet* settingsToUse, std::unique_ptr<Inputs> inputsToUse)
    : deviceManager (manager),
      settings (settingsToUse),
      inputs (std::move (inputsToUse))
{
    if (inputs == nullptr)
        inputs = inputsForTesting() != nullptr ? inputsForTesting()() : std::make_unique<JuceInputs> (manager);

    if (settings != nullptr)
        unticked.addLines (settings->getValue (storedKeys::midiInputsUnticked));

    // A blank line in the stored text would otherwise count as the name of an unticked input.
    unticked.removeEmptyStrings();
    deviceManager.addChangeListener (this);
    // The snapshot is still empty here, so every input available now counts as having just
    // appeared.
    check();
    startTimer (pollIntervalMs);
}

MidiInputWatcher::InputsFactory& MidiInputWatcher::inputsForTesting()
{
    static InputsFactory factory;
    return factory;
}

MidiInputWatcher::~MidiInputWatcher()
{
    deviceManager.removeChangeListener (this);
}

void MidiInputWatcher::changeListenerCallback (juce::ChangeBroadcaster*)
{
    followTicks();
}

void MidiInputWatcher::followTicks()
{
    auto changed = false;

    for (auto& seen : known)
    {
        const auto enabled = inputs->isEnabled (seen.input.identifier);

        if (enabled == seen.enabled)
            continue;

        seen.enabled = enabled;
        changed = true;

        // Inputs of the same name share one entry, so unticking one also keeps the next of that
        // name to appear from being enabled.
        if (enabled)
            unticked.removeString (seen.input.name);
        else
            unticked.addIfNotAlreadyThere (seen.input.name);
    }

    if (changed)
        storeUnticked();
}

void MidiInputWatcher::check()
{
    // Must come before the snapshot is replaced below, or a tick made since the last look would be
    // lost.
    followTicks();

    const auto onJack = playsOnJack (deviceManager);
    juce::Array<Known> nowKnown;

    for (const auto& input : inputs->getAvailable())
    {
        // Only the last look counts: an input that was gone for one look and returns has appeared
        // again, and is enabled again unless unticked.
        const auto appeared = std::none_of (known.begin(), known.end(), [&] (const Known& k) { return k.input.identifier == input.identifier; });

        // One that has just appeared, or was there at the start, plays unless it was unticked.
        if (appeared && ! onJack && ! unticked.contains (input.name) && ! inputs->isEnabled (input.identifier))
        {
            inputs->setEnabled (input.identifier, true);
            juce::Logger::writeToLog ("Playing from the MIDI input " + input.name);
        }

        // The state is asked for again after the enabling, so that followTicks does not take the
        // watcher's own change for a tick. An input that still reads as disabled is not tried
        // again while it stays listed.
        nowKnown.add ({ input, inputs->isEnabled (input.identifier) });
    }

    known = std::move (nowKnown);
}

void MidiInputWatcher::storeUnticked()
{
    if (settings != nullptr)
        settings->setValue (storedKeys::midiInputsUnticked, unticked.joinIntoString ("\n"));
}
} // namespace quillotron
