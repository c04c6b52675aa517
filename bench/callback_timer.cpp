// Preloaded into the application (LD_PRELOAD) to measure it from inside without changing it.
// The application links libjack, so this library's own jack_set_process_callback and
// jack_set_xrun_callback come first; JUCE finds libX11's functions with dlsym, so this library
// answers those look-ups. Its wrappers time each JACK process callback, count the xruns JACK
// reports, and note when the first audio callback ran and when the first window was mapped.
// On exit it writes its figures to $QUILLOTRON_TIMER_OUT (stderr when unset).

#include "DurationStats.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
using DlsymFunction = void* (*) (void*, const char*);
using ProcessCallback = int (*) (unsigned int, void*);
using XrunCallback = int (*) (void*);
using SetProcessCallback = int (*) (void*, ProcessCallback, void*);
using SetXrunCallback = int (*) (void*, XrunCallback, void*);
using MapFunction = int (*) (void*, unsigned long);

// dlsym hands out functions as void*. Copying the bytes turns one into a function pointer without
// a cast between object and function pointers, and the assertion stops the build where the two
// differ in size.
template<typename Target>
Target functionFrom (void* address) noexcept
{
    Target result;
    static_assert (sizeof (result) == sizeof (address));
    std::memcpy (&result, &address, sizeof (result));
    return result;
}

// The reverse of functionFrom: it lets the dlsym below return a wrapper as the void* its callers
// expect.
template<typename Source>
void* addressOf (Source function) noexcept
{
    void* result;
    static_assert (sizeof (result) == sizeof (function));
    std::memcpy (&result, &function, sizeof (result));
    return result;
}

// Finds the C library's dlsym. A plain call to dlsym would land in the one defined below, which
// itself starts here, so the search goes through dlvsym, which this library leaves alone. dlvsym
// needs an exact symbol version, so two are tried in turn. The result is kept after the first
// call, and is null when neither version exists.
DlsymFunction realDlsym() noexcept
{
    static DlsymFunction found = [] {
        for (const char* version : { "GLIBC_2.34", "GLIBC_2.2.5" })
            if (auto* f = dlvsym (RTLD_NEXT, "dlsym", version))
                return functionFrom<DlsymFunction> (f);

        return DlsymFunction {};
    }();
    return found;
}

