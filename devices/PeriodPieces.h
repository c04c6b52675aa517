// A period's MIDI handed over piece by piece, for a device that calls back a long period in pieces.
#pragma once

#include "DevicePeriod.h"

#include <cstddef>

namespace quillotron
{
/** Each event of a period belongs to the one piece that holds its frame, and is moved to that
    piece's frames when the piece begins. The events are borrowed from the device, rising by
    offset, and must stay valid for the period. The device's callback thread; nothing here
    allocates. */
class PeriodPieces
{
public:
    void beginPeriod (PeriodMidiEvent* eventsOfPeriod, int numEventsOfPeriod, int length) noexcept
    {
        events = eventsOfPeriod;
        numEvents = numEventsOfPeriod;
        periodLength = length;
        pieceStart = firstEvent = endEvent = 0;
    }

    /** The pieces of a period begin in order, from its first frame on. */
    void beginPiece (int start, int length) noexcept
    {
        pieceStart = start;
        firstEvent = endEvent;

        while (endEvent < numEvents && events[static_cast<std::size_t> (endEvent)].offset < start + length)
            events[static_cast<std::size_t> (endEvent++)].offset -= start;
    }

    void endPeriod() noexcept { beginPeriod (nullptr, 0, 0); }

    int getNumEvents() const noexcept { return endEvent - firstEvent; }
    const PeriodMidiEvent& getEvent (int index) const noexcept { return events[static_cast<std::size_t> (firstEvent + index)]; }
    int getPieceStart() const noexcept { return pieceStart; }
    int getPeriodLength() const noexcept { return periodLength; }

private:
    PeriodMidiEvent* events = nullptr;
    int numEvents = 0, periodLength = 0;
    int pieceStart = 0, firstEvent = 0, endEvent = 0;
};
} // namespace quillotron
