// A ring of messages written by the MIDI input threads and read by the audio thread.

#include "MidiInputQueue.h"

void MidiInputQueue::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> lock (writers);
    const auto w = written.load (std::memory_order_relaxed);

    if (w - released.load (std::memory_order_acquire) >= static_cast<std::uint32_t> (capacity))
    {
        dropped.fetch_add (1);
        return;
    }

    // The copy, and the release of what the slot held before, happen here, off the audio thread.
    slots[static_cast<size_t> (w % capacity)] = message;
    written.store (w + 1, std::memory_order_release);
}

int MidiInputQueue::beginReading() noexcept
{
    released.store (readingEnd, std::memory_order_release);
    readingStart = readingEnd;
    readingEnd = written.load (std::memory_order_acquire);
    return static_cast<int> (readingEnd - readingStart);
}
