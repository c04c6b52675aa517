// The main window's title-bar look: its colours, the buttons it makes and how they draw.

#include <TitleBarLookAndFeel.h>
#include <MessageLoop.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
const juce::Colour nearBlack { 0xff101010 };
const juce::Colour glyphGrey { 0xffaaaaaa };
const juce::Colour glyphGreen { 0xff0a830a };
const juce::Colour fallbackGrey { 0xff808080 };
const juce::Colour darkSchemeWidgetBackground { 0xff263238 };
const juce::Colour darkSchemeWindowBackground { 0xff323e44 };

// 0xaaaaaa at alpha 0x99 over 0x101010.
const juce::Colour translucentGreyOverNearBlack { 0xff6c6c6c };

// Anti-aliasing blends edge pixels, and the 8-pixel glyphs have strokes little more than a pixel
// wide: pixels centred on a stroke get within a few percent of its colour.
constexpr int onStrokeTolerance = 16;
// Allows for the rounding of a translucent colour blended over an opaque one, and is far too small
// to let one of the colours above pass for another.
constexpr int blendTolerance = 2;

std::string hex (juce::Colour colour)
{
    return "0x" + colour.toDisplayString (true).toLowerCase().toStdString();
}

::testing::AssertionResult pixelIs (const juce::Image& image, juce::Point<int> point, juce::Colour expected,
                                    int tolerance = 0)
{
    // A point outside the image reads as transparent black, so a misplaced test point fails on
    // alpha against the opaque colours used here.
    const auto actual = image.getPixelAt (point.x, point.y);
    const auto off = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };

    if (off (actual.getAlpha(), expected.getAlpha()) <= tolerance
        && off (actual.getRed(), expected.getRed()) <= tolerance
        && off (actual.getGreen(), expected.getGreen()) <= tolerance
        && off (actual.getBlue(), expected.getBlue()) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << point.x << ", " << point.y << ") is " << hex (actual)
                                         << ", expected " << hex (expected) << " within " << tolerance;
}

/** Every pixel of the image outside the area has the colour. */
::testing::AssertionResult allPixelsOutsideAre (const juce::Image& image, juce::Rectangle<int> area,
                                                juce::Colour expected, int tolerance = 0)
{
    // Stops at the first wrong pixel, so a failure names one point and not thousands. An empty
    // image would pass, so callers must give the component a size first.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! area.contains (x, y))
                if (auto result = pixelIs (image, { x, y }, expected, tolerance); ! result)
                    return result;

    return ::testing::AssertionSuccess();
}

juce::Image snapshotOf (juce::Component& component)
{
    // At scale 1 one image pixel is one component unit, so test points can be written in the
    // component's own coordinates, with (0, 0) at its top left.
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** One of our title-bar buttons inside a document window that uses our look. */
class ButtonInWindow
{
public:
    ButtonInWindow (int buttonType, int width, int height)
    {
        // The look goes on the window, not on the button, because the button takes its background
        // from the nearest window's look. The content has no look of its own and inherits this
        // one.
        window.setLookAndFeel (&look);
        button.reset (look.createDocumentWindowButton (buttonType));
        content.setSize (width + 20, height + 20);
        content.addAndMakeVisible (*button);
        button->setBounds (10, 10, width, height);
        // The window does not own the content, which is a member here; it resizes itself to fit
        // it, so the button keeps the exact size the test asked for.
        window.setContentNonOwned (&content, true);
    }

    ~ButtonInWindow()
    {
        // Members are destroyed in reverse order, so content goes before window. The window must
        // let go of it here, and drop the look before that is destroyed as well.
        window.clearContentComponent();
        window.setLookAndFeel (nullptr);
    }

    juce::OtherLookAndFeel look;
    juce::DocumentWindow window { "", juce::Colours::black, juce::DocumentWindow::allButtons, false };
    juce::Component content;
    std::unique_ptr<juce::Button> button;
};

// In a 40 x 20 close button the cross fills the 8 x 8 square at (16, 6); these pixels are centred
// on its two diagonals, and these lie in the square well away from them.
const std::vector<juce::Point<int>> crossPixels { { 17, 7 }, { 18, 8 }, { 19, 9 }, { 20, 10 }, { 21, 11 }, { 22, 12 }, { 17, 12 }, { 18, 11 }, { 19, 10 }, { 20, 9 }, { 21, 8 }, { 22, 7 } };
// At (20, 7) the pixel's centre is 4.5 across and 1.5 down inside the square, while the diagonals
// cross that row at 1.5 and 6.5, so the thin strokes do not reach it.
const std::vector<juce::Point<int>> besideCrossPixels { { 20, 7 }, { 20, 12 }, { 17, 10 }, { 23, 10 } };
// The side is two fifths of the button's height, 8 of 20, and the square is centred: (40 - 8) / 2
// = 16 and (20 - 8) / 2 = 6. The larger buttons below follow the same rule, with 40 of 100 and 80
// of 200.
const juce::Rectangle<int> crossSquare { 16, 6, 8, 8 };

// Returns moved copies, so the shared point lists stay valid for the cases that use them
// unshifted.
std::vector<juce::Point<int>> shifted (const std::vector<juce::Point<int>>& points, int dx)
{
    std::vector<juce::Point<int>> result;
    for (auto p : points)
        result.push_back (p.translated (dx, 0));
    return result;
}
} // namespace

