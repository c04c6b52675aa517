// A native window of our own for the instrument's editor, inside the main window. Message thread
// only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillotron
{
/** A native child window of the window that shows `placeholder`, kept exactly over it, for a
    plug-in's editor to live in.

    The plug-in gets this window as the parent of its own. An editor that puts itself at the origin
    of the window it is given (editors built with JUCE do, whenever they resize or idle) then lands
    where the placeholder is, not over the title bar. The window follows the placeholder's place,
    size, visibility and native window; it never takes the keyboard focus itself.
*/
class EditorChildWindow : public juce::Component,
                          private juce::ComponentMovementWatcher
{
public:
    /** Follows `placeholder`, which must outlive this window. */
    explicit EditorChildWindow (juce::Component& placeholder);
    ~EditorChildWindow() override;

    void paint (juce::Graphics&) override;

private:
    void componentMovedOrResized (bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void attachToPlaceholdersWindow();
    void followPlaceholder();

    juce::Component& placeholder;

    // The native window of the placeholder's window that ours is a child of; not owned.
    void* parentWindow = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorChildWindow)
};
} // namespace quillotron
