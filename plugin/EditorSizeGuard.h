// Keeps a hosted editor's window within what the display shows. Message thread only.
#pragma once

#include "EditorScale.h"

#include <juce_core/juce_core.h>

namespace quillotron
{
/** Fits the sizes an editor asks for to the room there is.

    Whatever an editor asks, it gets no more than `room`: the display's work area less our window's
    own frame. An editor that keeps asking for more than that (one that answers each resize with a
    larger request feeds on its own growth) is held at the room's edge, and the log says so once
    for every such run, until it asks for a size that fits again.
*/
class EditorSizeGuard
{
public:
    /** The size to give an editor that asks for `wanted`, both in logical units. */
    EditorSize fit (EditorSize wanted, EditorSize room);

    /** True while the last request did not fit. */
    bool isHolding() const noexcept { return holding; }

    /** The room for an editor of `editorSize` inside `window`: the work area of the display the
        window is on, less what the window adds around its editor. Unbounded (`maximumRoom`) for an
        editor that is not in a window on a display. */
    static EditorSize roomFor (juce::Component& window, EditorSize editorSize);

    /** Beyond this side a window's backing image alone would take gigabytes. */
    static constexpr int maximumSide = 16384;
    static constexpr EditorSize maximumRoom { maximumSide, maximumSide };

private:
    bool holding = false;
};
} // namespace quillotron
