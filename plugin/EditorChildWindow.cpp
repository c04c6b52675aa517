// A native window of our own for the instrument's editor, inside the main window. Message thread
// only.

#include "EditorChildWindow.h"

namespace quillotron
{
EditorChildWindow::EditorChildWindow (juce::Component& toFollow)
    : juce::ComponentMovementWatcher (&toFollow),
      placeholder (toFollow)
{
    setOpaque (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    attachToPlaceholdersWindow();
}

EditorChildWindow::~EditorChildWindow()
{
    if (isOnDesktop())
        removeFromDesktop();
}

void EditorChildWindow::paint (juce::Graphics& g)
{
    // Seen only until the plug-in's own window covers ours.
    g.fillAll (juce::Colours::black);
}

void EditorChildWindow::attachToPlaceholdersWindow()
{
    auto* peer = placeholder.getPeer();
    auto* newParent = peer != nullptr ? peer->getNativeHandle() : nullptr;

    if (newParent == parentWindow && isOnDesktop() == (newParent != nullptr))
        return;

    // Whatever lives in our window sees it go, then come back under the new parent.
    if (isOnDesktop())
        removeFromDesktop();

    parentWindow = newParent;

    if (parentWindow == nullptr)
        return;

    followPlaceholder();
    setVisible (placeholder.isShowing());
    addToDesktop (0, parentWindow);
    followPlaceholder();
}

void EditorChildWindow::followPlaceholder()
{
    if (auto* top = placeholder.getTopLevelComponent(); top != nullptr && top != &placeholder)
        setBounds (top->getLocalArea (&placeholder, placeholder.getLocalBounds()));
}

void EditorChildWindow::componentMovedOrResized (bool, bool)
{
    followPlaceholder();
}

void EditorChildWindow::componentPeerChanged()
{
    attachToPlaceholdersWindow();
}

void EditorChildWindow::componentVisibilityChanged()
{
    setVisible (placeholder.isShowing());
}
} // namespace quillotron
