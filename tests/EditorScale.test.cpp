// Sizes between a plug-in's pixels and the window's logical units, and the guard that keeps an
// editor within the display.

#include <EditorScale.h>
#include <EditorSizeGuard.h>

#include <gtest/gtest.h>

using quillotron::EditorScale;
using quillotron::EditorSize;
using quillotron::EditorSizeGuard;

TEST (EditorScale, ConvertsBothWaysAndAnEchoOfOurOwnResizeIsNoNewRequest)
{
    struct Case
    {
        double scale;
        EditorSize pixels, logical;
    };

    // The plug-in's pixels shown in logical units, and the pixels those units cover again.
    for (const auto& c : { Case { 1.0, { 640, 380 }, { 640, 380 } },
                           Case { 2.0, { 1280, 760 }, { 640, 380 } },
                           Case { 2.0, { 601, 401 }, { 301, 201 } },
                           Case { 1.5, { 451, 300 }, { 301, 200 } },
                           Case { 3.0, { 1, 2 }, { 1, 1 } } })
    {
        const EditorScale scale { c.scale };
        EXPECT_EQ (scale.toLogical (c.pixels), c.logical) << c.scale;
        EXPECT_TRUE (scale.isEchoOf (scale.toPixels (c.logical), c.logical)) << c.scale;
    }

    struct EchoCase
    {
        const char* what;
        double scale;
        EditorSize request, ours;
        bool echo;
    };

    const EchoCase echoes[] {
        // At 1 an echo is exact: a plug-in that asks for one pixel more asks for something new,
        // on either side.
        { "one pixel wider at 1", 1.0, { 641, 380 }, { 640, 380 }, false },
        { "one pixel taller at 1", 1.0, { 640, 381 }, { 640, 380 }, false },
        // Above 1 a request within the rounding of the window's pixels is the plug-in following us.
        { "within the rounding at 2", 2.0, { 1281, 759 }, { 640, 380 }, true },
        { "within the rounding at 1.25", 1.25, { 376, 250 }, { 301, 200 }, true },
        { "the width beyond the rounding at 2", 2.0, { 1282, 760 }, { 640, 380 }, false },
        { "the height beyond the rounding at 2", 2.0, { 1280, 762 }, { 640, 380 }, false },
        // Twice what we gave, as an editor that scales what it is given once more asks: new, and
        // shown at its own pixels, not twice them again.
        { "twice ours at 2", 2.0, { 2560, 1520 }, { 640, 380 }, false },
    };

    for (const auto& c : echoes)
        EXPECT_EQ ((EditorScale { c.scale }).isEchoOf (c.request, c.ours), c.echo) << c.what;

    EXPECT_EQ ((EditorScale { 2.0 }).toLogical ({ 2560, 1520 }), (EditorSize { 1280, 760 }));
}

TEST (EditorScale, AnEditorWithoutAWindowIsAtTheDesktopsOwnScale)
{
    juce::Component editor;
    EXPECT_DOUBLE_EQ (EditorScale::of (editor).pixelsPerUnit, 1.0);
}

TEST (EditorScale, OnlyTheEditorsShownWindowsLeftAtTheShareOfScaleOneAreFitted)
{
    using quillotron::ChildWindows;

    // Handles that name the windows in the cases.
    auto* const editor = reinterpret_cast<void*> (1);
    auto* const hidden = reinterpret_cast<void*> (2);
    auto* const focus = reinterpret_cast<void*> (3);
    auto* const surface = reinterpret_cast<void*> (4);

    struct Case
    {
        const char* what;
        double scale;
        ChildWindows place;
        std::vector<void*> fitted;
    };

    // A toolkit's hidden window at the share, and a 1 x 1 one, in every order around the editor's.
    for (const auto& c : std::initializer_list<Case> {
             { "alone at 200 %", 2.0, { 800, 600, { { editor, 400, 300, true } } }, { editor } },
             { "alone at 300 %", 3.0, { 1200, 900, { { editor, 400, 300, true } } }, { editor } },
             { "between a hidden one and a 1 x 1 one", 2.0, { 800, 600, { { hidden, 400, 300, false }, { editor, 400, 300, true }, { focus, 1, 1, true } } }, { editor } },
             { "below both", 3.0, { 1200, 900, { { editor, 400, 300, true }, { focus, 1, 1, true }, { hidden, 400, 300, false } } }, { editor } },
             { "above both", 3.0, { 1200, 900, { { focus, 1, 1, true }, { hidden, 400, 300, false }, { editor, 400, 300, true } } }, { editor } },
             { "with a surface of its size above it", 2.0, { 800, 600, { { editor, 400, 300, true }, { surface, 400, 300, true } } }, { editor, surface } },
             // At 150 % the place is rounded to whole pixels.
             { "at 150 %, the place rounded", 1.5, { 451, 300, { { editor, 301, 200, true } } }, { editor } },
             { "filling its place", 2.0, { 800, 600, { { editor, 800, 600, true }, { focus, 1, 1, true } } }, {} },
             { "at a size of its own", 2.0, { 960, 680, { { editor, 700, 500, true } } }, {} },
             { "at the share one way only", 2.0, { 800, 600, { { editor, 400, 600, true } } }, {} },
             { "at the share the other way only", 3.0, { 1200, 900, { { editor, 1200, 300, true } } }, {} },
             { "a pixel off the share", 3.0, { 1200, 900, { { editor, 401, 300, true } } }, {} },
             { "a pixel short of the rounded place at 150 %", 1.5, { 451, 300, { { editor, 300, 200, true } } }, {} },
             { "hidden only", 2.0, { 800, 600, { { hidden, 400, 300, false } } }, {} },
             { "in a place with no size", 2.0, { 0, 0, { { editor, 0, 0, true } } }, {} } })
    {
        EXPECT_EQ ((EditorScale { c.scale }).windowsLeftAtScaleOne (c.place), c.fitted) << c.what;
    }
}

