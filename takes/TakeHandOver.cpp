// The audio thread's side of keeping takes. Everything here runs on the audio thread but the
// constructor.

#include "TakeHandOver.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillotron::takes
{
namespace
{
/** Room for about 5 s of a SysEx-heavy performance; a musician's playing is far less. */
constexpr int eventQueueBytes = 256 * 1024;
/** About 5 s of stereo at 48 kHz: the writer drains every 100 ms. */
constexpr int sampleQueueBytes = 2 * 1024 * 1024;

/** All but the clock, active sensing, start, stop and the rest of the real-time messages; an
    event of a size the record cannot say is not kept either. */
bool isKept (const juce::MidiMessageMetadata& event) noexcept
{
    return event.numBytes > 0 && event.numBytes <= 0xffff && event.data[0] < 0xf8;
}
} // namespace

TakeHandOver::TakeHandOver (bool withSamples)
    : keepsSamples (withSamples),
      events (eventQueueBytes),
      samples (withSamples ? sampleQueueBytes : 1)
{
}

void TakeHandOver::blockEventsFromAudioThread (const juce::MidiBuffer& midi, int numSamples, juce::AudioPlayHead* playHead, double sampleRate) noexcept
{
    juce::ignoreUnused (numSamples);

    if (midi.isEmpty() || ! keeping.load (std::memory_order_relaxed))
        return;

    // The whole block is one record: its frame, rate, tempo and metre once, then its events.
    HandedBlock header;
    header.frame = blockStart;
    header.sampleRate = sampleRate;
    int bodyBytes = 0, numEvents = 0;

    for (const auto event : midi)
    {
        if (isKept (event))
        {
            bodyBytes += 4 + event.numBytes;
            ++numEvents;
        }
    }

    if (numEvents == 0)
        return;

    if (playHead != nullptr)
    {
        if (const auto position = playHead->getPosition())
        {
            if (const auto bpm = position->getBpm())
                header.bpm = *bpm;

            if (const auto signature = position->getTimeSignature())
            {
                header.numerator = (std::uint8_t) juce::jlimit (1, 255, signature->numerator);
                header.denominator = (std::uint8_t) juce::jlimit (1, 128, signature->denominator);
            }
        }
    }

    header.bodyBytes = (std::uint32_t) bodyBytes;
    header.numEvents = (std::uint16_t) juce::jmin (numEvents, 0xffff);

    const auto put = numEvents <= 0xffff && events.putWith (header, bodyBytes, [&midi] (RecordFifo::BodyWriter& writer) {
        for (const auto event : midi)
        {
            if (! isKept (event))
                continue;

            const std::uint16_t place[] = { (std::uint16_t) event.samplePosition, (std::uint16_t) event.numBytes };
            writer.add (place, (int) sizeof (place));
            writer.add (event.data, event.numBytes);
        }
    });

    if (! put)
        droppedEvents.fetch_add ((std::uint32_t) numEvents, std::memory_order_relaxed);
}

void TakeHandOver::blockSamplesFromAudioThread (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (keepsSamples && numSamples > 0 && numChannels > 0 && keeping.load (std::memory_order_relaxed))
    {
        HandedSamples header { blockStart, sampleRate, numSamples, numChannels };
        const auto channelBytes = numSamples * (int) sizeof (float);

        // One record for the block: the header, then its channels in turn.
        const auto put = samples.putWith (header, channelBytes * numChannels, [&buffer, numChannels, channelBytes] (RecordFifo::BodyWriter& writer) {
            for (int channel = 0; channel < numChannels; ++channel)
                writer.add (buffer.getReadPointer (channel), channelBytes);
        });

        if (! put)
            droppedBlocks.fetch_add (1, std::memory_order_relaxed);
    }

    countBlock (numSamples);
}

void TakeHandOver::blockSamplesFromAudioThread (const juce::AudioBuffer<double>& buffer, double) noexcept
{
    countBlock (buffer.getNumSamples());
}

void TakeHandOver::countBlock (int numSamples) noexcept
{
    blockStart += numSamples;
    framesHandedOver.store (blockStart, std::memory_order_release);
}
} // namespace quillotron::takes
