// Merging the connections seen now into the record, and the record's XML form.

#include "JackConnectionRecord.h"

#include <algorithm>

namespace quillotron
{
namespace
{
// The short name's prefix alone decides: "midi_in" is MIDI, "out_1" is audio. Whatever is not MIDI
// moves aside with its device choice.
bool isMidiPort (const juce::String& ourPort)
{
    return ourPort.startsWith ("midi_");
}
} // namespace

// Builds the new list in two passes: first the recorded connections that are not made now but were
// not undone either, then all the current ones.
void JackConnectionRecord::update (const juce::String& choice, const juce::Array<Connection>& current,
                                   const juce::Array<Connection>& seenBefore, const PortExists& ourPortExists,
                                   const PortExists& otherPortExists)
{
    juce::Array<Connection> merged;

    for (const auto& c : connections)
    {
        // Suppose "out_1" to "system:playback_1" was seen before and is missing from `current`.
        // With both ports there it is dropped; if "system:playback_1" has vanished, it stays for
        // when the port returns.
        const auto undone = seenBefore.contains (c) && ourPortExists (c.ourPort) && otherPortExists (c.otherPort);

        if (! undone && ! current.contains (c))
            merged.add (c);
    }

    // What is connected now goes in whatever the first pass decided. A connection both recorded
    // and current was skipped there, so it lands here once, behind the ones that were kept.
    for (const auto& c : current)
        merged.addIfNotAlreadyThere (c);

    connections = std::move (merged);
    // Only the label changes here; nothing goes to `otherChoices`. When the choice is a new one,
    // switchToChoice() has to come first, or the old choice's audio connections are carried on
    // under the new name.
    deviceChoice = choice;
    recorded = true;
}

bool JackConnectionRecord::switchToChoice (const juce::String& choice)
{
    // The `recorded` test matters for a fresh record, whose choice is an empty string: it must go
    // on and become recorded even if the names happen to match.
    if (recorded && choice == deviceChoice)
        return true;

    juce::Array<Connection> midi, audio;

    for (const auto& c : connections)
        (isMidiPort (c.ourPort) ? midi : audio).add (c);

    juce::Array<Connection> returning;
    auto known = false;

    for (int i = 0; i < otherChoices.size(); ++i)
    {
        if (otherChoices.getReference (i).name == choice)
        {
            returning = otherChoices.getReference (i).audioConnections;
            known = true;
            // The entry leaves the list because its connections become the current ones. The loop
            // has to stop here, as removing shifts the indices.
            otherChoices.remove (i);
            break;
        }
    }

    // A record that was still empty has no choice to leave, so nothing is put aside for it.
    if (recorded)
    {
        otherChoices.removeIf ([this] (const Choice& other) { return other.name == deviceChoice; });
        otherChoices.insert (0, { deviceChoice, audio });
        // The newest entry is at the front, so the cut takes the oldest: with 8 kept, the
        // insertion makes 9 and the last goes. With 8 or fewer nothing is removed.
        otherChoices.removeRange (maxOtherChoices, otherChoices.size());
    }

    // For a choice not met before, `returning` is empty, so only the MIDI connections remain, and
    // the false result tells the caller so.
    connections = midi;
    connections.addArray (returning);
    deviceChoice = choice;
    recorded = true;
    return known;
}

juce::Array<JackConnectionRecord::Connection> JackConnectionRecord::getConnectionsToRestore (const PortExists& ourPortExists,
                                                                                             const PortExists& otherPortExists) const
{
    juce::Array<Connection> result;

    // Connections with a missing port are left out of the result only; the record keeps them.
    for (const auto& c : connections)
        if (ourPortExists (c.ourPort) && otherPortExists (c.otherPort))
            result.add (c);

    return result;
}

// Connections directly under the root belong to the choice in use, those inside a CHOICE element
// to one put aside. The CHOICE elements keep the list's order, latest first, which fromXml()
// relies on.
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

    // The tag is enough to count as recorded, even without a single connection in it, so isEmpty()
    // is false from here on.
    record.recorded = true;
    record.deviceChoice = xml->getStringAttribute ("deviceChoice");

    const auto readConnections = [] (const juce::XmlElement& parent, juce::Array<Connection>& list, bool audioOnly) {
        for (auto* e : parent.getChildWithTagNameIterator ("CONNECTION"))
        {
            const Connection c { e->getStringAttribute ("port"), e->getStringAttribute ("to") };

            // Another client's port needs its full name: "system:playback_1" is taken,
            // "playback_1" is skipped. Repeated entries go in once.
            if (c.ourPort.isNotEmpty() && c.otherPort.containsChar (':') && ! (audioOnly && isMidiPort (c.ourPort)))
                list.addIfNotAlreadyThere (c);
        }
    };

    readConnections (*xml, record.connections, false);

    for (auto* e : xml->getChildWithTagNameIterator ("CHOICE"))
    {
        // MIDI connections belong to the record, whatever the choice: one kept with a choice too
        // would come back beside itself when the record moves to that choice.
        Choice other { e->getStringAttribute ("deviceChoice"), {} };
        readConnections (*e, other.audioConnections, true);

        // Keeps the rules of switchToChoice() for stored data too: the choice in use is not also
        // among the others, each name occurs once, and there are at most 8. Of two entries with
        // one name the first wins, which is the later used.
        if (other.name != record.deviceChoice && record.otherChoices.size() < maxOtherChoices
            && ! std::any_of (record.otherChoices.begin(), record.otherChoices.end(), [&] (const Choice& c) { return c.name == other.name; }))
            record.otherChoices.add (other);
    }

    return record;
}
} // namespace quillotron
