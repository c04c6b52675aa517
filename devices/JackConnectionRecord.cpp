// Merging the connections seen now into the record, and the record's XML form.

#include "JackConnectionRecord.h"

namespace quillotron
{
namespace
{
bool isMidiPort (const juce::String& ourPort)
{
    return ourPort.startsWith ("midi_");
}
} // namespace

void JackConnectionRecord::update (const juce::String& choice, const juce::Array<Connection>& current,
                                   const juce::Array<Connection>& seenBefore, const PortExists& ourPortExists,
                                   const PortExists& otherPortExists)
{
    juce::Array<Connection> merged;

    for (const auto& c : connections)
    {
        const auto undone = seenBefore.contains (c) && ourPortExists (c.ourPort) && otherPortExists (c.otherPort);

        if (! undone && ! current.contains (c))
            merged.add (c);
    }

    for (const auto& c : current)
        merged.addIfNotAlreadyThere (c);

    connections = std::move (merged);
    deviceChoice = choice;
    recorded = true;
}

void JackConnectionRecord::forgetAudioConnections()
{
    connections.removeIf ([] (const Connection& c) { return ! isMidiPort (c.ourPort); });
}

juce::Array<JackConnectionRecord::Connection> JackConnectionRecord::getConnectionsToRestore (const PortExists& ourPortExists,
                                                                                             const PortExists& otherPortExists) const
{
    juce::Array<Connection> result;

    for (const auto& c : connections)
        if (ourPortExists (c.ourPort) && otherPortExists (c.otherPort))
            result.add (c);

    return result;
}

std::unique_ptr<juce::XmlElement> JackConnectionRecord::toXml() const
{
    auto xml = std::make_unique<juce::XmlElement> (xmlTag);
    xml->setAttribute ("deviceChoice", deviceChoice);

    for (const auto& c : connections)
    {
        auto* e = xml->createNewChildElement ("CONNECTION");
        e->setAttribute ("port", c.ourPort);
        e->setAttribute ("to", c.otherPort);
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

    for (auto* e : xml->getChildWithTagNameIterator ("CONNECTION"))
    {
        const Connection c { e->getStringAttribute ("port"), e->getStringAttribute ("to") };

        if (c.ourPort.isNotEmpty() && c.otherPort.containsChar (':'))
            record.connections.addIfNotAlreadyThere (c);
    }

    return record;
}
} // namespace quillotron
