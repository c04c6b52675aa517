// Asks the X server through JUCE's display connection, whose headers JUCE shows only on request.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowSystemSync.h"

namespace quillotron
{
#if JUCE_LINUX || JUCE_BSD
// Both functions work on JUCE's own display connection and hold the X lock during the call. With
// no display, the first answers false and the second does nothing.
bool isShownByWindowSystem (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};

    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) peer.getNativeHandle(), &attributes) == 0)
        return false;

    // A mapped window with an unmapped ancestor is not viewable, so it does not count as shown.
    return attributes.map_state == IsViewable;
}

void syncWithWindowSystem()
{
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // False keeps the events already queued; True would discard them.
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
}
#else
bool isShownByWindowSystem (juce::ComponentPeer& peer)
{
    return peer.getComponent().isShowing();
}

void syncWithWindowSystem() {}
#endif
} // namespace quillotron
