// What a device knows about a period beyond its samples: the MIDI that arrived in it at exact frame
// offsets, where MIDI leaving the program goes, and where the transport stands.
#pragma once

#include <cstdint>

namespace quillotron
{
/** One MIDI event of a period. Its bytes belong to the device and stay valid until the period's
    callback returns. */
struct PeriodMidiEvent
{
    const std::uint8_t* data = nullptr;
    int size = 0;
    int offset = 0; // frames from the start of the period
};

/** Where the transport stood at the first frame of a period. */
struct TransportSnapshot
{
    bool playing = false;
    std::int64_t frame = 0; // the transport's position, in samples

    // Valid only when a timebase master publishes them.
    bool hasBarsAndBeats = false;
    double beatsPerMinute = 120.0;
    int beatsPerBar = 4, beatType = 4;
    double quarterNotes = 0.0; // from the start of the song
    double quarterNotesAtBarStart = 0.0;
    int bar = 1; // counted from 1
};

/** Implemented by devices that hand their callback more than samples. The callback's thread finds
    the device's period here while the device is calling it back, and nowhere else. */
class DevicePeriod
{
public:
    virtual ~DevicePeriod() = default;

    //==============================================================================
    // The device's callback thread, during a callback only.
    /** The period's MIDI, rising by offset. */
    virtual int getNumMidiEvents() const noexcept = 0;
    virtual const PeriodMidiEvent& getMidiEvent (int index) const noexcept = 0;

    /** Sends an event out at the offset, which must not fall before the previous event's. Returns
        false when the device has no MIDI output, or no room left in this period: such an event is
        dropped whole and counted. */
    virtual bool writeMidiEvent (int offset, const std::uint8_t* data, int size) noexcept = 0;

    /** The transport at the start of the piece being called back. */
    virtual const TransportSnapshot& getTransport() const noexcept = 0;

    /** A device may call back a period longer than its callback was started with in pieces, one
        call each: where the piece being called back starts in its period, and how long the whole
        period is. The MIDI above is the piece's, at the piece's own frames. */
    virtual int getPieceStart() const noexcept = 0;
    virtual int getPeriodLength() const noexcept = 0;

    //==============================================================================
    /** Events dropped whole, in or out, since the device opened, because they did not fit. Any thread. */
    virtual int getNumDroppedMidiEvents() const noexcept = 0;
};
} // namespace quillotron
