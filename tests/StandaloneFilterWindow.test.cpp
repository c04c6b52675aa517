// Where the main window opens, over a table of saved positions and display layouts.

#include <StandaloneFilterWindow.h>
#include <StoredKeys.h>

#include <gtest/gtest.h>

#include <tuple>

namespace
{
// The user area is the part of the display left over by docks and panels. It is passed separately
// from the total area because the expected positions are worked out from the user area.
juce::Displays::Display makeDisplay (juce::Rectangle<int> total, juce::Rectangle<int> user, bool isMain)
{
    juce::Displays::Display display {};
    display.totalArea = total;
    display.userArea = user;
    display.isMain = isMain;
    display.scale = 1.0;
    display.dpi = 96.0;
    return display;
}

struct PlacementCase
{
    const char* name;
    // Empty means that neither position key is put into the settings, which differs from storing a
    // position of 0, 0.
    std::optional<juce::Point<int>> saved;
    juce::Point<int> windowSize;
    bool twoDisplays;
    juce::Point<int> expected;
};
} // namespace

// The size must come back unchanged in every case, even when the window can't fit; only the
// position is adjusted.
TEST (StandaloneFilterWindow, PlacesItselfAtTheSavedPositionClampedIntoADisplay)
{
    // A 1920 x 1080 primary display with a 30-pixel dock at the bottom, and a 1280 x 1024 one to its right.
    const auto primary = makeDisplay ({ 0, 0, 1920, 1080 }, { 0, 0, 1920, 1050 }, true);
    const auto secondary = makeDisplay ({ 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 }, false);

    // Centring uses the primary user area: (1920 - 640) / 2 = 640 and (1050 - 408) / 2 = 321. The
    // bottom-right limit is 1920 - 640 = 1280 and 1050 - 408 = 642. A window saved at x 1900 has
    // 20 pixels on the primary display and 620 on the second, so it moves to the second one's left
    // edge, 1920, and keeps its y of 100.
    const std::vector<PlacementCase> cases {
        { "never saved: centred on the primary display", std::nullopt, { 640, 408 }, true, { 640, 321 } },
        { "-100 on one side counts as never saved", juce::Point<int> { -100, 250 }, { 640, 408 }, false, { 640, 321 } },
        { "inside the display: as saved", juce::Point<int> { 100, 120 }, { 640, 408 }, false, { 100, 120 } },
        { "off the only display: bottom-right of its user area", juce::Point<int> { 5000, 5000 }, { 640, 408 }, false, { 1280, 642 } },
        { "larger than the user area: its top-left", juce::Point<int> { 10, 10 }, { 2500, 1200 }, false, { 0, 0 } },
        { "mostly on the second display: pulled into it", juce::Point<int> { 1900, 100 }, { 640, 408 }, true, { 1920, 100 } },
        { "off every display: the last display", juce::Point<int> { -5000, -5000 }, { 640, 408 }, true, { 1920, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::PropertySet settings;
        if (c.saved.has_value())
        {
            settings.setValue (quillotron::storedKeys::windowX, c.saved->x);
            settings.setValue (quillotron::storedKeys::windowY, c.saved->y);
        }

        // Order matters: the secondary display is added last, so it is the one expected for a
        // window that is off both.
        juce::Array<juce::Displays::Display> displays { primary };
        if (c.twoDisplays)
            displays.add (secondary);

        const auto bounds = StandaloneFilterWindow::chooseWindowBounds (&settings, c.windowSize, displays);
        EXPECT_EQ (bounds.getPosition(), c.expected);
        EXPECT_EQ (bounds.getWidth(), c.windowSize.x);
        EXPECT_EQ (bounds.getHeight(), c.windowSize.y);
    }
}

TEST (StandaloneFilterWindow, ReadsTheSavedPositionAsJuceReadsAnInteger)
{
    // Leading digits count, as with PropertySet::getIntValue; only what would overflow the window's
    // arithmetic is clamped, and the display clamps the rest.
    const juce::Array<juce::Displays::Display> displays { makeDisplay ({ 0, 0, 1920, 1080 }, { 0, 0, 1920, 1050 }, true) };
    const juce::Point<int> windowSize { 640, 408 }, centred { 640, 321 };

    // "12abc" reads as 12 and "abc" as 0. The two extreme integers end at the display's limits,
    // 1920 - 640 = 1280 and 0. "-100.5" reads as -100 and so counts as never saved, while
    // -99999999 is an ordinary position that is pulled to 0.
    const std::vector<std::tuple<const char*, const char*, juce::Point<int>>> cases {
        { "100.0", "120", { 100, 120 } },
        { " 30", "\t40", { 30, 40 } },
        { "12abc", "120", { 12, 120 } },
        { "abc", "120", { 0, 120 } },
        { "", "120", { 0, 120 } },
        { "+5", "120", { 5, 120 } },
        { "2147483647", "-2147483648", { 1280, 0 } },
        { "-99999999", "120", { 0, 120 } },
        { "100", "-100", centred },
        { "-100.5", "120", centred },
    };

    for (const auto& [x, y, expected] : cases)
    {
        SCOPED_TRACE (juce::String (x) + ", " + y);
        juce::PropertySet settings;
        // The values go in as text, the form they have when read from a settings file, so the
        // parsing is part of what is tested.
        settings.setValue (quillotron::storedKeys::windowX, x);
        settings.setValue (quillotron::storedKeys::windowY, y);
        EXPECT_EQ (StandaloneFilterWindow::chooseWindowBounds (&settings, windowSize, displays).getPosition(), expected);
    }
}

TEST (StandaloneFilterWindow, WithoutSettingsTheWindowIsCentred)
{
    // Odd sizes bring rounding into play: half of 1001 is taken as 500 and half of 301 as 150,
    // giving x 350; likewise 400 - 100 gives y 300.
    const juce::Array<juce::Displays::Display> displays { makeDisplay ({ 0, 0, 1001, 801 }, { 0, 0, 1001, 801 }, true) };
    EXPECT_EQ (StandaloneFilterWindow::chooseWindowBounds (nullptr, { 301, 201 }, displays).getPosition(),
               juce::Point<int> (500 - 150, 400 - 100));
}

//==============================================================================
#include "HolderTestSupport.h"

// The limits belong to the editor, but the constrainer is handed bounds of the whole window, so
// the border has to be added to each limit before the two can be compared.
TEST (StandaloneFilterWindow, DraggedSizesFollowTheEditorsLimitsAndKeepTheOppositeEdge)
{
    quillotron::test::HolderEnvironment environment;
    juce::PropertySet settings;
    StandaloneFilterWindow window ("Quillotron", juce::Colours::black, &settings, { PluginInOuts { 0, 2 } });

    auto* editor = window.pluginHolder->processor->getActiveEditor();
    ASSERT_NE (editor, nullptr);
    editor->setResizeLimits (300, 200, 800, 600);

    const auto border = window.getContentComponentBorder();
    const juce::Rectangle<int> previous (100, 100, 500 + border.getLeftAndRight(), 400 + border.getTopAndBottom());
    const auto limits = juce::Rectangle<int> (0, 0, 4000, 4000);

    struct DragCase
    {
        const char* name;
        juce::Rectangle<int> proposed;
        bool top, left, bottom, right;
        juce::Rectangle<int> expected;
    };

    // These turn an editor size into the window size that holds it, which keeps the table
    // independent of the border's thickness.
    const auto w = [&] (int editorWidth) { return editorWidth + border.getLeftAndRight(); };
    const auto h = [&] (int editorHeight) { return editorHeight + border.getTopAndBottom(); };

    // In the first row the border cancels out: the bottom lies at 100 + 400 and the height is cut
    // from 900 to 600, so the top lands at -100, above the limits' upper edge, and that is
    // accepted. In the second the right edge lies at 100 + 500, and the minimum width of 300 puts
    // the left edge at 300.
    const std::vector<DragCase> cases {
        { "top edge far up: bottom stays, height at the editor's maximum",
          { 100, -400, w (500), h (900) },
          true,
          false,
          false,
          false,
          { 100, previous.getBottom() - h (600), w (500), h (600) } },
        { "left edge far right: right stays, width at the editor's minimum",
          { 590, 100, w (10), h (400) },
          false,
          true,
          false,
          false,
          { previous.getRight() - w (300), 100, w (300), h (400) } },
        { "bottom-right corner within limits: taken as dragged",
          { 100, 100, w (700), h (500) },
          false,
          false,
          true,
          true,
          { 100, 100, w (700), h (500) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bounds = c.proposed;
        // checkBounds changes the rectangle in place, hence the copy of the proposed bounds above.
        window.decoratorConstrainer.checkBounds (bounds, previous, limits, c.top, c.left, c.bottom, c.right);
        EXPECT_EQ (bounds, c.expected);
    }

    // Without content the window falls back on the plain constrainer.
    auto* content = window.decoratorConstrainer.contentComponent;
    // The content pointer is saved and put back after the check, so the window is destroyed with
    // the member as it was.
    window.decoratorConstrainer.contentComponent = nullptr;
    auto free = juce::Rectangle<int> (100, -400, w (500), h (900));
    window.decoratorConstrainer.checkBounds (free, previous, limits, true, false, false, false);
    // A height of 900 passes although the editor allows at most 600, which shows that the editor's
    // limits no longer take part.
    EXPECT_EQ (free.getHeight(), h (900));
    window.decoratorConstrainer.contentComponent = content;
}
