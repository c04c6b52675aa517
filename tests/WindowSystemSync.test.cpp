// Events that a round trip on JUCE's X connection leaves in Xlib's queue still reach the window;
// the child windows another program puts in ours, as the X server has them.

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

    // A child of `parent`, as a plug-in's editor makes its windows in the one its host gives it.
    Window makeChild (Window parent, unsigned int width, unsigned int height, bool mapped) const
    {
        const auto child = XCreateSimpleWindow (display, parent, 0, 0, width, height, 0, 0, 0);

        if (mapped)
            XMapWindow (display, child);

        return child;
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
    // Its first paint and all that the server answers to it read, so that nothing else is on its
    // way to the socket: the press alone must be found.
    quillotron::test::runMessageLoopFor (300);

    other.pressOn (reinterpret_cast<Window> (target.getPeer()->getNativeHandle()));

    // The round trip reads the press into Xlib's queue, where JUCE, waiting on the socket, does not
    // look.
    quillotron::syncWithWindowSystem();
    ASSERT_GT (XEventsQueued (juce::XWindowSystem::getInstance()->getDisplay(), QueuedAlready), 0);

    // The message loop reads what Xlib holds before it sleeps.
    EXPECT_TRUE (quillotron::test::runBlockingMessageLoopUntil ([&] { return target.presses == 1; }, 2000))
        << "the stranded press never reached the window";
}

TEST (WindowSystemSync, FindsEveryChildWindowLowestFirstWithItsSizeAndWhetherItIsMapped)
{
    OtherClient other;
    ASSERT_NE (other.display, nullptr) << "needs an X display";

    juce::Component place;
    place.setBounds (100, 100, 200, 150);
    place.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    place.setVisible (true);
    ASSERT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return quillotron::isShownByWindowSystem (*place.getPeer()); }));

    const auto parent = reinterpret_cast<Window> (place.getPeer()->getNativeHandle());
    const auto editor = other.makeChild (parent, 100, 75, true);
    const auto hidden = other.makeChild (parent, 100, 75, false);
    const auto focus = other.makeChild (parent, 1, 1, true);
    // Raised as JUCE's host raises the editor's window: now the highest.
    XRaiseWindow (other.display, editor);
    XSync (other.display, False);

    const auto found = quillotron::findChildWindows (*place.getPeer());
    ASSERT_TRUE (found.has_value());
    const auto scale = place.getPeer()->getPlatformScaleFactor();
    EXPECT_EQ (found->parentWidth, juce::roundToInt (200 * scale));
    EXPECT_EQ (found->parentHeight, juce::roundToInt (150 * scale));

    struct Expected
    {
        Window window;
        int width, height;
        bool mapped;
    };

    const std::vector<Expected> expected { { hidden, 100, 75, false }, { focus, 1, 1, true }, { editor, 100, 75, true } };
    ASSERT_EQ (found->children.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& child = found->children[i];
        EXPECT_EQ (reinterpret_cast<Window> (child.handle), expected[i].window) << i;
        EXPECT_EQ (child.width, expected[i].width) << i;
        EXPECT_EQ (child.height, expected[i].height) << i;
        EXPECT_EQ (child.mapped, expected[i].mapped) << i;
    }
}
#endif
