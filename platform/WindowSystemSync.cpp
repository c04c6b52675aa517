// Asks the X server through JUCE's display connection, whose headers JUCE shows only on request.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowSystemSync.h"

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// JUCE's hidden window, made when it opens the display; JUCE ignores events addressed to it.
extern ::Window juce_messageWindowHandle;
} // namespace juce
#endif

namespace quillotron
{
#if JUCE_LINUX || JUCE_BSD
bool isShownByWindowSystem (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};

    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) peer.getNativeHandle(), &attributes) == 0)
        return false;

    return attributes.map_state == IsViewable;
}

void syncWithWindowSystem()
{
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
}

void rereadWindowBounds (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    const auto window = (::Window) peer.getNativeHandle();

    // JUCE answers any ConfigureNotify on a window of its own by asking the server where the window
    // is; what the event says is not read.
    XEvent configured {};
    configured.xconfigure.type = ConfigureNotify;
    configured.xconfigure.event = window;
    configured.xconfigure.window = window;
    x.xSendEvent (display, window, False, StructureNotifyMask, &configured);
    x.xFlush (display);
}

std::optional<ChildWindows> findChildWindows (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return std::nullopt;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    const auto window = (::Window) peer.getNativeHandle();
    XWindowAttributes ofWindow {};
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int numChildren = 0;

    if (x.xGetWindowAttributes (display, window, &ofWindow) == 0 || x.xQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
        return std::nullopt;

    ChildWindows found { ofWindow.width, ofWindow.height, {} };

    for (unsigned int i = 0; i < numChildren; ++i)
    {
        XWindowAttributes ofChild {};

        // A child destroyed since the query is no longer one.
        if (x.xGetWindowAttributes (display, children[i], &ofChild) != 0)
            found.children.push_back ({ reinterpret_cast<void*> (children[i]), ofChild.width, ofChild.height, ofChild.map_state != IsUnmapped });
    }

    if (children != nullptr)
        x.xFree (children);

    return found;
}

void resizeNativeWindow (void* handle, int width, int height)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr || handle == nullptr || width <= 0 || height <= 0)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto& x = *juce::X11Symbols::getInstance();
    x.xResizeWindow (display, (::Window) handle, static_cast<unsigned int> (width), static_cast<unsigned int> (height));
    x.xFlush (display);
}
#else
bool isShownByWindowSystem (juce::ComponentPeer& peer)
{
    return peer.getComponent().isShowing();
}

void syncWithWindowSystem() {}
void rereadWindowBounds (juce::ComponentPeer&) {}
std::optional<ChildWindows> findChildWindows (juce::ComponentPeer&) { return std::nullopt; }
void resizeNativeWindow (void*, int, int) {}
#endif
} // namespace quillotron
