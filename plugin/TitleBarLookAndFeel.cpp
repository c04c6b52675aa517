// The main window's look: a near-black title bar with flat minimise, maximise and close buttons.

#include "TitleBarLookAndFeel.h"

namespace juce
{

myLookAndFeel_V4_DocumentWindowButton::myLookAndFeel_V4_DocumentWindowButton (const String& name, Colour colour,
                                                                              const Path& normal, const Path& toggled)
    : Button (name),
      glyphColour (colour),
      normalShape (normal),
      toggledShape (toggled)
{
}

myLookAndFeel_V4_DocumentWindowButton::~myLookAndFeel_V4_DocumentWindowButton() = default;

void myLookAndFeel_V4_DocumentWindowButton::paintButton (Graphics& g, bool shouldDrawButtonAsHighlighted,
                                                         bool shouldDrawButtonAsDown)
{
    // Match the title bar, which V4 fills with its scheme's widget background; only the nearest
    // window counts, so a nested window with another look keeps its own.
    auto background = Colours::grey;

    if (auto* window = findParentComponentOfClass<ResizableWindow>())
        if (auto* lf = dynamic_cast<LookAndFeel_V4*> (&window->getLookAndFeel()))
            background = lf->getCurrentColourScheme().getUIColour (LookAndFeel_V4::ColourScheme::widgetBackground);

    g.fillAll (background);

    auto colour = (! isEnabled() || shouldDrawButtonAsDown) ? glyphColour.withAlpha (0.6f)
                                                            : glyphColour;

    if (shouldDrawButtonAsHighlighted)
    {
        g.fillAll (colour);
        colour = background;
    }

    g.setColour (colour);

    const auto& shape = getToggleState() ? toggledShape : normalShape;

    const auto height = getHeight();
    const auto square = Rectangle<int> ((getWidth() - height) / 2, 0, height, height)
                            .toFloat()
                            .reduced ((float) height * 0.3f);

    const auto bounds = shape.getBounds();

    // Scaling a flat shape would divide by zero, so it is drawn as it is.
    if (bounds.getWidth() == 0.0f || bounds.getHeight() == 0.0f)
        g.fillPath (shape);
    else
        g.fillPath (shape, shape.getTransformToScaleToFit (square, true));
}

//==============================================================================
OtherLookAndFeel::OtherLookAndFeel()
{
    // Only the scheme entry changes: reinstalling the scheme would also recolour every widget
    // that V4 derived from the widget background.
    getCurrentColourScheme().setUIColour (ColourScheme::widgetBackground, Colour (0xff101010));
}

OtherLookAndFeel::~OtherLookAndFeel() = default;

Button* OtherLookAndFeel::createDocumentWindowButton (int buttonType)
{
    constexpr auto thickness = 0.15f;

    Path shape;

    if (buttonType == DocumentWindow::minimiseButton)
    {
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);
        return new myLookAndFeel_V4_DocumentWindowButton ("minimise", Colour (0xffaaaaaa), shape, shape);
    }

    if (buttonType == DocumentWindow::maximiseButton)
    {
        shape.addLineSegment ({ 0.5f, 0.0f, 0.5f, 1.0f }, thickness);
        shape.addLineSegment ({ 0.0f, 0.5f, 1.0f, 0.5f }, thickness);

        // Full-screen: the outline of a square overlapping the lower right of another one.
        Path fullscreenShape;
        fullscreenShape.startNewSubPath (45.0f, 100.0f);
        fullscreenShape.lineTo (0.0f, 100.0f);
        fullscreenShape.lineTo (0.0f, 0.0f);
        fullscreenShape.lineTo (100.0f, 0.0f);
        fullscreenShape.lineTo (100.0f, 45.0f);
        fullscreenShape.addRectangle (45.0f, 45.0f, 100.0f, 100.0f);
        PathStrokeType (30.0f).createStrokedPath (fullscreenShape, fullscreenShape);

        return new myLookAndFeel_V4_DocumentWindowButton ("maximise", Colour (0xff0a830a), shape, fullscreenShape);
    }

    if (buttonType == DocumentWindow::closeButton)
    {
        shape.addLineSegment ({ 0.0f, 0.0f, 1.0f, 1.0f }, thickness);
        shape.addLineSegment ({ 1.0f, 0.0f, 0.0f, 1.0f }, thickness);
        return new myLookAndFeel_V4_DocumentWindowButton ("close", Colour (0xffaaaaaa), shape, shape);
    }

    return nullptr;
}

} // namespace juce
