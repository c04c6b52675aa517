// The main window's look: a near-black title bar with flat minimise, maximise and close buttons.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{

/** A flat title-bar button that draws one glyph, inverted while the pointer is over it. */
class myLookAndFeel_V4_DocumentWindowButton : public Button
{
public:
    myLookAndFeel_V4_DocumentWindowButton (const String& name, Colour colour,
                                           const Path& normal, const Path& toggled);
    ~myLookAndFeel_V4_DocumentWindowButton() override;

    void paintButton (Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    Colour glyphColour;
    Path normalShape, toggledShape;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (myLookAndFeel_V4_DocumentWindowButton)
};

/** The dark V4 look with a near-black title bar and its own title-bar buttons. */
class OtherLookAndFeel : public LookAndFeel_V4
{
public:
    OtherLookAndFeel();
    ~OtherLookAndFeel() override;

    /** A new button for DocumentWindow's minimise, maximise or close flag, owned by the caller;
        null for any other type.
    */
    Button* createDocumentWindowButton (int buttonType) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OtherLookAndFeel)
};

} // namespace juce
