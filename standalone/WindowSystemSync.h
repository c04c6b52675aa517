// What the X server has done with our windows, asked on JUCE's own connection to it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillotron
{
/** True once the window system shows the peer's window: on X, mapped and viewable, so that
    input sent there reaches it. Message thread. */
bool isShownByWindowSystem (juce::ComponentPeer& peer);

/** Returns once every request made to the window system so far has been handled by it (XSync on
    JUCE's display). Message thread. */
void syncWithWindowSystem();
} // namespace quillotron
