// The MIDI inputs the holder plays from on a device type other than JACK: each keyboard as it
// appears, at a start or later, unless the musician unticked it, which is kept across replugging
// under another identifier and restarts; on JACK the inputs stay as the musician ticked them.

#include "HolderTestSupport.h"
#include "MessageLoop.h"

#include <DeviceManager.h>
#include <MidiInputWatcher.h>
#include <StoredKeys.h>

#include <gtest/gtest.h>

using namespace quillotron::test;
using quillotron::MidiInputWatcher;

namespace
{
/** The machine's MIDI inputs, as the test plugs them in and out, and which ones are enabled. */
struct Machine
{
    juce::Array<juce::MidiDeviceInfo> available;
    juce::StringArray enabled;

    void plugIn (const juce::String& name, const juce::String& identifier) { available.add ({ name, identifier }); }
    void unplug (const juce::String& name)
    {
        available.removeIf ([&] (const juce::MidiDeviceInfo& d) { return d.name == name; });
    }
    bool plays (const juce::String& name) const
    {
        for (const auto& d : available)
            if (d.name == name)
                return enabled.contains (d.identifier);

        return false;
    }
    juce::String identifierOf (const juce::String& name) const
    {
        for (const auto& d : available)
            if (d.name == name)
                return d.identifier;

        return {};
    }
};

struct MachineInputs final : MidiInputWatcher::Inputs
{
    explicit MachineInputs (Machine& m) : machine (m) {}
    juce::Array<juce::MidiDeviceInfo> getAvailable() override { return machine.available; }
    bool isEnabled (const juce::String& identifier) override { return machine.enabled.contains (identifier); }
    void setEnabled (const juce::String& identifier, bool enabled) override
    {
        if (enabled)
            machine.enabled.addIfNotAlreadyThere (identifier);
        else
            machine.enabled.removeString (identifier);
    }
    Machine& machine; // the test's
};

struct MachineForWatchers
{
    explicit MachineForWatchers (Machine& machine)
    {
        MidiInputWatcher::inputsForTesting() = [&machine] { return std::make_unique<MachineInputs> (machine); };
    }
    ~MachineForWatchers() { MidiInputWatcher::inputsForTesting() = nullptr; }
};

/** The musician ticks or unticks an input in the settings dialog, which tells the device manager's listeners. */
void tick (StandalonePluginHolder& holder, Machine& machine, const juce::String& name, bool enabled)
{
    MachineInputs (machine).setEnabled (machine.identifierOf (name), enabled);
    holder.deviceManager.sendSynchronousChangeMessage();
}

constexpr int withinMs = 1000;
} // namespace

TEST (MidiInputWatcher, EveryKeyboardPlaysAsItAppearsUnlessTheMusicianUntickedIt)
{
    Machine machine;
    MachineForWatchers watched (machine);
    HolderEnvironment environment (ScriptedDeviceSetup::outputsOnly (256));
    juce::PropertySet settings;

    machine.plugIn ("Keystation 49 MIDI 1", "20-0");

    {
        StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
        EXPECT_TRUE (machine.plays ("Keystation 49 MIDI 1")) << "a keyboard there at the start";

        machine.plugIn ("Pads MIDI 1", "24-0");
        EXPECT_TRUE (runMessageLoopUntil ([&] { return machine.plays ("Pads MIDI 1"); }, withinMs)) << "a keyboard plugged in while it runs";

        tick (holder, machine, "Keystation 49 MIDI 1", false);
        EXPECT_EQ (settings.getValue (quillotron::storedKeys::midiInputsUnticked), "Keystation 49 MIDI 1");

        // Plugged in again under another identifier, before a keyboard never seen: once that one
        // plays, the first has been looked at too.
        machine.unplug ("Keystation 49 MIDI 1");
        machine.plugIn ("Keystation 49 MIDI 1", "28-0");
        machine.plugIn ("Drums MIDI 1", "32-0");
        EXPECT_TRUE (runMessageLoopUntil ([&] { return machine.plays ("Drums MIDI 1"); }, withinMs));
        EXPECT_FALSE (machine.plays ("Keystation 49 MIDI 1"));
    }

    // A later start, on the stored settings.
    machine.enabled.clear();
    machine.plugIn ("Synth MIDI 1", "36-0");
    StandalonePluginHolder holder (&settings, { PluginInOuts { 0, 2 } });
    EXPECT_TRUE (machine.plays ("Synth MIDI 1"));
    EXPECT_TRUE (machine.plays ("Pads MIDI 1"));
    EXPECT_FALSE (machine.plays ("Keystation 49 MIDI 1"));

    // Ticked again, it plays as any other from then on.
    tick (holder, machine, "Keystation 49 MIDI 1", true);
    EXPECT_EQ (settings.getValue (quillotron::storedKeys::midiInputsUnticked), "");
    tick (holder, machine, "Pads MIDI 1", false);
    EXPECT_EQ (settings.getValue (quillotron::storedKeys::midiInputsUnticked), "Pads MIDI 1");
}

// JACK's bridges offer the same keyboards at our MIDI port: the ALSA inputs stay as ticked.
TEST (MidiInputWatcher, OnJackTheInputsStayAsTheMusicianTickedThem)
{
    quillotron::DeviceManager manager;
    manager.initialise (0, 2, nullptr, true);

    if (manager.getCurrentAudioDeviceType() != "JACK")
        GTEST_SKIP() << "no JACK server runs";

    Machine machine;
    machine.plugIn ("Keystation 49 MIDI 1", "20-0");
    juce::PropertySet settings;
    MidiInputWatcher watcher (manager, &settings, std::make_unique<MachineInputs> (machine));

    machine.plugIn ("Pads MIDI 1", "24-0");
    watcher.check();
    EXPECT_TRUE (machine.enabled.isEmpty()) << machine.enabled.joinIntoString (", ");
    manager.closeAudioDevice();
}
