// Sizes across the boundary with a hosted plug-in's editor. Message thread only.

#include "EditorScale.h"

#include <cmath>

namespace quillotron
{
namespace
{
int scaled (int side, double factor) noexcept
{
    return static_cast<int> (std::lround (static_cast<double> (side) * factor));
}
} // namespace

EditorScale EditorScale::of (const juce::Component& hostedEditor)
{
    // As JUCE's VST 2 host sizes the plug-in's window: the native window's scale times our
    // desktop scale. A macOS view is measured in points, which plug-ins use too.
#if JUCE_MAC
    const double native = 1.0;
#else
    auto* peer = hostedEditor.getPeer();
    const double native = peer != nullptr ? peer->getPlatformScaleFactor() : 1.0;
#endif
    auto* top = hostedEditor.getTopLevelComponent();
    const double desktop = top != nullptr ? static_cast<double> (top->getDesktopScaleFactor()) : 1.0;
    const double scale = native * desktop;

    return { std::isfinite (scale) && scale > 0.0 ? scale : 1.0 };
}

EditorSize EditorScale::toLogical (EditorSize pixels) const noexcept
{
    return { juce::jmax (1, scaled (pixels.width, 1.0 / pixelsPerUnit)),
             juce::jmax (1, scaled (pixels.height, 1.0 / pixelsPerUnit)) };
}

EditorSize EditorScale::toPixels (EditorSize logical) const noexcept
{
    return { scaled (logical.width, pixelsPerUnit), scaled (logical.height, pixelsPerUnit) };
}

bool EditorScale::isEchoOf (EditorSize request, EditorSize logical) const noexcept
{
    // Whole pixels can miss the exact product by less than one unit's worth of pixels.
    const auto tolerance = static_cast<double> (static_cast<int> (std::ceil (pixelsPerUnit)) - 1);
    const auto near = [&] (int asked, int side) {
        return std::abs (static_cast<double> (asked) - static_cast<double> (side) * pixelsPerUnit) <= juce::jmax (0.0, tolerance);
    };

    return near (request.width, logical.width) && near (request.height, logical.height);
}

std::vector<void*> EditorScale::windowsLeftAtScaleOne (const ChildWindows& place) const
{
    std::vector<void*> left;

    if (place.parentWidth <= 0 || place.parentHeight <= 0)
        return left;

    const auto atScaleOne = [&] (int side, int placeSide) {
        return std::abs (static_cast<double> (side) * pixelsPerUnit - static_cast<double> (placeSide)) < 1.0;
    };

    for (const auto& child : place.children)
        if (child.mapped && atScaleOne (child.width, place.parentWidth) && atScaleOne (child.height, place.parentHeight))
            left.push_back (child.handle);

    return left;
}
} // namespace quillotron
