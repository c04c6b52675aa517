// MIDI from the input devices on its way to the audio thread, kept as the messages themselves.
#pragma once

#include "HeldNotes.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

/** Takes the messages of every MIDI input on the threads they arrive on, where making a copy may
    allocate, so that the audio thread can hand each one on, SysEx included, without making one.
    Any number of input threads write; the audio thread alone reads. Only what arrives while the
    device runs is taken: a device that stops for a while (a server gone, another device chosen)
    does not find a minute of a keyboard's messages waiting to play at once when it starts again. */
class MidiInputQueue final : public juce::MidiInputCallback
{
public:
    /** Messages that can wait at once. The last `reserved` places take only messages that let up a
        note or pedal whose going down is in the queue, so that a full queue never leaves a note
        hanging. */
    static constexpr int capacity = 4096;
    static constexpr int reserved = quillotron::HeldNotes::maxHeld;
    static_assert (reserved < capacity && (capacity & (capacity - 1)) == 0);

    /** MIDI input threads. A message that finds no room is dropped whole and counted, and so is
        one that arrives while the device is stopped (apart). The message is stamped with now(),
        whatever its own time stamp says. */
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override;

    //==============================================================================
    // Any thread.
    /** The one clock every message is stamped with as it arrives, and aged by: seconds, monotonic,
        high resolution. A message's own stamp is not used: JUCE's ALSA input stamps with a 32-bit
        millisecond counter, which wraps after 49.7 days of uptime, and stamps a SysEx with the
        time of its first byte, which a long dump from a DIN port sent a second or more before
        its last. */
    using Clock = double (*)() noexcept;
    double now() const noexcept { return clock.load (std::memory_order_relaxed)(); }
    static double monotonicSeconds() noexcept;

    /** Tests set the time; nullptr puts the monotonic clock back. */
    void setClockForTesting (Clock testClock) noexcept { clock = testClock != nullptr ? testClock : &monotonicSeconds; }

    //==============================================================================
    // The device's start and stop notifications, during which no block runs.
    /** Drops what is waiting, which came while no block ran, and takes what arrives from now on. */
    void startTaking();
    /** Drops what arrives from now on, until the next start. */
    void stopTaking();

    //==============================================================================
    // Audio thread.
    /** Frees the messages of the previous reading and returns how many have arrived since, oldest
        first. They stay valid, and may be changed, until the next call. */
    int beginReading() noexcept;
    juce::MidiMessage& getMessage (int index) noexcept { return slots[static_cast<size_t> ((readingStart + static_cast<std::uint32_t> (index)) % capacity)]; }

    //==============================================================================
    // Any thread.
    /** Messages dropped because the queue was full. */
    int getNumDropped() const noexcept { return dropped.load(); }
    /** Messages dropped because they came while the device was stopped, or too late for its last
        block. */
    int getNumArrivedWhileStopped() const noexcept { return arrivedWhileStopped.load(); }

private:
    std::array<juce::MidiMessage, capacity> slots;
    std::atomic<std::uint32_t> written { 0 }, released { 0 };
    std::uint32_t readingStart = 0, readingEnd = 0; // audio thread, and the start notification

    // Between input threads and the start and stop notifications, never the audio thread; these
    // are only touched under it.
    std::mutex writers;
    bool taking = false;
    quillotron::HeldNotes queuedHeld; // what the messages taken so far leave down

    std::atomic<int> dropped { 0 }, arrivedWhileStopped { 0 };
    std::atomic<Clock> clock { &monotonicSeconds };

    static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
};
