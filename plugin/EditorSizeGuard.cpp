// Keeps a hosted editor's window within what the display shows. Message thread only.

#include "EditorSizeGuard.h"

namespace quillotron
{
EditorSize EditorSizeGuard::fit (EditorSize wanted, EditorSize room)
{
    room = { juce::jlimit (1, maximumSide, room.width), juce::jlimit (1, maximumSide, room.height) };
    const EditorSize fitted { juce::jmin (wanted.width, room.width), juce::jmin (wanted.height, room.height) };

    if (fitted == wanted)
    {
        holding = false;
        return wanted;
    }

    if (! holding)
        juce::Logger::writeToLog ("The instrument's editor asks for " + juce::String (wanted.width) + " x "
                                  + juce::String (wanted.height) + ", more than the display shows; it is held at "
                                  + juce::String (fitted.width) + " x " + juce::String (fitted.height));

    holding = true;
    return fitted;
}

EditorSize EditorSizeGuard::roomFor (juce::Component& window, EditorSize editorSize)
{
    if (! window.isOnDesktop())
        return maximumRoom;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds());

    if (display == nullptr || display->userArea.isEmpty())
        return maximumRoom;

    // What the window adds around its editor (the title bar, the borders) stays whatever size the
    // editor takes. A window wider than a narrow editor is not all frame.
    auto frameWidth = juce::jmax (0, window.getWidth() - editorSize.width);
    auto frameHeight = juce::jmax (0, window.getHeight() - editorSize.height);

    if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (&window))
    {
        const auto border = resizable->getContentComponentBorder();
        frameWidth = border.getLeftAndRight();
        frameHeight = border.getTopAndBottom();
    }

    return { juce::jmax (1, display->userArea.getWidth() - frameWidth),
             juce::jmax (1, display->userArea.getHeight() - frameHeight) };
}
} // namespace quillotron
