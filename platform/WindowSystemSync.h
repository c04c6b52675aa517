// What the X server has done with our windows, asked on JUCE's own connection to it, and the
// events that such questions leave stranded.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <vector>

namespace quillotron
{
/** True once the window system shows the peer's window: on X, mapped and viewable, so that
    input sent there reaches it. Message thread. */
bool isShownByWindowSystem (juce::ComponentPeer& peer);

/** Returns once every request made to the window system so far has been handled by it (XSync on
    JUCE's display). Message thread. */
void syncWithWindowSystem();

/** Makes JUCE read the peer's place and size from the window system again, as after the window
    system moved it. JUCE takes a new desktop scale for a window only then: without this a window
    keeps the scale it had until the musician moves or resizes it. Message thread. */
void rereadWindowBounds (juce::ComponentPeer& peer);

/** A child of the peer's window: a plug-in's editor window inside the window it was given, or one
    of the others that some toolkits keep beside it. Sizes in the window system's pixels. */
struct ChildWindow
{
    void* handle = nullptr;
    int width = 0, height = 0;
    bool mapped = false; // mapped by its owner, whether or not an ancestor is
};

/** The peer's window and its children, lowest first in the stacking order. */
struct ChildWindows
{
    int parentWidth = 0, parentHeight = 0;
    std::vector<ChildWindow> children;
};

/** The peer window's size and its children; nothing when the window system cannot say. Message
    thread. */
std::optional<ChildWindows> findChildWindows (juce::ComponentPeer& peer);

/** Asks the window system to give a native window this size in its pixels. Message thread. */
void resizeNativeWindow (void* handle, int width, int height);

/** JUCE reads X events only when its connection's socket becomes readable. A round trip made
    anywhere else on that connection (an XSync, XQueryPointer or XGetWindowAttributes; JUCE's own
    timers make them too) reads every waiting event into Xlib's queue, where it stays, unseen,
    until more data arrives: a click or a key can wait there for seconds, or for ever on a quiet
    display. This sends JUCE's hidden window an event of its own when Xlib holds events, so that
    JUCE wakes and reads them all. Message thread. */
void wakeForStrandedWindowEvents();

/** Runs wakeForStrandedWindowEvents at each vertical blank of the window's display, for as long
    as it lives. JUCE wakes for those anyway (each window has a timer at its display's refresh
    rate, which draws what is due), so the watch makes no wake-up of its own: an event waits no
    longer than one frame. The window must outlive the watch. */
class StrandedWindowEventWatch final
{
public:
    explicit StrandedWindowEventWatch (juce::Component& window) : attachment (&window, [] { wakeForStrandedWindowEvents(); }) {}

private:
    juce::VBlankAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE (StrandedWindowEventWatch)
};
} // namespace quillotron
