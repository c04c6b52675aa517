// Drawing for the editor: filled and stroked shapes, curves and text on an X drawable.
#pragma once

#include <X11/Xlib.h>

namespace quill
{

struct Colour
{
    float r, g, b, a = 1.0f;

    Colour withAlpha (float newAlpha) const noexcept { return { r, g, b, newAlpha }; }
};

enum class Align
{
    left,
    centre,
    right
};

// Draws into an X drawable in a logical coordinate space that is scaled and offset to fit
// the window. Uses cairo (anti-aliased) when the build found it, plain Xlib otherwise.
class Painter
{
public:
    Painter (Display* display, Drawable target, Visual* visual, int width, int height);
    ~Painter();

    Painter (const Painter&) = delete;
    Painter& operator= (const Painter&) = delete;

    // Maps logical coordinates: device = offset + logical * scale.
    void setTransform (float scale, float offsetX, float offsetY);

    void fillAll (Colour c);
    void fillRoundedRect (float x, float y, float w, float h, float radius, Colour c);
    void strokeRoundedRect (float x, float y, float w, float h, float radius, float lineWidth, Colour c);
    void fillCircle (float cx, float cy, float radius, Colour top, Colour bottom);
    // Angles in radians, 0 pointing right, increasing clockwise (screen coordinates).
    void strokeArc (float cx, float cy, float radius, float fromAngle, float toAngle, float lineWidth, Colour c);
    void line (float x0, float y0, float x1, float y1, float lineWidth, Colour c);
    void fillTriangle (float x0, float y0, float x1, float y1, float x2, float y2, Colour c);
    // Open curve; when fillTo is given the area between the curve and y = fillToY is filled first.
    void curve (const float* xs, const float* ys, int numPoints, float lineWidth, Colour stroke,
                bool fillBelow, float fillToY, Colour fill);
    void text (const char* s, float x, float y, float w, float h, float size, Colour c, Align align, bool bold);

private:
    struct Impl;
    Impl* impl;
};

} // namespace quill
