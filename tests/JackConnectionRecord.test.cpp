// The record of the musician's JACK connections: what it keeps when ports come and go, what it
// restores, and its stored form.

#include <JackConnectionRecord.h>

#include <gtest/gtest.h>

using quillotron::JackConnectionRecord;
using Connection = JackConnectionRecord::Connection;

namespace
{
// The lambda keeps its own copy of the names, so the predicate outlives the temporary list it was
// made from. An empty list gives a predicate that finds no port.
JackConnectionRecord::PortExists existingOf (juce::StringArray names)
{
    return [names] (const juce::String& port) { return names.contains (port); };
}

juce::Array<Connection> connections (const std::vector<Connection>& list)
{
    juce::Array<Connection> result;
    for (const auto& c : list)
        result.add (c);
    return result;
}

// Each connection becomes "ours>other", which reads well in a failed check. StringArray compares
// in order, so the order of the connections counts unless a test sorts them.
juce::StringArray describe (const juce::Array<Connection>& connections)
{
    juce::StringArray result;
    for (const auto& c : connections)
        result.add (c.ourPort + ">" + c.otherPort);
    return result;
}
} // namespace

TEST (JackConnectionRecord, KeepsWhatIsMissingForItsReturnAndForgetsWhatTheMusicianUndid)
{
    // `recorded` is what the record holds beforehand, `seen` the connections that were there at
    // the previous look and `current` those there now. `expected` must be written in sorted order,
    // because the result is sorted before it is compared.
    struct Case
    {
        const char* name;
        std::vector<Connection> recorded, seen, current;
        juce::StringArray ourPorts, otherPorts;
        juce::StringArray expected;
    };

    // There is no "midi_out" here, which is what makes our port missing in the fourth case.
    const auto ours = juce::StringArray { "out_1", "out_2", "midi_in" };
    const auto all = juce::StringArray { "system:playback_1", "system:playback_2", "keys:out", "rec:in_1" };
    const Connection keys { "midi_in", "keys:out" }, rec { "out_1", "rec:in_1" };

    // A recorded connection that is no longer current goes only if it was seen before and both its
    // ports still exist. The second and fifth cases differ in just this: `rec` was seen and is
    // dropped, `keys` was not seen and stays. In the last case "keys:out" is absent, so `keys`
    // stays, while the out_1 connection, both recorded and current, is listed once.
    const std::vector<Case> cases {
        { "a connection made is recorded", {}, {}, { rec }, ours, all, { "out_1>rec:in_1" } },
        { "one undone goes", { rec }, { rec }, {}, ours, all, {} },
        { "one whose other port went stays", { keys }, { keys }, {}, ours, { "system:playback_1" }, { "midi_in>keys:out" } },
        { "one whose port of ours is missing stays", { { "midi_out", "synth:in" } }, {}, {}, ours, { "synth:in" }, { "midi_out>synth:in" } },
        // The keyboard's port is there before its connection is restored.
        { "one not yet made since its port appeared stays", { keys }, {}, {}, ours, all, { "midi_in>keys:out" } },
        { "kept and current merge without repeats",
          { keys, { "out_1", "system:playback_1" } },
          { { "out_1", "system:playback_1" } },
          { { "out_1", "system:playback_1" }, { "out_2", "system:playback_2" } },
          ours,
          { "system:playback_1", "system:playback_2" },
          { "midi_in>keys:out", "out_1>system:playback_1", "out_2>system:playback_2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Building the record from XML puts `recorded` in place without a first call to update,
        // the method under test.
        auto xml = std::make_unique<juce::XmlElement> (JackConnectionRecord::xmlTag);
        for (const auto& r : c.recorded)
        {
            auto* e = xml->createNewChildElement ("CONNECTION");
            e->setAttribute ("port", r.ourPort);
            e->setAttribute ("to", r.otherPort);
        }

        auto record = JackConnectionRecord::fromXml (xml.get());
        // The current connections come before the seen ones here, the reverse of their order in
        // Case. Both have the same type, so the compiler would not notice a swap.
        record.update ("system", connections (c.current), connections (c.seen), existingOf (c.ourPorts), existingOf (c.otherPorts));

        auto got = describe (record.getConnections());
        got.sort (false);
        EXPECT_EQ (got, c.expected);
        // The XML above names no device choice, so this one can only come from update.
        EXPECT_EQ (record.getDeviceChoice(), "system");
    }
}

TEST (JackConnectionRecord, RestoresOnlyWhatCanBeMadeNow)
{
    JackConnectionRecord record;
    record.update ("system", connections ({ { "out_1", "system:playback_1" }, { "midi_in", "keys:out" }, { "in_1", "mic:out" } }), {},
                   existingOf ({ "out_1", "midi_in", "in_1" }), existingOf ({ "system:playback_1", "keys:out", "mic:out" }));

    // The keyboard is unplugged and the instrument has no inputs this time.
    const auto restorable = record.getConnectionsToRestore (existingOf ({ "out_1", "midi_in" }), existingOf ({ "system:playback_1", "mic:out" }));
    // Of the three, midi_in fails because the other port is missing and in_1 because ours is. Both
    // ends must exist.
    EXPECT_EQ (describe (restorable), juce::StringArray { "out_1>system:playback_1" });
}

// The musician's interface missing at a start, JUCE plays on a stand-in: the stand-in's connections
// are its own, and the interface's come back with it, also after the record has been stored.
TEST (JackConnectionRecord, EachDeviceChoiceKeepsItsOwnAudioConnectionsAndMidiStaysAcrossThem)
{
    // One predicate serves for both sides, so it lists our ports and the others' together.
    const auto everything = existingOf ({ "out_1", "out_2", "midi_in", "iface:in_1", "iface:in_3", "system:playback_1", "keys:out" });
    JackConnectionRecord record;
    EXPECT_FALSE (record.switchToChoice ("iface"));
    record.update ("iface", connections ({ { "out_1", "iface:in_3" }, { "midi_in", "keys:out" } }), {}, everything, everything);

    // A start on the stand-in: nothing of its own yet, the keyboard kept.
    EXPECT_FALSE (record.switchToChoice ("system"));
    // The result was false although the keyboard's connection is kept: it tells whether the choice
    // has audio connections of its own. The one to iface:in_3 is out of sight but not lost, as the
    // switch back shows.
    EXPECT_EQ (describe (record.getConnections()), juce::StringArray { "midi_in>keys:out" });
    record.update ("system", connections ({ { "out_1", "system:playback_1" }, { "midi_in", "keys:out" } }), {}, everything, everything);

    // Stored and read back between the runs.
    auto stored = JackConnectionRecord::fromXml (juce::parseXML (record.toXml()->toString()).get());
    EXPECT_TRUE (stored == record);

    EXPECT_TRUE (stored.switchToChoice ("iface"));
    // Nothing is sorted here, so this also fixes the order: MIDI comes before audio, although
    // update was given the audio connection first.
    EXPECT_EQ (describe (stored.getConnections()), (juce::StringArray { "midi_in>keys:out", "out_1>iface:in_3" }));

    EXPECT_TRUE (stored.switchToChoice ("system"));
    EXPECT_EQ (describe (stored.getConnections()), (juce::StringArray { "midi_in>keys:out", "out_1>system:playback_1" }));
}

TEST (JackConnectionRecord, ReadsBackWhatItStoresAndNothingFromWhatIsNotARecord)
{
    JackConnectionRecord record;
    EXPECT_TRUE (record.isEmpty());

    // The choice and the port name hold characters that XML must escape. Both predicates deny
    // every port, yet current connections are recorded all the same.
    record.update ("system <- 11", connections ({ { "out_1", "system:playback_1" }, { "midi_in", "a2j:Keys [20] (capture): \"x\" & <y>" } }), {},
                   existingOf ({}), existingOf ({}));

    const auto xml = record.toXml();
    // The parsed element is gone at the end of this statement, so the record must hold copies of
    // what it read.
    const auto back = JackConnectionRecord::fromXml (juce::parseXML (xml->toString()).get());
    EXPECT_FALSE (back.isEmpty());
    EXPECT_EQ (back.getDeviceChoice(), "system <- 11");
    EXPECT_EQ (describe (back.getConnections()), describe (record.getConnections()));

    // An empty record is still a record: the musician disconnected everything.
    const auto none = JackConnectionRecord::fromXml (JackConnectionRecord().toXml().get());
    // A record made by default is empty, as checked at the start, but the same record stored and
    // read back is not. That difference separates "nothing stored yet" from "stored with no
    // connections".
    EXPECT_FALSE (none.isEmpty());
    EXPECT_TRUE (none.getConnections().isEmpty());

    // The first has the wrong tag. The second has the right one, but one entry has an empty port
    // and the other a target that is not in JACK's "client:port" form, so both entries are
    // skipped.
    const std::vector<const char*> notRecords {
        "<OTHER/>",
        "<JACKCONNECTIONS><CONNECTION port=\"\" to=\"system:playback_1\"/><CONNECTION port=\"out_1\" to=\"no colon\"/></JACKCONNECTIONS>",
    };

    // parseXML returns null for text it cannot parse, so null has to read as no record.
    EXPECT_TRUE (JackConnectionRecord::fromXml (nullptr).isEmpty());
    EXPECT_TRUE (JackConnectionRecord::fromXml (juce::parseXML (notRecords[0]).get()).isEmpty());
    EXPECT_TRUE (JackConnectionRecord::fromXml (juce::parseXML (notRecords[1]).get()).getConnections().isEmpty());
}

// A keyboard is known again however the bridge numbers it this time; a name without such a number
// is its own.
TEST (JackConnectionRecord, AKeyboardIsKnownAgainAcrossTheNumbersABridgeWritesIntoItsName)
{
    struct Case
    {
        juce::String port;
        juce::StringArray aliases;
        juce::String keyboard;
    };

    const std::vector<Case> cases {
        // a2jmidid: the ALSA client number, in brackets, changes with the plug order.
        { "a2j:Keystation 49 [24] (capture): Keystation 49 MIDI 1", {}, "a2j:Keystation 49 (capture): Keystation 49 MIDI 1" },
        { "a2j:Keystation 49 [128] (capture): Keystation 49 MIDI 1", {}, "a2j:Keystation 49 (capture): Keystation 49 MIDI 1" },
        { "a2j:Keystation 49 [24] (capture): Keystation 49 MIDI 2", {}, "a2j:Keystation 49 (capture): Keystation 49 MIDI 2" },
        { "a2j:Synth [x] [20] (capture): Synth [2]", {}, "a2j:Synth [x] (capture): Synth [2]" },
        // PipeWire's bridge: the client name, or the card's long name with the USB socket in it.
        { "Midi-Bridge:Keystation 49:(capture_0) Keystation 49 MIDI 1", { "alsa:seq:default:client_24:capture_0" }, "Midi-Bridge:Keystation 49:(capture_0) Keystation 49 MIDI 1" },
        { "Midi-Bridge:Keystation 49 at usb-0000:00:14.0-2, full speed:(capture_0) Keystation 49 MIDI 1", {}, "Midi-Bridge:Keystation 49:(capture_0) Keystation 49 MIDI 1" },
        { "Midi-Bridge:Keystation 49 at usb-0000:00:14.0-3, full speed:(capture_0) Keystation 49 MIDI 1", {}, "Midi-Bridge:Keystation 49:(capture_0) Keystation 49 MIDI 1" },
        // JACK 2's ALSA driver: numbered as found, known by the alias that names the device.
        { "system:midi_capture_3", { "alsa_pcm:Keystation-49/midi_capture_1", "Keystation-49:midi/capture_1" }, "alsa_pcm:Keystation-49/midi_capture_1" },
        { "system:midi_capture_1", {}, "system:midi_capture_1" },
        { "keys:out", {}, "keys:out" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (JackConnectionRecord::keyboardOfPort (c.port, c.aliases), c.keyboard) << c.port;
}

// The musician disconnects a keyboard from our MIDI input: it stays disconnected, stored, until they
// connect it again; a keyboard unplugged while connected, or any other port undone, is no such choice.
TEST (JackConnectionRecord, AKeyboardTheMusicianDisconnectedIsKeptUntilTheyConnectItAgain)
{
    const auto ours = existingOf ({ "out_1", "midi_in" });
    const auto keyboardOf = [] (const juce::String& port) {
        return port.startsWith ("a2j:") || port.startsWith ("keys") ? JackConnectionRecord::keyboardOfPort (port) : juce::String();
    };
    const Connection k24 { "midi_in", "a2j:Keys [24] (capture): Keys MIDI 1" }, k28 { "midi_in", "a2j:Keys [28] (capture): Keys MIDI 1" };
    const Connection other { "midi_in", "seq:out" }, audio { "out_1", "keys:in" }, pads { "midi_in", "keys2:out" };
    const auto all = existingOf ({ k24.otherPort, k28.otherPort, other.otherPort, audio.otherPort, pads.otherPort });

    JackConnectionRecord record;
    record.update ("system", connections ({ k24, other, audio, pads }), {}, ours, all, keyboardOf);

    // Unplugged while connected: its port is gone, no choice of the musician's.
    record.update ("system", connections ({ other, audio, pads }), connections ({ k24, other, audio, pads }), ours,
                   existingOf ({ other.otherPort, audio.otherPort, pads.otherPort }), keyboardOf);
    EXPECT_TRUE (record.getDisconnectedKeyboards().isEmpty());

    // Back under another number, then disconnected by the musician, with a sequencer and an audio
    // connection undone at the same time.
    record.update ("system", connections ({ k28, other, audio, pads }), connections ({ other, audio, pads }), ours, all, keyboardOf);
    record.update ("system", connections ({ pads }), connections ({ k28, other, audio, pads }), ours, all, keyboardOf);
    EXPECT_EQ (record.getDisconnectedKeyboards(), juce::StringArray { "a2j:Keys (capture): Keys MIDI 1" });
    EXPECT_TRUE (record.isKeyboardDisconnected (JackConnectionRecord::keyboardOfPort (k24.otherPort)));
    EXPECT_FALSE (record.isKeyboardDisconnected ("keys2:out"));

    const auto stored = JackConnectionRecord::fromXml (juce::parseXML (record.toXml()->toString()).get());
    EXPECT_TRUE (stored == record);
    EXPECT_TRUE (stored.isKeyboardDisconnected ("a2j:Keys (capture): Keys MIDI 1"));

    // Connected again by the musician, under any number.
    auto again = stored;
    again.update ("system", connections ({ k24, pads }), connections ({ pads }), ours, all, keyboardOf);
    EXPECT_TRUE (again.getDisconnectedKeyboards().isEmpty());
}
