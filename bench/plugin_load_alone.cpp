// The instrument's own cost, measured alone: loads the plug-in file, opens and prepares the effect
// at 48 kHz and 64 frames, runs a few blocks and, with --editor, opens its editor in an X window.
// Prints the time taken and what private memory (RssAnon, PSS) grew by, for the start-up figures.
// Usage: plugin_load_alone <plugin.so> [--editor]

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Adds up the numbers on the lines that begin with the key. stol skips the blanks and stops at the
// unit, so "Pss:   5120 kB" adds 5120. A file that cannot be opened, or has no such line, gives 0.
long kilobytesFrom (const char* file, const char* key)
{
    std::ifstream in (file);
    std::string line;
    long total = 0;

    while (std::getline (in, line))
        if (line.rfind (key, 0) == 0)
            total += std::stol (line.substr (std::strlen (key)));

    return total;
}

// Constructing one takes the snapshot, as the member initialisers read /proc at that moment; where
// it is declared decides what it measures.
struct Memory
{
    long rssAnon = kilobytesFrom ("/proc/self/status", "RssAnon:");
    long pss = kilobytesFrom ("/proc/self/smaps_rollup", "Pss:");
};

// The plug-in's way to ask the host something. Only the version gets a real answer, as many VST 2
// plug-ins refuse to start when it is 0.
VstIntPtr VSTCALLBACK host (AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <plugin.so> [--editor]\n", argv[0]);
        return 2;
    }

    const bool withEditor = argc > 2 && std::strcmp (argv[2], "--editor") == 0;
    Display* display = nullptr;

    // The X connection is made before the baseline: the application has one anyway.
    if (withEditor && (display = XOpenDisplay (nullptr)) == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return 1;
    }

    // Taken before the clock starts, so that reading /proc is not counted as load time.
    const Memory before;
    const auto start = std::chrono::steady_clock::now();

    // RTLD_NOW binds the plug-in's symbols here, inside the timed part, instead of at their first
    // use.
    auto* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    void* entryAddress = library != nullptr ? dlsym (library, "VSTPluginMain") : nullptr;

    if (entryAddress == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }

    AEffect* (*entry) (audioMasterCallback) = nullptr;
    std::memcpy (&entry, &entryAddress, sizeof (entry));
    auto* effect = entry (host);

    if (effect == nullptr)
    {
        std::fprintf (stderr, "the plug-in made no effect\n");
        return 1;
    }

    // The rate travels in the float argument and the block size in the integer one. Both are set
    // before effMainsChanged with 1 switches the effect on, and processing comes after that.
    effect->dispatcher (effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher (effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher (effect, effSetBlockSize, 0, 64, nullptr, 0.0f);
    effect->dispatcher (effect, effMainsChanged, 0, 1, nullptr, 0.0f);

    // As long as the block size announced above. No inputs are passed, so the plug-in must be an
    // instrument that reads none and writes at most two outputs.
    std::vector<float> left (64), right (64);
    float* outputs[] = { left.data(), right.data() };

    // Sixteen blocks are 1024 frames, about 21 ms of sound, run without waiting. Memory first
    // touched while processing is thereby in the figures.
    for (int i = 0; i < 16; ++i)
        effect->processReplacing (effect, nullptr, outputs, 64);

    const auto loadMilliseconds = millisecondsSince (start);
    double editorMilliseconds = 0.0;

    if (withEditor)
    {
        const auto editorStart = std::chrono::steady_clock::now();
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 560, 0, 0, 0);
        XMapWindow (display, window);
        // Waits until the server has created and mapped the window, since the plug-in may use it
        // over an X connection of its own.
        XSync (display, False);
        effect->dispatcher (effect, effEditOpen, 0, 0, reinterpret_cast<void*> (window), 0.0f);

        // The editor gets its idle calls from the host; these ten let it do work it put off, and
        // count in its time.
        for (int i = 0; i < 10; ++i)
        {
            effect->dispatcher (effect, effEditIdle, 0, 0, nullptr, 0.0f);
            XSync (display, False);
        }

        editorMilliseconds = millisecondsSince (editorStart);
    }

    // Taken while the effect and any editor are still open, so that their memory counts.
    const Memory after;
    std::printf ("plugin_load_ms %.1f\n", loadMilliseconds);
    std::printf ("plugin_editor_ms %.1f\n", editorMilliseconds);
    std::printf ("plugin_rss_anon_kb %ld\n", after.rssAnon - before.rssAnon);
    std::printf ("plugin_pss_kb %ld\n", after.pss - before.pss);

    if (withEditor)
        effect->dispatcher (effect, effEditClose, 0, 0, nullptr, 0.0f);

    // Switched off before it is closed; effClose ends the effect's life, so nothing may use it
    // afterwards.
    effect->dispatcher (effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher (effect, effClose, 0, 0, nullptr, 0.0f);

    if (display != nullptr)
        XCloseDisplay (display);

    return 0;
}
