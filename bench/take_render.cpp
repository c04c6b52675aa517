// The speed of a render: a one-minute take played densely (a chord every 125 ms on four channels,
// the bend wheel moving, the pedal), rendered five times in this process and once by the program
// itself. Prints each time, the median and how many times faster than the take's own length.
// Usage: quillotron_take_render_bench [<quillotron program>]

#include "TakeFiles.h"
#include "TakeRender.h"

#include <algorithm>
#include <cstdio>

using namespace quillotron::test;

namespace
{
constexpr std::uint32_t rate = 48000;
constexpr int takeSeconds = 60;

std::vector<PlayedEvent> denseMinute()
{
    std::vector<PlayedEvent> events;
    // An eighth of a second: 48000 / 8 = 6000 frames, so the minute holds 2880000 / 6000 = 480
    // chords.
    const int step = (int) rate / 8;

    for (int frame = 0, i = 0; frame < takeSeconds * (int) rate; frame += step, ++i)
    {
        const auto channel = (std::uint8_t) (i % 4);
        // 7 and 36 share no factor, so the roots pass through all 36 values from 36 to 71 before
        // one repeats. The highest note is 71 + 7 = 78, well inside MIDI's 0 to 127.
        const auto root = (std::uint8_t) (36 + (i * 7) % 36);

        for (const auto interval : { 0, 4, 7 })
            events.push_back ({ frame, { (std::uint8_t) (0x90 | channel), (std::uint8_t) (root + interval), 100 } });

        // The low data byte stays 0 and the high one climbs from 0x40, the wheel's centre, to 0x4f
        // over sixteen chords, then falls back.
        events.push_back ({ frame + 7, { (std::uint8_t) (0xe0 | channel), 0, (std::uint8_t) (0x40 + (i % 16)) } });
        events.push_back ({ frame + step / 2, { (std::uint8_t) (0xb0 | channel), 64, (std::uint8_t) (i % 2 == 0 ? 127 : 0) } });

        // Released one frame before the next chord starts; the last release, at 479 * 6000 + 5999
        // = 2879999, is the minute's last frame.
        for (const auto interval : { 0, 4, 7 })
            events.push_back ({ frame + step - 1, { (std::uint8_t) (0x80 | channel), (std::uint8_t) (root + interval), 0 } });
    }

    // Stable, so that events sharing a frame, such as a chord's three notes, keep the order they
    // were added in.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    return events;
}
} // namespace

int main (int argc, char** argv)
{
    juce::MessageManager::getInstance();
    const auto instrument = juce::File (QUILLOTRON_BENCH_VST_DIR).getChildFile ("Quillotron.so");
    const auto folder = juce::File::createTempFile ("take-bench");
    folder.createDirectory();
    const auto take = folder.getChildFile ("minute.mid");

    {
        // This instance only supplies the sound stored with the take. It is gone at the end of the
        // block, before any render is timed.
        juce::String error;
        auto loaded = quillotron::takes::loadInstrumentForRender (instrument, rate, 512, error);

        if (loaded == nullptr)
        {
            std::fprintf (stderr, "%s\n", error.toRawUTF8());
            return 1;
        }

        writeTake (take, takeFileOf (denseMinute(), rate, true, instrument.getFullPathName().toStdString()), soundFileOf (*loaded));
    }

    std::vector<double> seconds;
    // Outlives the loop because the last run's frame count gives the audio's length below.
    quillotron::takes::RenderResult result;

    for (int run = 0; run < 5; ++run)
    {
        quillotron::takes::RenderRequest request;
        request.take = take;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        result = quillotron::takes::renderTakeToFile (request);
        seconds.push_back ((juce::Time::getMillisecondCounterHiRes() - started) * 0.001);

        if (result.error.isNotEmpty())
        {
            std::fprintf (stderr, "%s\n", result.error.toRawUTF8());
            return 1;
        }

        std::printf ("render %d: %.3f s\n", run + 1, seconds.back());
    }

    // Sorted, the middle of the five runs is seconds[2]; another number of runs needs another
    // index.
    std::sort (seconds.begin(), seconds.end());
    const auto audioSeconds = (double) result.numFrames / rate;
    std::printf ("a %d s take (%.2f s with its tail, blocks of 512): median %.3f s, %.0f times its length\n", takeSeconds, audioSeconds,
                 seconds[2], audioSeconds / seconds[2]);

    if (argc > 1)
    {
        juce::ChildProcess program;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        program.start (juce::StringArray { "env", "-u", "DISPLAY", argv[1], "--render", take.getFullPathName() });
        // Reads until the program closes its output, so a full pipe cannot stall it; the 60 s
        // limit below starts only after that.
        const auto said = program.readAllProcessOutput();
        program.waitForProcessToFinish (60000);
        std::printf ("the program, start to exit: %.3f s (%s)\n", (juce::Time::getMillisecondCounterHiRes() - started) * 0.001, said.trim().toRawUTF8());
    }

    folder.deleteRecursively();
    juce::MessageManager::deleteInstance();
    return 0;
}
