// A take's audio as a 32-bit float WAV file as it grows: whole after each append, as the MIDI file
// is. Take writer thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quillotron::takes
{
class TakeWavFile
{
public:
    static std::unique_ptr<TakeWavFile> create (const juce::File& file, double sampleRate, int numChannels, juce::String& error);
    ~TakeWavFile();

    /** A block's frames from `from` on; the block holds its channels one after the other,
        numSamples each. Kept until the next append. Channels beyond the file's are left out,
        missing ones are silent. */
    void add (const float* channels, int numChannelsGiven, int numSamples, int from);
    /** Silence, for frames the queue could not take. */
    void addSilence (std::int64_t numFrames);

    bool append (juce::String& error);

    std::int64_t getNumFrames() const noexcept { return framesAdded; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    TakeWavFile (int descriptor, int channels) : fd (descriptor), numChannels (channels) {}

    int fd;
    int numChannels;
    double rate = 48000.0;
    std::vector<float> pending; // interleaved
    std::uint64_t dataBytes = 0;
    std::int64_t framesAdded = 0;

    JUCE_DECLARE_NON_COPYABLE (TakeWavFile)
};
} // namespace quillotron::takes
