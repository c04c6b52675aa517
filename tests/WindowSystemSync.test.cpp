// Events that a round trip on JUCE's X connection leaves in Xlib's queue still reach the window.

#include <gtest/gtest.h>

// After GoogleTest, whose names X's macros (None, Bool) would clash with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "MessageLoop.h"
#include <WindowSystemSync.h>

#if JUCE_LINUX || JUCE_BSD

namespace
{
struct ClickTarget final : juce::Component
{
    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    int presses = 0;
};

// Another program's connection, as the X server's other clients (a window manager, xdotool) are.
struct OtherClient
{
    OtherClient() : display (XOpenDisplay (nullptr)) {}
    ~OtherClient()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // A press at the window's 10,10, handled by the server before this returns.
    void pressOn (Window window) const
    {
        XEvent press {};
        press.xbutton.type = ButtonPress;
        press.xbutton.window = window;
        press.xbutton.root = DefaultRootWindow (display);
        press.xbutton.x = press.xbutton.y = 10;
        press.xbutton.button = Button1;
        press.xbutton.same_screen = True;
        XSendEvent (display, window, False, ButtonPressMask, &press);
        XSync (display, False);
    }

    Display* display;
};
} // namespace

TEST (WindowSystemSync, AClickReadIntoXlibsQueueByARoundTripStillReachesTheWindow)
{
    OtherClient other;
    ASSERT_NE (other.display, nullptr) << "needs an X display";

    ClickTarget target;
    target.setBounds (100, 100, 200, 100);
    target.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    target.setVisible (true);
    ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return quillotron::isShownByWindowSystem (*target.getPeer()); }));

    other.pressOn (reinterpret_cast<Window> (target.getPeer()->getNativeHandle()));

    // The round trip reads the press into Xlib's queue, where JUCE, waiting on the socket, does not
    // look.
    quillotron::syncWithWindowSystem();
    ASSERT_GT (XEventsQueued (juce::XWindowSystem::getInstance()->getDisplay(), QueuedAlready), 0);

    // Any other round trip (JUCE's repaints make some) can strand the wake-up too; the watch tries
    // again until nothing is left.
    quillotron::StrandedWindowEventWatch watch (target);
    EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return target.presses == 1; }))
        << "the stranded press never reached the window";
}
#endif
