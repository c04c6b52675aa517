// The stored JACK connection record: the text the settings hold under jackConnections, read as the
// JACK wiring reads it, then used as a device's opening uses it and stored again.

#include <JackConnectionRecord.h>
#include <StoredKeys.h>
#include <StoredSettingValues.h>

#include <cstdlib>
#include <cstring>

namespace
{
using quillotron::JackConnectionRecord;
using Connection = JackConnectionRecord::Connection;

// The input decides which ports exist, by their names, so that both ways are explored.
bool portExists (const juce::String& port)
{
    return (port.hashCode() & 1) == 0;
}

void require (bool condition)
{
    if (! condition)
        std::abort();
}

JackConnectionRecord readStored (const juce::PropertySet& settings)
{
    return JackConnectionRecord::fromXml (quillotron::readStoredXml (settings, quillotron::storedKeys::jackConnections).get());
}

juce::StringArray describe (const juce::Array<Connection>& connections)
{
    juce::StringArray result;

    for (const auto& c : connections)
        result.add (c.ourPort + ">" + c.otherPort);

    return result;
}

juce::StringArray sorted (juce::StringArray list)
{
    list.sort (false);
    return list;
}

// What the restore relies on: JACK is given "client:port" names, and each connection once.
void checkConnections (const JackConnectionRecord& record)
{
    const auto& connections = record.getConnections();

    for (int i = 0; i < connections.size(); ++i)
    {
        require (connections[i].ourPort.isNotEmpty() && connections[i].otherPort.containsChar (':'));
        require (connections.indexOf (connections[i]) == i);
    }

    const auto toRestore = record.getConnectionsToRestore (portExists, portExists);

    for (const auto& c : toRestore)
        require (connections.contains (c) && portExists (c.ourPort) && portExists (c.otherPort));
}

// What the application stores, the next start reads back as it was. It stores a record only once
// it has recorded the connections, so never the empty one of a first start.
void checkStoredAndReadBack (const JackConnectionRecord& record)
{
    if (record.isEmpty())
        return;

    juce::PropertySet settings;
    settings.setValue (quillotron::storedKeys::jackConnections, record.toXml().get());
    require (readStored (settings) == record);
}

// A device opens on a choice: the record moves to it, what can be made is restored, and what is
// connected then is recorded.
void open (JackConnectionRecord& record, const juce::String& choice)
{
    if (record.isEmpty() || record.getDeviceChoice() != choice)
        record.switchToChoice (choice);

    require (record.getDeviceChoice() == choice && ! record.isEmpty());
    checkConnections (record);

    const auto made = record.getConnectionsToRestore (portExists, portExists);
    record.update (choice, made, {}, portExists, portExists);
    checkConnections (record);
    checkStoredAndReadBack (record);
}

juce::StringArray storedChoices (const JackConnectionRecord& record)
{
    juce::StringArray choices { record.getDeviceChoice(), "system" };

    if (const auto xml = record.toXml())
        for (auto* e : xml->getChildWithTagNameIterator ("CHOICE"))
            choices.addIfNotAlreadyThere (e->getStringAttribute ("deviceChoice"));

    return choices;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A settings value is text from a file that has been checked as UTF-8, and it holds no null.
    const auto* text = reinterpret_cast<const char*> (data);
    const auto length = ::strnlen (text, size);

    if (! juce::CharPointer_UTF8::isValidString (text, (int) length))
        return 0;

    juce::PropertySet settings;
    settings.setValue (quillotron::storedKeys::jackConnections, juce::String::fromUTF8 (text, (int) length));

    auto record = readStored (settings);
    checkConnections (record);
    checkStoredAndReadBack (record);

    // Each choice the record knows of, and one it does not: a start on a stand-in device.
    for (const auto& choice : storedChoices (record))
    {
        auto onChoice = record;
        open (onChoice, choice);
    }

    // The musician's interface is missing at a start and comes back at the next: its connections
    // and the MIDI ones are all there again.
    if (! record.isEmpty())
    {
        const auto choice = record.getDeviceChoice();
        auto away = record;
        away.switchToChoice (choice + " stand-in");
        require (away.switchToChoice (choice));
        require (sorted (describe (away.getConnections())) == sorted (describe (record.getConnections())));
        checkStoredAndReadBack (away);
    }

    return 0;
}