TEST (TitleBarLookAndFeel, ChangesOnlyTheSchemesWidgetBackground)
{
    juce::OtherLookAndFeel look;
    using Scheme = juce::LookAndFeel_V4::ColourScheme;

    EXPECT_EQ (look.getCurrentColourScheme().getUIColour (Scheme::widgetBackground), nearBlack);
    EXPECT_EQ (look.getCurrentColourScheme().getUIColour (Scheme::windowBackground), darkSchemeWindowBackground);

    // The scheme is not installed again, so colours derived from it keep the dark scheme's values.
    EXPECT_EQ (look.findColour (juce::TextButton::buttonColourId), darkSchemeWidgetBackground);
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), darkSchemeWindowBackground);
}

TEST (TitleBarLookAndFeel, MakesTheMinimiseMaximiseAndCloseButtonsOnly)
{
    struct FactoryCase
    {
        int type;
        const char* expectedName; // null: no button
    };

    // JUCE's button types are the bits 1, 2 and 4. The 3 and 7 are combinations of them and 8 is
    // the next bit, so these cases require the factory to compare whole values and not test single
    // bits.
    const std::vector<FactoryCase> cases {
        { juce::DocumentWindow::minimiseButton, "minimise" },
        { juce::DocumentWindow::maximiseButton, "maximise" },
        { juce::DocumentWindow::closeButton, "close" },
        { 0, nullptr },
        { 3, nullptr },
        { 7, nullptr },
        { 8, nullptr },
        { -1, nullptr },
    };

    juce::OtherLookAndFeel look;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        // The factory hands back a raw pointer that the caller owns, so it is wrapped at once and
        // freed on each way out of the loop body.
        std::unique_ptr<juce::Button> button (look.createDocumentWindowButton (c.type));

        if (c.expectedName == nullptr)
        {
            EXPECT_EQ (button, nullptr);
            continue;
        }

        // A fatal check, because the lines after it dereference the button; for a null pointer the
        // cast also gives null and the test ends here.
        ASSERT_NE (dynamic_cast<juce::myLookAndFeel_V4_DocumentWindowButton*> (button.get()), nullptr);
        EXPECT_EQ (button->getName(), c.expectedName);
        EXPECT_EQ (button->getButtonText(), c.expectedName);
        EXPECT_FALSE (button->getToggleState());
    }
}

