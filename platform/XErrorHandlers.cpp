// X error handlers: JUCE's are the ones that log an error and carry on.

#include "XErrorHandlers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <dlfcn.h>

namespace
{
// Once JUCE's handlers are known, nobody else's are installed.
std::atomic<bool> handlersKept { false };

template<typename Setter>
Setter realSetter (const char* name)
{
    return reinterpret_cast<Setter> (dlsym (RTLD_NEXT, name));
}
} // namespace

// The program exports these, so that a plug-in's toolkit (GTK's, for one), linked against libX11,
// calls them instead of libX11's own. JUCE reaches libX11's directly, through its own symbol table.
extern "C" XErrorHandler XSetErrorHandler (XErrorHandler handler)
{
    static const auto real = realSetter<XErrorHandler (*) (XErrorHandler)> ("XSetErrorHandler");

    if (handlersKept.load() || real == nullptr)
        return handler;

    return real (handler);
}

extern "C" XIOErrorHandler XSetIOErrorHandler (XIOErrorHandler handler)
{
    static const auto real = realSetter<XIOErrorHandler (*) (XIOErrorHandler)> ("XSetIOErrorHandler");

    if (handlersKept.load() || real == nullptr)
        return handler;

    return real (handler);
}

namespace quillotron
{
namespace
{
XErrorHandler juceErrorHandler = nullptr;
XIOErrorHandler juceIOErrorHandler = nullptr;
bool remembered = false;
bool toldOnce = false;

XErrorHandler setErrorHandler (XErrorHandler handler)
{
    static const auto real = realSetter<XErrorHandler (*) (XErrorHandler)> ("XSetErrorHandler");
    return real != nullptr ? real (handler) : nullptr;
}

XIOErrorHandler setIOErrorHandler (XIOErrorHandler handler)
{
    static const auto real = realSetter<XIOErrorHandler (*) (XIOErrorHandler)> ("XSetIOErrorHandler");
    return real != nullptr ? real (handler) : nullptr;
}
} // namespace

void rememberJuceXErrorHandlers()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Makes JUCE open its display and install its handlers, if it has not yet.
    juce::Desktop::getInstance();

    // Xlib tells the current handler only by replacing it; it is put back at once.
    juceErrorHandler = setErrorHandler (nullptr);
    setErrorHandler (juceErrorHandler);
    juceIOErrorHandler = setIOErrorHandler (nullptr);
    setIOErrorHandler (juceIOErrorHandler);
    remembered = true;
    handlersKept = true;
}

void restoreJuceXErrorHandlers()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! remembered)
        return;

    // For a plug-in that reached libX11's setters past ours.
    const auto previous = setErrorHandler (juceErrorHandler);
    const auto previousIO = setIOErrorHandler (juceIOErrorHandler);

    if ((previous != juceErrorHandler || previousIO != juceIOErrorHandler) && ! toldOnce)
    {
        toldOnce = true;
        std::fprintf (stderr, "Quillotron: a plug-in replaced the X error handlers; they are back as they were.\n");
    }
}
} // namespace quillotron

#else
namespace quillotron
{
void rememberJuceXErrorHandlers() {}
void restoreJuceXErrorHandlers() {}
} // namespace quillotron
#endif
