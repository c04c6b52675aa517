// Hears a recording as it is made and measures the pitch of the first tone in it, for the
// end-to-end scripts that listen to the application through a sound server's monitor, not JACK.
//
//   quillotron_monitor_pitch <rate> <channels>
//       Reads raw 32-bit float frames on standard input, as pw-record writes them to a pipe (the
//       channels summed), waits for the first sound, skips its attack, then prints the pitch of
//       each of the next ten 0.1 s stretches and, last, their median, and exits 0 at once, while
//       the recorder may still be writing. The median stands for the tone: a period the
//       server played late or left silent bends the one stretch it falls in, not the verdict.
//       Exits 1 if the stream ends first.

#include "FrequencyOf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// Above the floor of a stream that plays nothing (exact zeros) and far below a note.
constexpr float soundThreshold = 1.0e-3f;
constexpr double attackSeconds = 0.1, stretchSeconds = 0.1;
constexpr int numStretches = 10;

bool readExactly (void* destination, size_t size)
{
    return std::fread (destination, 1, size, stdin) == size;
}
} // namespace

int main (int argc, char** argv)
{
    const auto sampleRate = argc == 3 ? std::atof (argv[1]) : 0.0;
    const auto channels = argc == 3 ? std::atoi (argv[2]) : 0;

    if (sampleRate <= 0.0 || channels <= 0)
    {
        std::fprintf (stderr, "usage: quillotron_monitor_pitch <rate> <channels>, raw 32-bit float samples on standard input\n");
        return 2;
    }

    const auto attack = static_cast<size_t> (attackSeconds * sampleRate);
    const auto stretch = static_cast<size_t> (stretchSeconds * sampleRate);
    const auto wanted = attack + static_cast<size_t> (numStretches) * stretch;

    // The channels summed, from the first frame with sound on.
    std::vector<float> tone;
    tone.reserve (wanted);
    std::vector<float> frame (static_cast<size_t> (channels));

    while (tone.size() < wanted)
    {
        if (! readExactly (frame.data(), frame.size() * sizeof (float)))
        {
            std::fprintf (stderr, "monitor_pitch: the stream ended %s\n",
                          tone.empty() ? "before any sound" : "before the tone was long enough to measure");
            return 1;
        }

        float sum = 0.0f;

        for (auto sample : frame)
            sum += sample;

        if (! tone.empty() || std::abs (sum) > soundThreshold)
            tone.push_back (sum);
    }

    std::vector<double> pitches;

    for (int i = 0; i < numStretches; ++i)
    {
        pitches.push_back (quillotron::test::frequencyOf (tone.data() + attack + static_cast<size_t> (i) * stretch, stretch, sampleRate));
        std::printf ("%.2f ", pitches.back());
    }

    std::nth_element (pitches.begin(), pitches.begin() + numStretches / 2, pitches.end());
    std::printf ("\nmedian %.2f Hz\n", pitches[numStretches / 2]);
    return 0;
}
