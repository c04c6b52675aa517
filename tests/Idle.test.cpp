// What the application does while there is nothing to do: a window with nothing to draw wakes
// nobody, an instrument's editor is idled only while its window shows and stays open, as it was,
// while the window is hidden or minimised, and timers fall due without a thread of their own.
//
// Wake-ups are the message thread's context switches, read from /proc while the loop blocks in
// its poll as the application's does (juce::dispatchNextMessageOnSystemQueue); the figures are
// far apart: a timer at the display's rate (100 Hz on Xvfb) makes 50 in half a second, the
// editor's idle some 25, and what is left (the holder's and the editor's own timers, twice a
// second) a handful.

#include "HolderTestSupport.h"
#include "MessageLoop.h"
#include "TestPaths.h"

#include <PluginEditor.h>
#include <StandaloneFilterWindow.h>
#include <WindowSystemSync.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace quillotron::test;

namespace
{
// The calling thread's context switches so far.
long contextSwitchesOfThisThread()
{
    std::ifstream status ("/proc/thread-self/status");
    long total = 0;

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stol (line.substr (line.find (':') + 1));

    return total;
}

// Runs the message loop for the time as the application runs it, blocking in its poll between
// messages; returns the message thread's wake-ups meanwhile.
long wakeUpsWhileBlockingFor (int milliseconds)
{
    bool done = false;
    juce::Timer::callAfterDelay (milliseconds, [&done] { done = true; });
    const auto before = contextSwitchesOfThisThread();

    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);

    return contextSwitchesOfThisThread() - before;
}

constexpr int watchMs = 500;

// As a window manager minimises and restores a window: its WM_STATE property.
void setWindowManagerState (juce::Component& window, long state);
constexpr long fewWakeUps = 8;

struct PaintCounter final : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkgrey);
    }

    int paints = 0;
};

bool isShown (juce::Component& c) { return c.getPeer() != nullptr && quillotron::isShownByWindowSystem (*c.getPeer()); }
} // namespace

TEST (Idle, AWindowDrawsOnlyWhatIsDueAndAVerticalBlankListenerStillRunsAtTheDisplaysRate)
{
    PaintCounter window;
    window.setBounds (100, 100, 300, 200);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return isShown (window) && window.paints > 0; }));

    // The drawing's image is let go three seconds after its last use; then nothing is due.
    wakeUpsWhileBlockingFor (3500);
    EXPECT_LE (wakeUpsWhileBlockingFor (watchMs), fewWakeUps) << "a window with nothing to draw kept waking";

    // An animation that asks for the vertical blank gets every one, at the display's rate.
    {
        int blanks = 0;
        juce::VBlankAttachment attachment (&window, [&blanks] { ++blanks; });
        const auto wakeUps = wakeUpsWhileBlockingFor (watchMs);
        EXPECT_GE (blanks, 30) << "the display's rate is 100 Hz on Xvfb";
        EXPECT_GE (wakeUps, blanks);
    }

    EXPECT_LE (wakeUpsWhileBlockingFor (watchMs), fewWakeUps) << "the timer kept running after the last listener went";

    // Repaints asked for more often than the display's rate are drawn at its rate, not starved.
    const auto paintsBefore = window.paints;
    struct Asker final : juce::Timer
    {
        explicit Asker (juce::Component& c) : target (c) { startTimer (4); }
        void timerCallback() override { target.repaint(); }
        juce::Component& target;
    } asker (window);

    wakeUpsWhileBlockingFor (watchMs);
    EXPECT_GE (window.paints - paintsBefore, 20) << "repaints asked every 4 ms at 100 Hz";
    asker.stopTimer();

    // Minimised, what is asked for waits; restored, it is drawn.
    setWindowManagerState (window, IconicState);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getPeer()->wasMinimisedWhenLastSeen(); }));
    window.repaint();
    const auto paintsWhileMinimised = window.paints;
    EXPECT_LE (wakeUpsWhileBlockingFor (watchMs), fewWakeUps) << "a minimised window kept waking";
    EXPECT_EQ (window.paints, paintsWhileMinimised) << "a minimised window drew";

    setWindowManagerState (window, NormalState);
    EXPECT_TRUE (runBlockingMessageLoopUntil ([&] { return window.paints > paintsWhileMinimised; }, 2000))
        << "what was asked for while minimised was not drawn once restored";
}

TEST (Idle, TimersFallDueInTheMessageLoopWithoutAThreadOfTheirOwn)
{
    struct Counter final : juce::Timer
    {
        void timerCallback() override { ++firings; }
        int firings = 0;
    } fast, slow;

    fast.startTimer (10);
    slow.startTimer (50);
    wakeUpsWhileBlockingFor (watchMs);

    // Each at its own interval: some 50 and 10 firings.
    EXPECT_GE (fast.firings, 30);
    EXPECT_LE (fast.firings, 55);
    EXPECT_GE (slow.firings, 6);
    EXPECT_LE (slow.firings, 11);

    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        EXPECT_NE (task.getFile().getChildFile ("comm").loadFileAsString().trim(), "JUCE Timer") << "JUCE's timer thread runs";
}

