// MIDI from the input devices on its way to the audio thread, kept as the messages themselves.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

/** Takes the messages of every MIDI input on the threads they arrive on, where making a copy may
    allocate, so that the audio thread can hand each one on, SysEx included, without making one.
    Any number of input threads write; the audio thread alone reads. */
class MidiInputQueue final : public juce::MidiInputCallback
{
public:
    static constexpr int capacity = 2048;

    /** MIDI input threads. A message that finds the queue full is dropped whole and counted. */
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override;

    //==============================================================================
    // Audio thread.
    /** Frees the messages of the previous reading and returns how many have arrived since, oldest
        first. They stay valid, and may be changed, until the next call. */
    int beginReading() noexcept;
    juce::MidiMessage& getMessage (int index) noexcept { return slots[static_cast<size_t> ((readingStart + static_cast<std::uint32_t> (index)) % capacity)]; }

    /** Messages dropped because the queue was full; any thread. */
    int getNumDropped() const noexcept { return dropped.load(); }

private:
    std::array<juce::MidiMessage, capacity> slots;
    std::atomic<std::uint32_t> written { 0 }, released { 0 };
    std::uint32_t readingStart = 0, readingEnd = 0; // audio thread only
    std::mutex writers;                             // between input threads, never the audio thread
    std::atomic<int> dropped { 0 };

    static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
};