TEST (TitleBarLookAndFeel, CloseButtonDrawsItsStatesWithInvertedAndDimmedColours)
{
    enum class State
    {
        normal,
        pointerOver,
        heldDown,
        disabled,
        parentDisabled
    };

    struct StateCase
    {
        const char* name;
        State state;
        juce::Colour area;
        juce::Colour glyph;
    };

    // The blended grey is worked out per channel: alpha 0x99 is 153 / 255 = 0.6, and 170 * 0.6 +
    // 16 * 0.4 = 108.4, which is 0x6c. It serves as the area of a held button and as the cross of
    // a disabled one.
    const std::vector<StateCase> cases {
        { "normal", State::normal, nearBlack, glyphGrey },
        { "pointer over it: inverted", State::pointerOver, glyphGrey, nearBlack },
        { "held down: translucent grey, near-black cross", State::heldDown, translucentGreyOverNearBlack, nearBlack },
        { "disabled: dimmed cross", State::disabled, nearBlack, translucentGreyOverNearBlack },
        { "parent disabled: dimmed cross", State::parentDisabled, nearBlack, translucentGreyOverNearBlack },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new window and button for each case, so a state set in one cannot carry over into the
        // next.
        ButtonInWindow fixture (juce::DocumentWindow::closeButton, 40, 20);
        auto& button = *fixture.button;

        switch (c.state)
        {
            case State::normal: break;
            case State::pointerOver: button.setState (juce::Button::buttonOver); break;
            case State::heldDown: button.setState (juce::Button::buttonDown); break;
            case State::disabled: button.setEnabled (false); break;
            // The button's own enabled flag stays set; a component counts as disabled when a
            // parent is, and the drawing has to follow that too.
            case State::parentDisabled: fixture.content.setEnabled (false); break;
        }

        const auto image = snapshotOf (button);

        // The area needs a tolerance here because the held-down fill is translucent, and its blend
        // may round differently from the constant.
        EXPECT_TRUE (allPixelsOutsideAre (image, crossSquare, c.area, blendTolerance));

        for (auto p : besideCrossPixels)
            EXPECT_TRUE (pixelIs (image, p, c.area, blendTolerance));

        for (auto p : crossPixels)
            EXPECT_TRUE (pixelIs (image, p, c.glyph, onStrokeTolerance));
    }
}

