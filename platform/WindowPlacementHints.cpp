// Tells the window manager where a window wants to be before it is first shown. Message thread.

#include "WindowPlacementHints.h"
#include "WindowSystemSync.h"

#if JUCE_LINUX
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace quillotron
{
void hintWindowPlacement (juce::Component& topLevelWindow)
{
#if JUCE_LINUX
    auto* peer = topLevelWindow.getPeer();

    if (peer == nullptr)
        return;

    // JUCE's own requests may still wait in its connection's buffer, its size hints among them;
    // sent after ours they would replace our position with none (seen under load: the window at
    // the screen's corner). They reach the server first.
    syncWithWindowSystem();

    // JUCE keeps its display connection to itself; a property of a window is the server's, so a
    // connection of our own changes it as well. The sync makes it land before JUCE maps the window.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    const auto window = reinterpret_cast<Window> (peer->getNativeHandle());
    const auto bounds = peer->getBounds() * peer->getPlatformScaleFactor();

    if (auto* hints = XAllocSizeHints())
    {
        long supplied = 0;

        if (XGetWMNormalHints (display, window, hints, &supplied) == 0)
            hints->flags = 0;

        hints->flags |= USPosition | USSize;
        hints->x = bounds.getX();
        hints->y = bounds.getY();
        hints->width = bounds.getWidth();
        hints->height = bounds.getHeight();
        XSetWMNormalHints (display, window, hints);
        XFree (hints);
    }

    XSync (display, False);
    XCloseDisplay (display);
#else
    juce::ignoreUnused (topLevelWindow);
#endif
}
} // namespace quillotron