double seconds (clockid_t clock) noexcept
{
    timespec t {};
    clock_gettime (clock, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

quillotron::bench::DurationLog durations (1 << 21);
std::atomic<ProcessCallback> appProcess { nullptr };
std::atomic<void*> appProcessArg { nullptr };
std::atomic<XrunCallback> appXrun { nullptr };
std::atomic<void*> appXrunArg { nullptr };
std::atomic<int> xruns { 0 };
std::atomic<unsigned> lastPeriod { 0 };
// Both times are wall-clock seconds, and 0.0 means that it has not happened yet.
std::atomic<double> firstCallbackTime { 0.0 };
std::atomic<double> firstMapTime { 0.0 };
SetProcessCallback realSetProcess = nullptr;
SetXrunCallback realSetXrun = nullptr;
MapFunction realMapWindow = nullptr, realMapRaised = nullptr;

// JACK calls this in place of the application's callback, which it finds in appProcess, so its own
// argument goes unused. The application's result is passed back, since JACK takes a non-zero one
// as an error.
int timedProcess (unsigned int numFrames, void*)
{
    const auto callback = appProcess.load (std::memory_order_acquire);

    if (callback == nullptr)
        return 0;

    if (firstCallbackTime.load (std::memory_order_relaxed) == 0.0)
        firstCallbackTime.store (seconds (CLOCK_REALTIME));

    // The monotonic clock does not jump when the system time is set. Only the application's
    // callback lies between the two readings, and a difference of 0.0005 s is logged as 500
    // microseconds.
    const auto start = seconds (CLOCK_MONOTONIC);
    const auto result = callback (numFrames, appProcessArg.load (std::memory_order_relaxed));
    durations.add (static_cast<float> ((seconds (CLOCK_MONOTONIC) - start) * 1.0e6));
    lastPeriod.store (numFrames, std::memory_order_relaxed);
    return result;
}

// Counts first, then forwards, so an xrun counts even if the application passed a null callback.
// JACK knows of this function only once the application has set an xrun callback.
int countedXrun (void*)
{
    xruns.fetch_add (1, std::memory_order_relaxed);

    if (auto callback = appXrun.load())
        return callback (appXrunArg.load());

    return 0;
}

int setProcessCallback (void* client, ProcessCallback callback, void* arg)
{
    // The argument goes in before the function: the release store publishes it, so a timedProcess
    // that loads this callback with acquire sees its argument too. Both are in place before JACK
    // is told of the wrapper.
    appProcessArg.store (arg);
    appProcess.store (callback, std::memory_order_release);
    return realSetProcess (client, timedProcess, nullptr);
}

int setXrunCallback (void* client, XrunCallback callback, void* arg)
{
    appXrunArg.store (arg);
    appXrun.store (callback);
    return realSetXrun (client, countedXrun, nullptr);
}

void noteMap() noexcept
{
    // The exchange succeeds only while the time is still 0.0, so later windows leave the first
    // time as it was.
    double expected = 0.0;
    firstMapTime.compare_exchange_strong (expected, seconds (CLOCK_REALTIME));
}

// Handed out by dlsym only after realMapWindow is set, so the pointer is ready by the first call.
int mapWindow (void* display, unsigned long window)
{
    noteMap();
    return realMapWindow (display, window);
}
int mapRaised (void* display, unsigned long window)
{
    noteMap();
    return realMapRaised (display, window);
}

// Writes the figures from its destructor, which runs at a normal exit; a process ended by an
// unhandled signal or _exit prints nothing.
struct Report
{
    ~Report()
    {
        auto* out = stderr;
        const char* path = std::getenv ("QUILLOTRON_TIMER_OUT");

        // An unset or empty path, or a file that cannot be opened, leaves the output on stderr.
        if (path != nullptr && *path != 0)
            if (auto* file = std::fopen (path, "w"))
                out = file;

        const auto rate = std::getenv ("QUILLOTRON_TIMER_RATE") != nullptr ? std::atof (std::getenv ("QUILLOTRON_TIMER_RATE")) : 48000.0;
        std::fprintf (out, "first_callback_realtime %.6f\n", firstCallbackTime.load());
        std::fprintf (out, "first_map_realtime %.6f\n", firstMapTime.load());
        // The third argument is the period in microseconds, from the last block's size: 64 frames
        // at 48000 Hz give 1333.3.
        durations.printSummary (out, "app", 1.0e6 * lastPeriod.load() / rate);
        std::fprintf (out, "app xruns %d\n", xruns.load());

        if (out != stderr)
            std::fclose (out);
    }
};

// Defined after durations, so it is destroyed before it and can still read the log.
Report report;
}

// Reached when the application calls the function by its linked name. RTLD_NEXT searches the
// libraries after this one, so it finds JACK's function and not this wrapper again.
extern "C" __attribute__ ((visibility ("default"))) int jack_set_process_callback (void* client, ProcessCallback callback, void* arg)
{
    if (realSetProcess == nullptr)
        realSetProcess = functionFrom<SetProcessCallback> (realDlsym() (RTLD_NEXT, "jack_set_process_callback"));

    return setProcessCallback (client, callback, arg);
}

extern "C" __attribute__ ((visibility ("default"))) int jack_set_xrun_callback (void* client, XrunCallback callback, void* arg)
{
    if (realSetXrun == nullptr)
        realSetXrun = functionFrom<SetXrunCallback> (realDlsym() (RTLD_NEXT, "jack_set_xrun_callback"));

    return setXrunCallback (client, callback, arg);
}

extern "C" __attribute__ ((visibility ("default"))) void* dlsym (void* handle, const char* name) noexcept
{
    auto real = realDlsym();

    if (real == nullptr)
        return nullptr;

    // The real look-up comes first, so a function that does not exist stays null to the caller and
    // is never replaced by a wrapper with nothing to call.
    auto* found = real (handle, name);

    if (found == nullptr)
        return found;

    if (std::strcmp (name, "jack_set_process_callback") == 0)
    {
        realSetProcess = functionFrom<SetProcessCallback> (found);
        return addressOf (&setProcessCallback);
    }

    if (std::strcmp (name, "jack_set_xrun_callback") == 0)
    {
        realSetXrun = functionFrom<SetXrunCallback> (found);
        return addressOf (&setXrunCallback);
    }

    if (std::strcmp (name, "XMapWindow") == 0)
    {
        realMapWindow = functionFrom<MapFunction> (found);
        return addressOf (&mapWindow);
    }

    if (std::strcmp (name, "XMapRaised") == 0)
    {
        realMapRaised = functionFrom<MapFunction> (found);
        return addressOf (&mapRaised);
    }

    return found;
}