TEST (TitleBarLookAndFeel, GlyphsFillTheSquareInTheMiddleOfTheButton)
{
    struct GlyphCase
    {
        const char* name;
        int type;
        int width, height;
        bool toggled;
        juce::Colour colour;
        // Checked without tolerance, so even a faint anti-aliased edge spilling over the square
        // fails.
        juce::Rectangle<int> square;         // nothing is drawn outside it
        std::vector<juce::Point<int>> glyph; // well inside a stroke
        // For the minimise bar, the square spans 30 to 70 and the bar is 6 thick around 50, so it
        // covers rows 47 to 52. Rows 48, 50 and 51 are therefore stroke points, while 45 and 54
        // must be clear.
        std::vector<juce::Point<int>> empty; // inside the square, well away from the strokes
    };

    // The full-screen outline lies in a 100 x 100 square at (60, 60) of a 200 x 200 button, at
    // 80 / 175 pixels per unit of its 100-unit grid.
    const std::vector<GlyphCase> cases {
        { "close, 40 x 20", juce::DocumentWindow::closeButton, 40, 20, false, glyphGrey,
          crossSquare, crossPixels, besideCrossPixels },
        { "close, 15 x 20: the square's left edge truncates to 4", juce::DocumentWindow::closeButton, 15, 20, false, glyphGrey,
          crossSquare.translated (-12, 0), shifted (crossPixels, -12), shifted (besideCrossPixels, -12) },
        { "close toggled: still the cross", juce::DocumentWindow::closeButton, 40, 20, true, glyphGrey,
          crossSquare, crossPixels, besideCrossPixels },
        { "minimise: a bar 6 thick across the middle", juce::DocumentWindow::minimiseButton, 100, 100, false, glyphGrey, { 30, 30, 40, 40 }, { { 31, 48 }, { 50, 50 }, { 68, 51 } }, { { 50, 45 }, { 50, 54 }, { 35, 35 }, { 65, 65 } } },
        { "minimise toggled: still the bar", juce::DocumentWindow::minimiseButton, 100, 100, true, glyphGrey, { 30, 30, 40, 40 }, { { 31, 48 }, { 50, 50 }, { 68, 51 } }, { { 50, 45 }, { 50, 54 }, { 35, 35 }, { 65, 65 } } },
        { "maximise: a green plus", juce::DocumentWindow::maximiseButton, 100, 100, false, glyphGreen, { 30, 30, 40, 40 }, { { 50, 31 }, { 50, 68 }, { 31, 50 }, { 68, 50 }, { 50, 50 } }, { { 35, 35 }, { 65, 65 }, { 40, 60 }, { 60, 40 } } },
        { "maximise toggled: the two-squares outline", juce::DocumentWindow::maximiseButton, 200, 200, true, glyphGreen, { 60, 60, 80, 80 },
          // Each edge of the lower-right square, then the left and top edges of the upper-left one.
          { { 133, 110 }, { 110, 133 }, { 87, 110 }, { 110, 87 }, { 66, 89 }, { 89, 66 } },
          // The centre, the gap between the two squares, and where the upper-left square's right
          // and bottom edges would run inside the lower-right one.
          { { 100, 100 }, { 110, 110 }, { 77, 77 }, { 112, 108 }, { 108, 112 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ButtonInWindow fixture (c.type, c.width, c.height);
        // Set without a notification, since only the drawing matters. In the cases above the
        // toggle changes the maximise glyph alone.
        fixture.button->setToggleState (c.toggled, juce::dontSendNotification);

        const auto image = snapshotOf (*fixture.button);

        EXPECT_TRUE (allPixelsOutsideAre (image, c.square, nearBlack));

        for (auto p : c.glyph)
            EXPECT_TRUE (pixelIs (image, p, c.colour, onStrokeTolerance));

        for (auto p : c.empty)
            EXPECT_TRUE (pixelIs (image, p, nearBlack, blendTolerance));
    }
}

TEST (TitleBarLookAndFeel, BackgroundFollowsTheNearestWindowsLook)
{
    // Declared outside the loop so that they outlive the windows and components that point to
    // them.
    juce::OtherLookAndFeel ours;
    juce::LookAndFeel_V4 plainV4;
    juce::LookAndFeel_V3 v3;

    enum class Host
    {
        none,
        component,
        window,
        windowInsideWindow
    };

    struct BackgroundCase
    {
        const char* name;
        Host host;
        juce::LookAndFeel* outerLook; // the outer window's, or the component's
        juce::LookAndFeel* innerLook; // the content's, or the inner window's
        juce::Colour expected;
    };

    // The look that counts is the one in force on the nearest window. If it has a V4 colour
    // scheme, the background is that scheme's widget background; with V3, which has none, or with
    // no window at all, it is the fallback grey.
    const std::vector<BackgroundCase> cases {
        { "no parent", Host::none, nullptr, nullptr, fallbackGrey },
        { "in a component using our look, outside any window", Host::component, &ours, nullptr, fallbackGrey },
        { "in a window using our look", Host::window, &ours, nullptr, nearBlack },
        { "in a window using the default look", Host::window, nullptr, nullptr, darkSchemeWidgetBackground },
        { "in a window using plain V4", Host::window, &plainV4, nullptr, darkSchemeWidgetBackground },
        { "in a window using V3", Host::window, &v3, nullptr, fallbackGrey },
        { "content uses our look, its window V4: the window's counts", Host::window, &plainV4, &ours,
          darkSchemeWidgetBackground },
        { "nearest window inherits our look", Host::windowInsideWindow, &ours, nullptr, nearBlack },
        { "nearest window uses V3 inside one using ours", Host::windowInsideWindow, &ours, &v3, fallbackGrey },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Our look makes the button in each case, so the cross stays the same and only the
        // background can vary with the host.
        std::unique_ptr<juce::Button> button (ours.createDocumentWindowButton (juce::DocumentWindow::closeButton));
        button->setBounds (0, 0, 40, 20);

        juce::Component component;
        juce::DocumentWindow window { "", juce::Colours::black, juce::DocumentWindow::allButtons, false };
        juce::ResizableWindow innerWindow { "", false };
        component.setSize (40, 20);
        innerWindow.setSize (40, 20);

        switch (c.host)
        {
            case Host::none:
                break;

            case Host::component:
                component.setLookAndFeel (c.outerLook);
                component.addAndMakeVisible (*button);
                break;

            case Host::window:
                window.setLookAndFeel (c.outerLook);
                // Mostly null, so the content inherits the window's look. The case with a look
                // here proves that the button skips its parent's and asks the window.
                component.setLookAndFeel (c.innerLook);
                component.addAndMakeVisible (*button);
                window.setContentNonOwned (&component, true);
                break;

            case Host::windowInsideWindow:
                window.setLookAndFeel (c.outerLook);
                innerWindow.setLookAndFeel (c.innerLook);
                // In debug builds ResizableWindow declares its own addAndMakeVisible, which
                // asserts to steer callers to a content component. Naming the base class adds the
                // button directly, making the inner window its parent.
                innerWindow.juce::Component::addAndMakeVisible (*button);
                window.setContentNonOwned (&innerWindow, true);
                break;
        }

        const auto image = snapshotOf (*button);
        EXPECT_TRUE (allPixelsOutsideAre (image, crossSquare, c.expected));
        EXPECT_TRUE (pixelIs (image, { 20, 10 }, glyphGrey, onStrokeTolerance));

        // Taken apart by hand, from the inside out. The inner window is destroyed before the outer
        // one that holds it as content, so the outer must release it first, and the looks are
        // cleared once nothing is left to draw.
        button.reset();
        window.clearContentComponent();
        window.setLookAndFeel (nullptr);
        innerWindow.setLookAndFeel (nullptr);
        component.setLookAndFeel (nullptr);
    }
}

TEST (TitleBarLookAndFeel, WindowTakesOurButtonsAndBarUntilItsLookIsCleared)
{
    struct ClosingWindow : public juce::DocumentWindow
    {
        ClosingWindow() : DocumentWindow ("", juce::Colours::black, juce::DocumentWindow::allButtons, false) {}
        // Counts the calls in place of JUCE's default, which asserts because a window with a close
        // button is expected to override it.
        void closeButtonPressed() override { ++closeRequests; }
        int closeRequests = 0;
    };

    const auto isOurs = [] (juce::Button* b) {
        return dynamic_cast<juce::myLookAndFeel_V4_DocumentWindowButton*> (b) != nullptr;
    };

    juce::OtherLookAndFeel look;
    ClosingWindow window;
    window.setSize (400, 300);

    // A change of look makes the window throw away its title-bar buttons and have the new look
    // create others. Button pointers fetched before such a change are dangling after it, so they
    // are fetched again each time.
    window.setLookAndFeel (&look);

    ASSERT_NE (window.getCloseButton(), nullptr);
    ASSERT_NE (window.getMinimiseButton(), nullptr);
    ASSERT_NE (window.getMaximiseButton(), nullptr);
    EXPECT_TRUE (isOurs (window.getCloseButton()));
    EXPECT_TRUE (isOurs (window.getMinimiseButton()));
    EXPECT_TRUE (isOurs (window.getMaximiseButton()));

    {
        // The bar and the corners of the buttons, clear of their glyphs.
        const auto image = snapshotOf (window);
        EXPECT_TRUE (pixelIs (image, { 4, 4 }, nearBlack));

        for (auto* button : { window.getMinimiseButton(), window.getMaximiseButton(), window.getCloseButton() })
        {
            const auto bounds = button->getBounds();
            EXPECT_TRUE (pixelIs (image, bounds.getTopLeft() + juce::Point<int> { 1, 1 }, nearBlack));
            // getBottomRight lies one past the last pixel, so subtracting 2 lands one pixel in
            // from the corner, mirroring the (1, 1) at the top left.
            EXPECT_TRUE (pixelIs (image, bounds.getBottomRight() - juce::Point<int> { 2, 2 }, nearBlack));
        }
    }

    // The window listens to our button. An off-screen window is inactive and so disables its
    // title-bar buttons; enable this one to click it.
    window.getCloseButton()->setEnabled (true);
    // triggerClick only posts the click, so nothing has been counted when it returns; the message
    // loop must run before closeRequests can reach 1.
    window.getCloseButton()->triggerClick();
    EXPECT_TRUE (quillotron::test::runMessageLoopUntil ([&] { return window.closeRequests == 1; }));

    window.setLookAndFeel (nullptr);

    // isOurs is false for a null pointer too, so without these checks a window that lost its
    // buttons would pass the expectations below.
    ASSERT_NE (window.getCloseButton(), nullptr);
    ASSERT_NE (window.getMinimiseButton(), nullptr);
    ASSERT_NE (window.getMaximiseButton(), nullptr);
    EXPECT_FALSE (isOurs (window.getCloseButton()));
    EXPECT_FALSE (isOurs (window.getMinimiseButton()));
    EXPECT_FALSE (isOurs (window.getMaximiseButton()));

    const auto image = snapshotOf (window);
    // With its own look cleared the window falls back to JUCE's default one, a V4 look with the
    // dark scheme, so the bar and the button corner both turn to that scheme's widget background.
    EXPECT_TRUE (pixelIs (image, { 4, 4 }, darkSchemeWidgetBackground));
    EXPECT_TRUE (pixelIs (image, window.getCloseButton()->getBounds().getTopLeft() + juce::Point<int> { 1, 1 },
                          darkSchemeWidgetBackground));
}
