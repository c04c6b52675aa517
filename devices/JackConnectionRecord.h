// The musician's JACK connections of our ports, by port name, kept between runs.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quillotron
{
/** Which of our ports (by short name: "out_1", "midi_in") is connected to which other port (by full
    name: "system:playback_1"), and for which device choice the audio connections were made.
    A value type; message thread. */
class JackConnectionRecord
{
public:
    struct Connection
    {
        juce::String ourPort, otherPort;
        bool operator== (const Connection& other) const { return ourPort == other.ourPort && otherPort == other.otherPort; }
    };

    /** Whether a port exists now: another client's by its full name, ours by its short name. */
    using PortExists = std::function<bool (const juce::String& portName)>;

    /** The keyboard another client's port is (see keyboardOfPort), or nothing for a port that is
        no keyboard. */
    using KeyboardOf = std::function<juce::String (const juce::String& portName)>;

    /** Who a keyboard is, from its port's full name and JACK's aliases of the port, whatever a
        bridge writes into the name that changes as things are plugged in: a2jmidid's ALSA client
        number in brackets ("a2j:Keystation 49 [24] (capture): Keystation 49 MIDI 1"), the USB
        socket in the card's long name that PipeWire's bridge uses; JACK's own
        "system:midi_capture_N" is known by its alias of the ALSA device instead. */
    static juce::String keyboardOfPort (const juce::String& fullName, const juce::StringArray& aliases = {});

    /** Nothing recorded yet: the first start, which connects the default ports. */
    bool isEmpty() const noexcept { return ! recorded; }

    /** The device choice the record's audio connections belong to ("system" → "system", 2 outputs);
        another choice makes new default connections. */
    juce::String getDeviceChoice() const { return deviceChoice; }

    /** Takes the connections as they are now. A recorded connection that was made when last
        looked at (in `seenBefore`) and is no longer, while both its ports exist, was undone by the
        musician and goes. Every other recorded one stays: a port that is missing may come back,
        and one that has just appeared is not connected until it has been restored. */
    void update (const juce::String& choice, const juce::Array<Connection>& current, const juce::Array<Connection>& seenBefore,
                 const PortExists& ourPortExists, const PortExists& otherPortExists, const KeyboardOf& keyboardOf = nullptr);

    /** A keyboard whose connection to our MIDI input the musician undid (in update) stays
        unconnected, across restarts and replugging, until the musician connects it again. */
    bool isKeyboardDisconnected (const juce::String& keyboard) const { return disconnectedKeyboards.contains (keyboard); }
    const juce::StringArray& getDisconnectedKeyboards() const noexcept { return disconnectedKeyboards; }

    /** Moves the record to another device choice: the audio connections of the choice it leaves are
        kept aside (a start on a stand-in device must not cost the musician's interface its
        routing), and those kept for the new choice come back. MIDI connections stay. Returns
        whether the new choice had connections of its own recorded; if not, it has none yet. */
    bool switchToChoice (const juce::String& choice);

    /** The recorded connections whose ports both exist now. */
    juce::Array<Connection> getConnectionsToRestore (const PortExists& ourPortExists, const PortExists& otherPortExists) const;

    const juce::Array<Connection>& getConnections() const noexcept { return connections; }

    bool operator== (const JackConnectionRecord& other) const
    {
        return recorded == other.recorded && deviceChoice == other.deviceChoice && connections == other.connections
               && otherChoices == other.otherChoices && disconnectedKeyboards == other.disconnectedKeyboards;
    }

    //==============================================================================
    std::unique_ptr<juce::XmlElement> toXml() const;
    /** An empty record for null or for anything that is not one. */
    static JackConnectionRecord fromXml (const juce::XmlElement* xml);

    static constexpr const char* xmlTag = "JACKCONNECTIONS";

private:
    struct Choice
    {
        juce::String name;
        juce::Array<Connection> audioConnections;
        bool operator== (const Choice& other) const { return name == other.name && audioConnections == other.audioConnections; }
    };

    bool recorded = false;
    juce::String deviceChoice;
    juce::Array<Connection> connections;
    juce::Array<Choice> otherChoices; // the audio connections of the device choices not in use, latest first
    juce::StringArray disconnectedKeyboards;

    static constexpr int maxOtherChoices = 8, maxDisconnectedKeyboards = 64;
};
} // namespace quillotron
