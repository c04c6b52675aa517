// A JACK client that does no work: it clears one output and times its own process callback, and
// counts the xruns JACK reports to it. Runs until SIGINT or SIGTERM, then prints one summary line,
// an "xruns N" line and the wall-clock time of its first callback. The soak runs it beside the
// application as the baseline of the machine; the start-up measurement times its activation.

#include "DurationStats.h"

#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace
{
std::atomic<bool> quitRequested { false };
std::atomic<int> xruns { 0 };
jack_port_t* output = nullptr;
quillotron::bench::DurationLog log (1 << 21);

double nowMicroseconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return static_cast<double> (t.tv_sec) * 1.0e6 + static_cast<double> (t.tv_nsec) * 1.0e-3;
}

std::atomic<double> firstCallbackRealtime { 0.0 };

int process (jack_nframes_t numFrames, void*)
{
    if (firstCallbackRealtime.load (std::memory_order_relaxed) == 0.0)
    {
        timespec t {};
        clock_gettime (CLOCK_REALTIME, &t);
        firstCallbackRealtime.store (static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9);
    }

    const auto start = nowMicroseconds();
    auto* out = static_cast<float*> (jack_port_get_buffer (output, numFrames));
    std::memset (out, 0, numFrames * sizeof (float));
    log.add (static_cast<float> (nowMicroseconds() - start));
    return 0;
}

int countXrun (void*)
{
    xruns.fetch_add (1, std::memory_order_relaxed);
    return 0;
}

void requestQuit (int) { quitRequested = true; }
}

int main (int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "null-client";
    jack_status_t status {};
    auto* client = jack_client_open (name, JackNoStartServer, &status);

    if (client == nullptr)
    {
        std::fprintf (stderr, "cannot open a JACK client (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    output = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, process, nullptr);
    jack_set_xrun_callback (client, countXrun, nullptr);

    std::signal (SIGINT, requestQuit);
    std::signal (SIGTERM, requestQuit);

    if (output == nullptr || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "cannot activate the JACK client\n");
        jack_client_close (client);
        return 1;
    }

    const auto periodMicroseconds = 1.0e6 * jack_get_buffer_size (client) / jack_get_sample_rate (client);

    while (! quitRequested)
        ::usleep (50 * 1000);

    jack_deactivate (client);
    log.printSummary (stdout, name, periodMicroseconds);
    std::printf ("%s xruns %d\n", name, xruns.load());
    std::printf ("%s first_callback_realtime %.6f\n", name, firstCallbackRealtime.load());
    jack_client_close (client);
    return 0;
}
