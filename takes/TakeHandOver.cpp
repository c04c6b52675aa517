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

/** Clock, active sensing, start, stop and the rest of the real-time messages. */
bool isSystemRealTime (const std::uint8_t* data, int size) noexcept
{
    return size >= 1 && data[0] >= 0xf8;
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

    HandedEvent header;
    header.sampleRate = sampleRate;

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

    for (const auto event : midi)
    {
        if (event.numBytes <= 0 || isSystemRealTime (event.data, event.numBytes))
            continue;

        header.frame = blockStart + event.samplePosition;
        header.numBytes = (std::uint16_t) juce::jmin (event.numBytes, 0xffff);

        if (event.numBytes > 0xffff || ! events.put (header, event.data, event.numBytes))
            droppedEvents.fetch_add (1, std::memory_order_relaxed);
    }
}

void TakeHandOver::blockSamplesFromAudioThread (const juce::AudioBuffer<float>& buffer, double sampleRate) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (keepsSamples && numSamples > 0 && numChannels > 0 && keeping.load (std::memory_order_relaxed))
    {
        HandedSamples header { blockStart, sampleRate, numSamples, numChannels };
        const auto channelBytes = numSamples * (int) sizeof (float);
        const auto total = (int) sizeof (header) + channelBytes * numChannels;

        // One record for the block: the header with the first channel, then the others in turn.
        // Either all fit or none is put.
        if (total <= samples.getFreeSpace())
        {
            samples.put (header, buffer.getReadPointer (0), channelBytes);

            for (int channel = 1; channel < numChannels; ++channel)
                samples.putBody (buffer.getReadPointer (channel), channelBytes);
        }
        else
        {
            droppedBlocks.fetch_add (1, std::memory_order_relaxed);
        }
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
