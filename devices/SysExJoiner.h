// Joining a SysEx message that arrives in several MIDI events (a MIDI bridge hands long ones over
// in chunks: the first starts with F0, the last ends with F7) into the one message it is.
#pragma once

#include <array>
#include <cstdint>

namespace quillotron
{
/** Fixed storage, no allocation, no lock: the audio thread's, as the device that owns it. */
class SysExJoiner
{
public:
    /** The longest message joined; a longer one is dropped whole. */
    static constexpr int capacity = 65536;

    /** Call at the start of each period: the messages handed out in the previous one are released,
        and a message still being joined is kept. */
    void beginPeriod() noexcept;

    struct Event
    {
        const std::uint8_t* data = nullptr;
        int size = 0;    // 0: nothing to hand on yet
        int dropped = 0; // messages lost: too long, or cut short by another message
    };

    /** Takes one event as it arrived. A whole message, and any other event, comes back as it came; a
        chunk of a longer SysEx comes back empty, and its last chunk as the joined message, valid
        until the period ends. Real-time messages may arrive between the chunks and pass. */
    Event take (const std::uint8_t* data, int size) noexcept;

private:
    void append (const std::uint8_t* data, int size) noexcept;

    std::array<std::uint8_t, capacity> bytes {};
    int used = 0;       // joined messages handed out this period
    int joinStart = -1; // the message being joined, or -1
    int joinLength = 0;
    bool tooLong = false;
};
} // namespace quillotron
