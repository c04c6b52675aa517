// Merging the connections seen now into the record, and the record's XML form.

#include "JackConnectionRecord.h"

#include <algorithm>

namespace quillotron
{
namespace
{
// The prefix of our port's short name alone decides: "midi_in" counts as MIDI and stays with the
// record through every choice, while "out_1" counts as audio and belongs to one device choice.
bool isMidiPort (const juce::String& ourPort)
{
    return ourPort.startsWith ("midi_");
}
} // namespace

juce::String JackConnectionRecord::keyboardOfPort (const juce::String& fullName, const juce::StringArray& aliases)
{
    // JACK 2's ALSA MIDI driver numbers its ports in the order it finds the devices; an alias
    // names the device ("alsa_pcm:Keystation-49/midi_capture_1").
    if (fullName.startsWith ("system:midi_capture_"))
        for (const auto& alias : aliases)
            if (alias.startsWith ("alsa_pcm:"))
                return alias;

    // a2jmidid: "a2j:<ALSA client> [<ALSA client number>] (capture): <port>".
    auto keyboard = fullName;

    // A device name may hold brackets of its own, so each " [" is tried in turn until one encloses
    // only digits, and just that one is cut. "a2j:Keystation 49 [24] (capture): Keystation 49 MIDI
    // 1" becomes "a2j:Keystation 49 (capture): Keystation 49 MIDI 1".
    for (auto open = keyboard.indexOf (" ["); open >= 0; open = keyboard.indexOf (open + 1, " ["))
    {
        const auto close = keyboard.indexOfChar (open + 2, ']');

        // Turns down a missing "]" (close is -1) and an empty "[]", which containsOnly would
        // accept.
        if (close > open + 2 && keyboard.substring (open + 2, close).containsOnly ("0123456789"))
        {
            keyboard = keyboard.substring (0, open) + keyboard.substring (close + 1);
            break;
        }
    }

    // PipeWire's MIDI bridge (0.3.65) names a USB keyboard's port after its sound card's long name,
    // which tells the USB socket it is plugged into: "Midi-Bridge:Keystation 49 at
    // usb-0000:00:14.0-2, full speed:(capture_0) Keystation 49 MIDI 1".
    if (const auto at = keyboard.indexOf (" at usb-"); at >= 0)
        if (const auto speed = keyboard.indexOf (at, " speed"); speed > at)
            keyboard = keyboard.substring (0, at) + keyboard.substring (speed + 6);

    // The PipeWire example ends as "Midi-Bridge:Keystation 49:(capture_0) Keystation 49 MIDI 1". A
    // name that fits none of the patterns comes back unchanged, so a non-empty result does not
    // show that the port is a keyboard.
    return keyboard;
}

// Builds the new list in two passes: recorded connections that are absent now but not undone, then
// everything connected now. The order matters to operator==, which compares the lists element by
// element.
void JackConnectionRecord::update (const juce::String& choice, const juce::Array<Connection>& current,
                                   const juce::Array<Connection>& seenBefore, const PortExists& ourPortExists,
                                   const PortExists& otherPortExists, const KeyboardOf& keyboardOf)
{
    juce::Array<Connection> merged;
    // Empty for other ports of ours and when no keyboardOf was given, so both loops below then
    // leave disconnectedKeyboards alone.
    const auto keyboardOnMidiIn = [&keyboardOf] (const Connection& c) {
        return keyboardOf != nullptr && c.ourPort == "midi_in" ? keyboardOf (c.otherPort) : juce::String();
    };

    for (const auto& c : connections)
    {
        // All four conditions are needed. If "system:playback_1" has vanished, its connection is
        // merely waiting; if it has just come back, the connection is not in seenBefore yet.
        // Neither may count as undone, or replugging would erase the routing.
        const auto undone = seenBefore.contains (c) && ourPortExists (c.ourPort) && otherPortExists (c.otherPort) && ! current.contains (c);

        if (undone)
        {
            if (const auto keyboard = keyboardOnMidiIn (c); keyboard.isNotEmpty())
                disconnectedKeyboards.addIfNotAlreadyThere (keyboard);
        }
        else if (! current.contains (c))
        {
            merged.add (c);
        }
    }

    // Runs after the loop above, so a keyboard with one connection undone but another present
    // under the same identity ends up off the disconnected list.
    for (const auto& c : current)
    {
        merged.addIfNotAlreadyThere (c);

        if (const auto keyboard = keyboardOnMidiIn (c); keyboard.isNotEmpty())
            disconnectedKeyboards.removeString (keyboard);
    }

    // New keyboards are appended, so the oldest go first: 66 entries lose the first 2. With 64 or
    // fewer the count is zero or negative and JUCE removes nothing.
    disconnectedKeyboards.removeRange (0, disconnectedKeyboards.size() - maxDisconnectedKeyboards);

    connections = std::move (merged);
    deviceChoice = choice;
    recorded = true;
}

bool JackConnectionRecord::switchToChoice (const juce::String& choice)
{
    if (recorded && choice == deviceChoice)
        return true;

    juce::Array<Connection> midi, audio;

    for (const auto& c : connections)
        (isMidiPort (c.ourPort) ? midi : audio).add (c);

    juce::Array<Connection> returning;
    // Kept apart from the list itself, because a choice whose audio connections were all undone is
    // still known, with an empty list.
    auto known = false;

    for (int i = 0; i < otherChoices.size(); ++i)
    {
        if (otherChoices.getReference (i).name == choice)
        {
            returning = otherChoices.getReference (i).audioConnections;
            known = true;
            otherChoices.remove (i);
            break;
        }
    }

    // A record never filled has no choice to keep aside. Otherwise the choice being left goes to
    // the front, replacing any entry of the same name, so the trim drops the one left longest ago.
    if (recorded)
    {
        otherChoices.removeIf ([this] (const Choice& other) { return other.name == deviceChoice; });
        otherChoices.insert (0, { deviceChoice, audio });
        otherChoices.removeRange (maxOtherChoices, otherChoices.size());
    }

    connections = midi;
    connections.addArray (returning);
    deviceChoice = choice;
    // Set even when the choice was unknown: the first call for it returns false, and a repeated
    // call returns true at the top.
    recorded = true;
    return known;
}

// Leaves the record untouched, so connections with a missing port wait for a later call. Those
// already made are returned too.
juce::Array<JackConnectionRecord::Connection> JackConnectionRecord::getConnectionsToRestore (const PortExists& ourPortExists,
                                                                                             const PortExists& otherPortExists) const
{
    juce::Array<Connection> result;

    for (const auto& c : connections)
        if (ourPortExists (c.ourPort) && otherPortExists (c.otherPort))
            result.add (c);

    return result;
}

// The current choice's connections sit directly under the root, MIDI included; each other choice
// nests its own. The recorded flag is not written, as fromXml sets it for any element with the
// right tag.
std::unique_ptr<juce::XmlElement> JackConnectionRecord::toXml() const
{
    auto xml = std::make_unique<juce::XmlElement> (xmlTag);
    xml->setAttribute ("deviceChoice", deviceChoice);

    const auto addConnections = [] (juce::XmlElement& parent, const juce::Array<Connection>& list) {
        for (const auto& c : list)
        {
            auto* e = parent.createNewChildElement ("CONNECTION");
            e->setAttribute ("port", c.ourPort);
            e->setAttribute ("to", c.otherPort);
        }
    };

    addConnections (*xml, connections);

    for (const auto& keyboard : disconnectedKeyboards)
        xml->createNewChildElement ("DISCONNECTEDKEYBOARD")->setAttribute ("name", keyboard);

    for (const auto& other : otherChoices)
    {
        auto* e = xml->createNewChildElement ("CHOICE");
        e->setAttribute ("deviceChoice", other.name);
        addConnections (*e, other.audioConnections);
    }

    return xml;
}

JackConnectionRecord JackConnectionRecord::fromXml (const juce::XmlElement* xml)
{
    JackConnectionRecord record;

    if (xml == nullptr || ! xml->hasTagName (xmlTag))
        return record;

    record.recorded = true;
    record.deviceChoice = xml->getStringAttribute ("deviceChoice");

    const auto readConnections = [] (const juce::XmlElement& parent, juce::Array<Connection>& list, bool audioOnly) {
        for (auto* e : parent.getChildWithTagNameIterator ("CONNECTION"))
        {
            const Connection c { e->getStringAttribute ("port"), e->getStringAttribute ("to") };

            // A full JACK port name has the form "client:port", so an entry without a colon is
            // dropped, as are duplicates.
            if (c.ourPort.isNotEmpty() && c.otherPort.containsChar (':') && ! (audioOnly && isMidiPort (c.ourPort)))
                list.addIfNotAlreadyThere (c);
        }
    };

    readConnections (*xml, record.connections, false);

    for (auto* e : xml->getChildWithTagNameIterator ("DISCONNECTEDKEYBOARD"))
        if (const auto keyboard = e->getStringAttribute ("name"); keyboard.containsChar (':') && record.disconnectedKeyboards.size() < maxDisconnectedKeyboards)
            record.disconnectedKeyboards.addIfNotAlreadyThere (keyboard);

    for (auto* e : xml->getChildWithTagNameIterator ("CHOICE"))
    {
        // MIDI connections belong to the record, whatever the choice: one kept with a choice too
        // would come back beside itself when the record moves to that choice.
        Choice other { e->getStringAttribute ("deviceChoice"), {} };
        readConnections (*e, other.audioConnections, true);

        // The current choice's audio connections already live in the main list, so an entry for it
        // is skipped. Of entries sharing a name the first wins, and reading in order keeps the
        // latest 8.
        if (other.name != record.deviceChoice && record.otherChoices.size() < maxOtherChoices
            && ! std::any_of (record.otherChoices.begin(), record.otherChoices.end(), [&] (const Choice& c) { return c.name == other.name; }))
            record.otherChoices.add (other);
    }

    return record;
}
} // namespace quillotron