namespace
{
/** The main window with the idle-counting fixture for its instrument. */
struct FixtureWindow
{
    struct Counts
    {
        int idles = 0, opens = 0, closes = 0;
    };

    FixtureWindow()
        : window ("Quillotron", juce::Colours::black, &settings, { PluginInOuts { 0, 2 } })
    {
        window.setVisible (true);
    }

    static Counts counts()
    {
        Counts c;
        // The module the holder loaded, by its path: RTLD_NOLOAD only finds it.
        if (auto* module = ::dlopen (fixtureFile ("QuillotronIdleCounter.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD))
        {
            if (auto* read = reinterpret_cast<void (*) (int*, int*, int*)> (::dlsym (module, "quillotronIdleCounts")))
                read (&c.idles, &c.opens, &c.closes);

            ::dlclose (module);
        }

        return c;
    }

    HolderEnvironment environment;
    struct UseFixture
    {
        UseFixture() { ::setenv ("QUILLOTRON_PLUGIN_PATH", fixtureFile ("QuillotronIdleCounter.so").getFullPathName().toRawUTF8(), 1); }
    } useFixture;
    juce::PropertySet settings;
    StandaloneFilterWindow window;
};

void setWindowManagerState (juce::Component& window, long state)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto wmState = XInternAtom (display, "WM_STATE", False);
    const long data[] { state, 0 };
    XChangeProperty (display, reinterpret_cast<Window> (window.getPeer()->getNativeHandle()), wmState, wmState, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (data), 2);
    XSync (display, False);
    XCloseDisplay (display);
}

struct AwayCase
{
    const char* name;
    void (*goAway) (juce::Component&);
    void (*comeBack) (juce::Component&);
};

const AwayCase awayCases[] {
    { "hidden", [] (juce::Component& w) { w.setVisible (false); }, [] (juce::Component& w) { w.setVisible (true); } },
    { "minimised", [] (juce::Component& w) { setWindowManagerState (w, IconicState); }, [] (juce::Component& w) { setWindowManagerState (w, NormalState); } },
};
} // namespace

TEST (Idle, AnEditorIsNotIdledWhileItsWindowIsAwayAndComesBackAsItWas)
{
    for (const auto& away : awayCases)
    {
        SCOPED_TRACE (away.name);
        // The counts are the module's, which stays loaded from one case to the next.
        const auto atStart = FixtureWindow::counts();
        FixtureWindow main;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return main.counts().idles >= atStart.idles + 5; })) << "the editor is never idled";

        away.goAway (main.window);
        // The window's change reaches the editor within the first look.
        wakeUpsWhileBlockingFor (watchMs);
        const auto whileAway = main.counts();
        const auto wakeUps = wakeUpsWhileBlockingFor (watchMs);
        const auto after = main.counts();
        EXPECT_EQ (after.idles, whileAway.idles) << "idled while its window is " << away.name;
        EXPECT_LE (wakeUps, fewWakeUps) << "the message thread kept waking while the window is " << away.name;
        EXPECT_EQ (after.closes, atStart.closes) << "the editor closed while its window is " << away.name;

        away.comeBack (main.window);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return main.counts().idles >= after.idles + 5; }, 2000)) << "not idled again once back";
        EXPECT_EQ (main.counts().opens, atStart.opens + 1) << "the editor was opened again: it did not come back as it was";
        EXPECT_EQ (main.counts().closes, atStart.closes);
    }
}

TEST (Idle, AnEditorRightInAMinimisedWindowIsNotIdledAndStaysOpen)
{
    // As JUCE's host shows an editor anywhere: in a window of its own, with none of ours between.
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, fixtureFile ("QuillotronIdleCounter.so").getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    const auto atStart = FixtureWindow::counts();
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
        ASSERT_NE (editor, nullptr);
        juce::Component window;
        window.addAndMakeVisible (*editor);
        window.setBounds (100, 100, editor->getWidth(), editor->getHeight());
        window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible (true);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return FixtureWindow::counts().idles >= atStart.idles + 5; })) << "the editor is never idled";

        setWindowManagerState (window, IconicState);
        wakeUpsWhileBlockingFor (watchMs);
        const auto whileAway = FixtureWindow::counts();
        wakeUpsWhileBlockingFor (watchMs);
        EXPECT_EQ (FixtureWindow::counts().idles, whileAway.idles) << "idled while its window is minimised";
        EXPECT_EQ (FixtureWindow::counts().closes, atStart.closes) << "the editor closed while its window is minimised";

        setWindowManagerState (window, NormalState);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return FixtureWindow::counts().idles >= whileAway.idles + 5; }, 2000)) << "not idled again once back";
        EXPECT_EQ (FixtureWindow::counts().opens, atStart.opens + 1) << "the editor was opened again";
        editor = nullptr;
    }
}
