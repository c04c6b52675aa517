// The main window keeps the place it was opened at while a window manager takes it in, and a
// manager's moves after the window is shown are left alone. The test's own connection plays the
// window manager, so the window is taken in exactly as the test says.

#include <gtest/gtest.h>

// After GoogleTest, whose names X's macros (None, Bool) would clash with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HolderTestSupport.h"
#include "MessageLoop.h"
#include "StoredKeys.h"
#include <StandaloneFilterWindow.h>
#include <WindowSystemSync.h>

#if JUCE_LINUX || JUCE_BSD

namespace
{
bool redirectRefused = false;

int noteRefusal (Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess)
        redirectRefused = true;

    return 0;
}

// A window manager that takes windows in without showing them until told, and does what they ask
// of their place and size, as a manager does before it has placed a window.
struct TestWindowManager
{
    TestWindowManager() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        // The error handler is the process's; JUCE's goes back once the selection is answered.
        const auto previous = XSetErrorHandler (noteRefusal);
        XSelectInput (display, DefaultRootWindow (display), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync (display, False);
        XSetErrorHandler (previous);
        managing = ! redirectRefused;
    }

    ~TestWindowManager()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Handles what the windows asked for since the last call.
    void serve()
    {
        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (event.type == MapRequest)
                mapRequested = true;

            if (event.type == ConfigureRequest)
            {
                const auto& request = event.xconfigurerequest;
                XWindowChanges changes {};
                changes.x = request.x;
                changes.y = request.y;
                changes.width = request.width;
                changes.height = request.height;
                changes.border_width = request.border_width;
                XConfigureWindow (display, request.window, static_cast<unsigned> (request.value_mask) & (CWX | CWY | CWWidth | CWHeight | CWBorderWidth),
                                  &changes);
            }
        }

        XSync (display, False);
    }

    // The manager's own move: not redirected, as it is the manager's.
    void move (Window window, juce::Point<int> place)
    {
        XMoveWindow (display, window, place.x, place.y);
        XSync (display, False);
    }

    void show (Window window)
    {
        XMapWindow (display, window);
        XSync (display, False);
    }

    juce::Point<int> placeOnServer (Window window)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);
        return { attributes.x, attributes.y };
    }

    Display* display;
    bool managing = false;
    bool mapRequested = false;
};

// JUCE's first paint of a window asks the server for the window's place once more; a corner read
// before it would be undone by it rather than by the window.
struct PaintWitness final : juce::Component
{
    void paint (juce::Graphics&) override { painted = true; }
    bool painted = false;
};
} // namespace

TEST (WindowPlaceKept, AMoveBeforeTheWindowIsShownIsPutBackAndOneAfterIsLeftAlone)
{
    TestWindowManager manager;
    ASSERT_NE (manager.display, nullptr) << "needs an X display";
    ASSERT_TRUE (manager.managing) << "needs a display without a window manager";

    quillotron::test::HolderEnvironment environment;
    juce::PropertySet settings;
    settings.setValue (quillotron::storedKeys::windowX, 100);
    settings.setValue (quillotron::storedKeys::windowY, 120);
    StandaloneFilterWindow window ("Quillotron", juce::Colours::black, &settings, { PluginInOuts { 0, 2 } });
    PaintWitness witness;
    witness.setBounds (0, 0, 1, 1);
    window.juce::Component::addAndMakeVisible (witness);
    window.setVisible (true);

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto handle = reinterpret_cast<Window> (peer->getNativeHandle());
    const juce::Point<int> stored { 100, 120 };

    const auto runUntil = [&] (std::function<bool()> condition) {
        return quillotron::test::runMessageLoopUntil (
            [&] {
                manager.serve();
                return condition();
            });
    };

    // Where JUCE thinks the window is, and where the server has it, once JUCE's requests are handled.
    const auto isAt = [&] (juce::Point<int> place) {
        quillotron::syncWithWindowSystem();
        manager.serve();
        return window.getPosition() == place && manager.placeOnServer (handle) == place;
    };

    ASSERT_TRUE (runUntil ([&] { return manager.mapRequested; })) << "the window never asked to be shown";
    ASSERT_TRUE (runUntil ([&] { return witness.painted && isAt (stored); })) << "the window did not open at its stored place";

    // Taken in at the screen's corner, read there (more than once before the manager acts on the
    // window's request): put back, for a few places.
    for (const auto corner : { juce::Point<int> { 0, 0 }, juce::Point<int> { 3, 0 }, juce::Point<int> { 0, 3 }, juce::Point<int> { 3, 3 } })
    {
        SCOPED_TRACE (corner.toString());
        manager.move (handle, corner);
        quillotron::rereadWindowBounds (*peer);
        EXPECT_TRUE (runUntil ([&] { return isAt (stored); })) << "left at " << window.getPosition().toString();
    }

    // A manager that insists places the window itself.
    const juce::Point<int> insisted { 7, 9 };
    manager.move (handle, insisted);
    quillotron::rereadWindowBounds (*peer);
    EXPECT_TRUE (runUntil ([&] { return isAt (insisted); })) << "at " << window.getPosition().toString();

    // Once shown, the window goes where the manager (or the musician dragging it) puts it.
    manager.show (handle);
    ASSERT_TRUE (runUntil ([&] { return quillotron::isShownByWindowSystem (*peer); }));
    const juce::Point<int> dragged { 300, 200 };
    manager.move (handle, dragged);
    quillotron::rereadWindowBounds (*peer);
    EXPECT_TRUE (runUntil ([&] { return isAt (dragged); })) << "at " << window.getPosition().toString();
}
#endif
