// A take's audio as a 32-bit float WAV file. Take writer thread.

#include "TakeWavFile.h"
#include "PositionedWrite.h"

#include <cmath>
#include <fcntl.h>

namespace quillotron::takes
{
namespace
{
// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header; the samples start right
// after. It must match what headerFor builds.
constexpr std::uint64_t headerBytes = 44;

// Lowest byte first: 300 in two bytes becomes 2c 01.
void putLittleEndian (std::vector<std::uint8_t>& out, std::uint64_t value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.push_back ((std::uint8_t) ((value >> (8 * i)) & 0xff));
}

// Two channels at 48000 Hz give frames of 8 bytes and 384000 bytes a second.
std::vector<std::uint8_t> headerFor (double sampleRate, int numChannels, std::uint64_t dataBytes)
{
    const auto rate = (std::uint64_t) std::llround (sampleRate);
    const auto frameBytes = (std::uint64_t) numChannels * 4;

    std::vector<std::uint8_t> out { 'R', 'I', 'F', 'F' };
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44. Both sizes stop at the
    // field's 32-bit maximum instead of wrapping to a small number.
    putLittleEndian (out, juce::jmin<std::uint64_t> (0xffffffff, 36 + dataBytes), 4);
    out.insert (out.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ' });
    putLittleEndian (out, 16, 4);
    putLittleEndian (out, 3, 2); // IEEE float
    putLittleEndian (out, (std::uint64_t) numChannels, 2);
    putLittleEndian (out, rate, 4);
    putLittleEndian (out, rate * frameBytes, 4);
    putLittleEndian (out, frameBytes, 2);
    putLittleEndian (out, 32, 2);
    out.insert (out.end(), { 'd', 'a', 't', 'a' });
    putLittleEndian (out, juce::jmin<std::uint64_t> (0xffffffff, dataBytes), 4);
    return out;
}
} // namespace

std::unique_ptr<TakeWavFile> TakeWavFile::create (const juce::File& file, double sampleRate, int numChannels, juce::String& error)
{
    // O_EXCL makes this fail when the file exists, so an earlier take is not overwritten.
    const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (descriptor < 0)
    {
        error = "cannot create " + file.getFullPathName() + ": " + juce::String (std::strerror (errno));
        return nullptr;
    }

    // Owned from here on, so the descriptor is closed if the header cannot be written.
    std::unique_ptr<TakeWavFile> wav (new TakeWavFile (descriptor, juce::jmax (1, numChannels)));
    wav->rate = sampleRate;
    const auto header = headerFor (sampleRate, wav->numChannels, 0);

    if (! writeAllAt (descriptor, 0, header.data(), header.size(), error))
        return nullptr;

    return wav;
}

TakeWavFile::~TakeWavFile() { ::close (fd); }

void TakeWavFile::add (const float* channels, int numChannelsGiven, int numSamples, int from)
{
    const auto count = numSamples - from;
    const auto start = pending.size();
    // Filled with zeros first, which is what leaves channels the block lacks silent.
    pending.resize (start + (size_t) count * (size_t) numChannels, 0.0f);

    // Turns channel after channel into interleaved frames. With two channels of 64 samples and
    // `from` 10, channel 1's first sample is read at 74 and lands at `start + 1`.
    for (int channel = 0; channel < juce::jmin (numChannels, numChannelsGiven); ++channel)
        for (int i = 0; i < count; ++i)
            pending[start + (size_t) i * (size_t) numChannels + (size_t) channel] = channels[channel * numSamples + from + i];

    framesAdded += count;
}

void TakeWavFile::addSilence (std::int64_t numFrames)
{
    pending.resize (pending.size() + (size_t) numFrames * (size_t) numChannels, 0.0f);
    framesAdded += numFrames;
}

bool TakeWavFile::append (juce::String& error)
{
    if (pending.empty())
        return true;

    const auto bytes = pending.size() * sizeof (float);

    // On failure neither `pending` nor `dataBytes` changes, so the next append writes the same
    // samples to the same place again.
    if (! writeAllAt (fd, headerBytes + dataBytes, pending.data(), bytes, error))
        return false;

    dataBytes += bytes;
    pending.clear();
    // The header follows the samples, so if the program dies between the two writes it still
    // describes only audio that was written.
    const auto header = headerFor (rate, numChannels, dataBytes);
    return writeAllAt (fd, 0, header.data(), header.size(), error);
}
} // namespace quillotron::takes
