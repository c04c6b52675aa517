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

} // namespace quillotron
