// Tells the window manager where a window wants to be before it is first shown. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillotron
{
/** Marks the window's current bounds as the place the user chose (X11's USPosition and USSize), in
    the hints the window manager reads when the window is first shown, keeping the size limits
    already there. JUCE writes the position there when it places a window, but every later change
    of the size limits writes them again without it; a window manager that then finds no position
    places the window itself (openbox: at the screen's corner), not where the musician left it.
    Call it just before the window is first made visible. Nothing to do on other platforms. */
void hintWindowPlacement (juce::Component& topLevelWindow);
} // namespace quillotron