TEST (EditorSizeGuard, HoldsAnEditorWithinTheRoomAndSaysSoOncePerRun)
{
    struct Logged : juce::Logger
    {
        Logged() { juce::Logger::setCurrentLogger (this); }
        ~Logged() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::StringArray lines;
    } log;

    EditorSizeGuard guard;
    const EditorSize room { 1900, 1000 };

    EXPECT_EQ (guard.fit ({ 900, 650 }, room), (EditorSize { 900, 650 }));
    EXPECT_FALSE (guard.isHolding());
    EXPECT_EQ (log.lines.size(), 0);

    // A run that keeps growing: held at the room's edge, told once.
    EXPECT_EQ (guard.fit ({ 1800, 1300 }, room), (EditorSize { 1800, 1000 }));
    EXPECT_EQ (guard.fit ({ 3600, 2600 }, room), room);
    EXPECT_EQ (guard.fit ({ 7200, 5200 }, room), room);

    EXPECT_TRUE (guard.isHolding());
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains ("1800 x 1300")) << log.lines[0];

    // A size that fits ends the run; the next run is told again.
    EXPECT_EQ (guard.fit ({ 640, 380 }, room), (EditorSize { 640, 380 }));
    EXPECT_FALSE (guard.isHolding());
    guard.fit ({ 4000, 380 }, room);
    EXPECT_EQ (log.lines.size(), 2);

    // No room is larger than a window can be, and none is empty.
    EXPECT_EQ (guard.fit ({ 100000, 100000 }, EditorSizeGuard::maximumRoom), (EditorSize { 16384, 16384 }));
    EXPECT_EQ (guard.fit ({ 50, 50 }, { 0, -5 }), (EditorSize { 1, 1 }));
}

TEST (EditorSizeGuard, TheRoomIsTheDisplaysWorkAreaLessTheWindowsFrame)
{
    juce::Component window;
    EXPECT_EQ (EditorSizeGuard::roomFor (window, { 300, 200 }), EditorSizeGuard::maximumRoom);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    window.setBounds (display->userArea.getX() + 10, display->userArea.getY() + 10, 304, 230);
    window.addToDesktop (0);
    EXPECT_EQ (EditorSizeGuard::roomFor (window, { 300, 200 }),
               (EditorSize { display->userArea.getWidth() - 4, display->userArea.getHeight() - 30 }));
    window.removeFromDesktop();

    // A window's frame is its border around the content, even where the window is wider than a
    // narrow editor: the title bar needs its width, the editor does not.
    juce::DocumentWindow documentWindow ("", juce::Colours::black, 0);
    documentWindow.setBounds (display->userArea.getX() + 10, display->userArea.getY() + 10, 600, 200);
    documentWindow.addToDesktop();
    const auto border = documentWindow.getContentComponentBorder();
    EXPECT_EQ (EditorSizeGuard::roomFor (documentWindow, { 100, 50 }),
               (EditorSize { display->userArea.getWidth() - border.getLeftAndRight(),
                             display->userArea.getHeight() - border.getTopAndBottom() }));
    documentWindow.removeFromDesktop();
}
