// A ring of messages written by the MIDI input threads and read by the audio thread.

#include "MidiInputQueue.h"

void MidiInputQueue::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> lock (writers);

    if (! taking)
    {
        arrivedWhileStopped.fetch_add (1);
        return;
    }

    const auto w = written.load (std::memory_order_relaxed);
    const auto* data = message.getRawData();
    const auto size = message.getRawDataSize();

    // Only a message that lets up something a taken one put down may use the reserved places.
    // There are as many of those as things that can be down at once, and nothing goes down while
    // the others are full, so they never run out.
    const auto room = static_cast<std::uint32_t> (queuedHeld.letsUpSomethingHeld (data, size) ? capacity : capacity - reserved);

    if (w - released.load (std::memory_order_acquire) >= room)
    {
        dropped.fetch_add (1);
        return;
    }

    queuedHeld.follow (data, size);

    // The copy, and the release of what the slot held before, happen here, off the audio thread.
    auto& slot = slots[static_cast<size_t> (w % capacity)];
    slot = message;
    slot.setTimeStamp (now());
    written.store (w + 1, std::memory_order_release);
}

double MidiInputQueue::monotonicSeconds() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

void MidiInputQueue::startTaking()
{
    const std::lock_guard<std::mutex> lock (writers);
    const auto w = written.load (std::memory_order_relaxed);

    // What was handed out before the stop has been played; what came after never will be. The
    // device's start lets up everything the instrument was left holding, so nothing taken before
    // is down any more.
    arrivedWhileStopped.fetch_add (static_cast<int> (w - readingEnd));
    readingStart = readingEnd = w;
    released.store (w, std::memory_order_release);
    queuedHeld.clear();
    taking = true;
}

void MidiInputQueue::stopTaking()
{
    const std::lock_guard<std::mutex> lock (writers);
    taking = false;
}

int MidiInputQueue::beginReading() noexcept
{
    released.store (readingEnd, std::memory_order_release);
    readingStart = readingEnd;
    readingEnd = written.load (std::memory_order_acquire);
    return static_cast<int> (readingEnd - readingStart);
}
