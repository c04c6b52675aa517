// The audio thread's side of keeping takes: each block's events, and with audio its samples, put
// into fixed-size queues for the take writer, with the frame they were handed to the instrument at.
#pragma once

#include "RecordFifo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace quillotron::takes
{
/** One block's events as the instrument was handed them. Its events follow in the queue, each as
    its offset in the block and its size (two bytes each, in the machine's order) and its bytes. */
struct HandedBlock
{
    std::int64_t frame = 0; // the running frame count of blocks: the block's first frame
    double sampleRate = 0.0;
    double bpm = 120.0; // the play-head's
    std::uint32_t bodyBytes = 0;
    std::uint16_t numEvents = 0;
    std::uint8_t numerator = 4, denominator = 4;
};

/** One event, as the take writer reads it out of its block. */
struct HandedEvent
{
    std::int64_t frame = 0; // the block's frame plus the event's offset
    double sampleRate = 0.0;
    double bpm = 120.0;
    std::uint16_t numBytes = 0;
    std::uint8_t numerator = 4, denominator = 4;
};

/** One block of the instrument's output; its channels follow in the queue, one after the other. */
struct HandedSamples
{
    std::int64_t frame = 0;
    double sampleRate = 0.0;
    std::int32_t numSamples = 0;
    std::int32_t numChannels = 0;
};

class TakeHandOver
{
public:
    /** Message thread. With samples, a second queue takes the instrument's output too. */
    explicit TakeHandOver (bool withSamples);

    //==============================================================================
    // Audio thread: never allocates, locks or calls the system. A block's events go first, before
    // the instrument writes its own MIDI into the same buffer; its samples after it has played.

    /** The events about to be handed to the instrument, at the frames of this block. */
    void blockEventsFromAudioThread (const juce::MidiBuffer& midi, int numSamples, juce::AudioPlayHead* playHead, double sampleRate) noexcept;

    /** What the instrument played in the block; then the block's frames are counted. */
    void blockSamplesFromAudioThread (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept;
    /** The holder plays in single precision; a double block is counted, its samples not kept. */
    void blockSamplesFromAudioThread (const juce::AudioBuffer<double>& buffer, double sampleRate) noexcept;

    //==============================================================================
    // Take writer thread.

    /** Every event and block before this frame is in the queues (or was dropped). */
    std::int64_t getFramesHandedOver() const noexcept { return framesHandedOver.load (std::memory_order_acquire); }

    /** What the queues could not take since the last ask. */
    std::uint32_t takeDroppedEvents() noexcept { return droppedEvents.exchange (0); }
    std::uint32_t takeDroppedBlocks() noexcept { return droppedBlocks.exchange (0); }

    /** After the keeping stopped, the audio thread puts nothing more. Any thread. */
    void stop() noexcept { keeping.store (false, std::memory_order_relaxed); }

    const bool keepsSamples;
    RecordFifo events;
    RecordFifo samples;

private:
    std::int64_t blockStart = 0; // audio thread
    std::atomic<std::int64_t> framesHandedOver { 0 };
    std::atomic<std::uint32_t> droppedEvents { 0 }, droppedBlocks { 0 };
    std::atomic<bool> keeping { true };

    void countBlock (int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE (TakeHandOver)
};
} // namespace quillotron::takes
