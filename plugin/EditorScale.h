// Sizes across the boundary with a hosted plug-in's editor. Message thread only.
#pragma once

#include "WindowSystemSync.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace quillotron
{
/** A width and a height, in whichever unit the caller names. */
struct EditorSize
{
    int width = 0;
    int height = 0;

    bool operator== (const EditorSize& other) const noexcept { return width == other.width && height == other.height; }
    bool operator!= (const EditorSize& other) const noexcept { return ! operator== (other); }
};

/** How many of a plug-in's pixels make one of JUCE's logical units where its editor is shown.

    A plug-in speaks of its editor in its own pixels: the sizes it asks its host for and the size of
    the window it is given. JUCE lays our window out in logical units, which it draws at the
    desktop's scale (2 at a 200 % desktop). Every size that crosses between the two passes through
    here, at the scale of the native window the plug-in's editor lives in: the same scale at which
    JUCE's VST 2 host sizes the plug-in's window and tells the plug-in its scale.
*/
struct EditorScale
{
    /** The scale where `hostedEditor` is shown now; 1 while it has no native window. */
    static EditorScale of (const juce::Component& hostedEditor);

    /** The logical size that shows `pixels` of the plug-in's; at least 1 each way. */
    EditorSize toLogical (EditorSize pixels) const noexcept;

    /** The plug-in's pixels that `logical` units cover. */
    EditorSize toPixels (EditorSize logical) const noexcept;

    /** True when a plug-in that asks for `request` only repeats the size its window has at
        `logical` units: at a scale above 1 that size is rounded to whole pixels, so a request up to
        the rounding away from it is the plug-in following us, not a new wish. */
    bool isEchoOf (EditorSize request, EditorSize logical) const noexcept;

    /** The windows in a plug-in editor's place (the children of the window it was given) that
        were left at the size the place has at a scale of 1, while the place is shown at this
        scale: the shown ones whose two sides are the place's over the scale. A toolkit's other
        windows beside the editor's, hidden or of another size, are not among them. At 1 these are
        the shown windows that fill the place already. */
    std::vector<void*> windowsLeftAtScaleOne (const ChildWindows& place) const;

    double pixelsPerUnit = 1.0;
};
} // namespace quillotron
