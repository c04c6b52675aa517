// What the X server has done with our windows, asked on JUCE's own connection to it, and the
// events that such questions leave stranded.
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

/** Makes JUCE read the peer's place and size from the window system again, as after the window
    system moved it. JUCE takes a new desktop scale for a window only then: without this a window
    keeps the scale it had until the musician moves or resizes it. Message thread. */
void rereadWindowBounds (juce::ComponentPeer& peer);

/** JUCE reads X events only when its connection's socket becomes readable. A round trip made
    anywhere else on that connection (an XSync, XQueryPointer or XGetWindowAttributes; JUCE's own
    timers make them too) reads every waiting event into Xlib's queue, where it stays, unseen,
    until more data arrives: a click or a key can wait there for seconds, or for ever on a quiet
    display. This sends JUCE's hidden window an event of its own when Xlib holds events, so that
    JUCE wakes and reads them all. Message thread. */
void wakeForStrandedWindowEvents();

/** Runs wakeForStrandedWindowEvents every strandedEventCheckIntervalMs, for the life of the
    application's windows. */
class StrandedWindowEventWatch final : private juce::Timer
{
public:
    StrandedWindowEventWatch() { startTimer (strandedEventCheckIntervalMs); }
    ~StrandedWindowEventWatch() override { stopTimer(); }

    /** The longest an event can stay stranded; short enough that a musician does not feel it. */
    static constexpr int strandedEventCheckIntervalMs = 50;

private:
    void timerCallback() override { wakeForStrandedWindowEvents(); }

    JUCE_DECLARE_NON_COPYABLE (StrandedWindowEventWatch)
};
} // namespace quillotron
