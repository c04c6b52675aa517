// Plays every MIDI keyboard that appears on a device type other than JACK, unless the musician
// unticked it.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace quillotron
{
/** Enables each MIDI input (JUCE's: ALSA's sequencer ports on Linux) that is there at the start or
    appears later, unless the musician unticked it in the settings; which ones they unticked is kept
    in the settings, by name, since a keyboard's identifier changes with the order things are
    plugged in. On JACK the inputs stay as the musician ticked them: a keyboard that JACK's bridge
    offers at our MIDI port too would play twice. JUCE 7.0.5 tells of no MIDI input that comes or
    goes, so the list is looked at every pollIntervalMs. Message thread. */
class MidiInputWatcher final : private juce::Timer,
                               private juce::ChangeListener
{
public:
    /** JUCE's MIDI inputs as the watcher sees them: a seam for tests, on a machine with none. */
    struct Inputs
    {
        virtual ~Inputs() = default;
        virtual juce::Array<juce::MidiDeviceInfo> getAvailable() = 0;
        virtual bool isEnabled (const juce::String& identifier) = 0;
        virtual void setEnabled (const juce::String& identifier, bool enabled) = 0;
    };

    /** When set, the inputs a watcher made without inputs of its own looks at. */
    using InputsFactory = std::function<std::unique_ptr<Inputs>()>;
    static InputsFactory& inputsForTesting();

    /** The device manager and the settings are borrowed and must outlive the watcher; the settings
        may be null. Without inputs given, JUCE's own inputs through the device manager. */
    MidiInputWatcher (juce::AudioDeviceManager& manager, juce::PropertySet* settings, std::unique_ptr<Inputs> inputs = nullptr);
    ~MidiInputWatcher() override;

    /** Looks at the inputs now, as the timer does. */
    void check();

    /** The names of the inputs the musician unticked. */
    const juce::StringArray& getUnticked() const noexcept { return unticked; }

    static constexpr int pollIntervalMs = 500;

private:
    void timerCallback() override { check(); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Takes in what the musician ticked and unticked since the last look. */
    void followTicks();
    void storeUnticked();

    juce::AudioDeviceManager& deviceManager;
    juce::PropertySet* const settings;
    std::unique_ptr<Inputs> inputs;
    juce::StringArray unticked;
    // The inputs at the last look, and whether each was enabled then.
    struct Known
    {
        juce::MidiDeviceInfo input;
        bool enabled = false;
    };
    juce::Array<Known> known;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiInputWatcher)
};
} // namespace quillotron
