// Following which notes and pedals a stream of MIDI leaves down.

#include "HeldNotes.h"

namespace quillotron
{
namespace
{
// Decodes each message once into kind, channel and two data values, then sets or clears bits kept
// per channel for notes and pedals. The query sorts messages by the same tests as the update but
// changes nothing. It judges against the state before the message, so it has to be asked before
// the message is followed.
struct ChannelMessage
{
    int kind = 0, channel = 0, first = 0, second = 0;
};

bool read (const std::uint8_t* data, int size, ChannelMessage& m) noexcept
{
    // Two-byte messages (program change, channel pressure) and system messages stop here too; none
    // of them moves a note or pedal.
    if (size < 3 || data[0] < 0x80 || data[0] >= 0xf0)
        return false;

    // The masks keep the channel within 0 to 15 and the data within 0 to 127, so the array indexes
    // below stay in range. Bytes 93 46 40 give kind 0x90, channel 3, note 70, velocity 64.
    m = { data[0] & 0xf0, data[0] & 0x0f, data[1] & 0x7f, data[2] & 0x7f };
    return true;
}

bool isNoteOff (const ChannelMessage& m) noexcept
{
    return m.kind == 0x80 || (m.kind == 0x90 && m.second == 0);
}

bool isPedal (const ChannelMessage& m) noexcept
{
    return m.kind == 0xb0 && m.first >= HeldNotes::firstPedal && m.first < HeldNotes::firstPedal + HeldNotes::numPedals;
}

bool endsAllNotes (const ChannelMessage& m) noexcept
{
    return m.kind == 0xb0 && (m.first == 120 || m.first == 123);
}

bool resetsControllers (const ChannelMessage& m) noexcept
{
    return m.kind == 0xb0 && m.first == 121;
}
} // namespace

void HeldNotes::follow (const std::uint8_t* data, int size) noexcept
{
    ChannelMessage m;

    if (! read (data, size, m))
        return;

    // Channel 3, note 70 is bit 6 of word 7. For a controller the word is in range but goes
    // unused.
    auto& word = notes[static_cast<std::size_t> (m.channel * 2 + m.first / 64)];
    const auto bit = std::uint64_t { 1 } << (m.first % 64);
    auto& channelPedals = pedals[static_cast<std::size_t> (m.channel)];

    if (m.kind == 0x90 && m.second > 0)
        word |= bit;
    else if (isNoteOff (m))
        word &= ~bit;
    else if (isPedal (m))
        channelPedals = static_cast<std::uint8_t> (m.second >= 64 ? channelPedals | (1u << (m.first - firstPedal))
                                                                  : channelPedals & ~(1u << (m.first - firstPedal)));
    else if (endsAllNotes (m))
        notes[static_cast<std::size_t> (m.channel * 2)] = notes[static_cast<std::size_t> (m.channel * 2 + 1)] = 0;
    else if (resetsControllers (m))
        channelPedals = 0;
}

bool HeldNotes::letsUpSomethingHeld (const std::uint8_t* data, int size) const noexcept
{
    ChannelMessage m;

    if (! read (data, size, m))
        return false;

    if (isNoteOff (m))
        return isOn (m.channel, m.first);

    // A release of a pedal that is already up answers false, as does any value from 64 on.
    if (isPedal (m))
        return m.second < 64 && (pedals[static_cast<std::size_t> (m.channel)] & (1u << (m.first - firstPedal))) != 0;

    if (endsAllNotes (m))
        return anyNoteOn (m.channel);

    if (resetsControllers (m))
        return pedals[static_cast<std::size_t> (m.channel)] != 0;

    return false;
}

void HeldNotes::clear() noexcept
{
    notes = {};
    pedals = {};
}
} // namespace quillotron
