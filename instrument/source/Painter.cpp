// The Painter on cairo when the build found it, plain Xlib otherwise; used on the host's UI thread.

#include "Painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if QUILLOTRON_HAVE_CAIRO
#include <cairo/cairo.h>
#include <cairo/cairo-xlib.h>
#endif

namespace quill
{

#if QUILLOTRON_HAVE_CAIRO

//==============================================================================
struct Painter::Impl
{
    // The constructor creates both and the destructor releases both. The context holds its own
    // reference to the surface, and this pointer keeps the surface usable after the context is
    // gone.
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;

    void setColour (Colour c) { cairo_set_source_rgba (cr, c.r, c.g, c.b, c.a); }

    // Builds the outline clockwise from the top right corner; cairo joins one arc to the next with
    // a straight side. It leaves the path current, so the caller must fill or stroke it.
    void roundedRectPath (float x, float y, float w, float h, float r)
    {
        // Keeps opposite corners from overlapping: a 40 by 10 box asked for radius 8 gets 5, which
        // makes its short ends half circles.
        r = std::min (r, std::min (w, h) * 0.5f);
        const double deg = M_PI / 180.0;
        // Without this, cairo would draw a line to the first arc from a current point left behind,
        // for instance by text().
        cairo_new_sub_path (cr);
        cairo_arc (cr, x + w - r, y + r, r, -90 * deg, 0);
        cairo_arc (cr, x + w - r, y + h - r, r, 0, 90 * deg);
        cairo_arc (cr, x + r, y + h - r, r, 90 * deg, 180 * deg);
        cairo_arc (cr, x + r, y + r, r, 180 * deg, 270 * deg);
        cairo_close_path (cr);
    }
};

Painter::Painter (Display* display, Drawable target, Visual* visual, int width, int height)
    : impl (new Impl())
{
    impl->surface = cairo_xlib_surface_create (display, target, visual, width, height);
    impl->cr = cairo_create (impl->surface);
    // Cap and join are set once here and hold for the strokes that follow.
    cairo_set_line_cap (impl->cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join (impl->cr, CAIRO_LINE_JOIN_ROUND);
}

Painter::~Painter()
{
    // The context goes first, then the flush pushes pending drawing out to the drawable while our
    // surface reference is still held.
    cairo_destroy (impl->cr);
    cairo_surface_flush (impl->surface);
    cairo_surface_destroy (impl->surface);
    delete impl;
}

void Painter::setTransform (float scale, float offsetX, float offsetY)
{
    // Starting from identity makes a call replace the previous transform instead of adding to it.
    // Translating before scaling keeps the offsets in device pixels: with scale 2 and offset 10, x
    // = 5 lands on pixel 20.
    cairo_identity_matrix (impl->cr);
    cairo_translate (impl->cr, offsetX, offsetY);
    cairo_scale (impl->cr, scale, scale);
}

void Painter::fillAll (Colour c)
{
    // The save and restore pair confines the identity matrix and the operator to this call, so the
    // transform from setTransform() survives. The SOURCE operator overwrites the old pixels, alpha
    // included, instead of blending with them.
    cairo_save (impl->cr);
    cairo_identity_matrix (impl->cr);
    impl->setColour (c);
    cairo_set_operator (impl->cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint (impl->cr);
    cairo_restore (impl->cr);
}

void Painter::fillRoundedRect (float x, float y, float w, float h, float radius, Colour c)
{
    impl->roundedRectPath (x, y, w, h, radius);
    impl->setColour (c);
    cairo_fill (impl->cr);
}

void Painter::strokeRoundedRect (float x, float y, float w, float h, float radius, float lineWidth, Colour c)
{
    impl->roundedRectPath (x, y, w, h, radius);
    impl->setColour (c);
    // The width is in layout units and grows with the transform. Cairo centres the stroke on the
    // path, so half of it falls outside the rectangle.
    cairo_set_line_width (impl->cr, lineWidth);
    cairo_stroke (impl->cr);
}

void Painter::fillCircle (float cx, float cy, float radius, Colour top, Colour bottom)
{
    // The gradient runs from the circle's top edge to its bottom edge, in the same layout units as
    // the arc.
    cairo_pattern_t* grad = cairo_pattern_create_linear (cx, cy - radius, cx, cy + radius);
    cairo_pattern_add_color_stop_rgba (grad, 0.0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba (grad, 1.0, bottom.r, bottom.g, bottom.b, bottom.a);
    cairo_new_path (impl->cr);
    cairo_arc (impl->cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_set_source (impl->cr, grad);
    cairo_fill (impl->cr);
    // Drops our reference; the context keeps its own for as long as the pattern is its source.
    cairo_pattern_destroy (grad);
}

void Painter::strokeArc (float cx, float cy, float radius, float fromAngle, float toAngle, float lineWidth, Colour c)
{
    // Angles are in radians and grow clockwise on screen, since y points down. Cairo would add
    // full turns to an end angle below the start, so going from 2.0 to 1.9 would draw almost a
    // whole ring instead of nothing.
    if (toAngle <= fromAngle)
        return;

    cairo_new_path (impl->cr);
    cairo_arc (impl->cr, cx, cy, radius, fromAngle, toAngle);
    impl->setColour (c);
    cairo_set_line_width (impl->cr, lineWidth);
    cairo_stroke (impl->cr);
}

void Painter::line (float x0, float y0, float x1, float y1, float lineWidth, Colour c)
{
    cairo_new_path (impl->cr);
    cairo_move_to (impl->cr, x0, y0);
    cairo_line_to (impl->cr, x1, y1);
    impl->setColour (c);
    cairo_set_line_width (impl->cr, lineWidth);
    cairo_stroke (impl->cr);
}

void Painter::fillTriangle (float x0, float y0, float x1, float y1, float x2, float y2, Colour c)
{
    cairo_new_path (impl->cr);
    cairo_move_to (impl->cr, x0, y0);
    cairo_line_to (impl->cr, x1, y1);
    cairo_line_to (impl->cr, x2, y2);
    cairo_close_path (impl->cr);
    impl->setColour (c);
    cairo_fill (impl->cr);
}

void Painter::curve (const float* xs, const float* ys, int numPoints, float lineWidth, Colour stroke,
                     bool fillBelow, float fillToY, Colour fill)
{
    // One point makes no segment, and the code below reads xs[0] and xs[numPoints - 1].
    if (numPoints < 2)
        return;

    // The path is traced separately for fill and stroke because cairo_fill consumes it, and
    // because the stroke must not follow the sides and base that close the filled area.
    auto tracePath = [&] {
        cairo_new_path (impl->cr);
        cairo_move_to (impl->cr, xs[0], ys[0]);

        for (int i = 1; i < numPoints; ++i)
            cairo_line_to (impl->cr, xs[i], ys[i]);
    };

    if (fillBelow)
    {
        tracePath();
        cairo_line_to (impl->cr, xs[numPoints - 1], fillToY);
        cairo_line_to (impl->cr, xs[0], fillToY);
        cairo_close_path (impl->cr);

        // The fade covers the last 80 units above fillToY, and higher up the fill keeps its full
        // alpha. With fillToY = 200 and alpha 0.4, it is 0.4 down to y = 120, 0.23 at 160 and 0.06
        // at 200.
        cairo_pattern_t* grad = cairo_pattern_create_linear (0, fillToY - 80, 0, fillToY);
        cairo_pattern_add_color_stop_rgba (grad, 0.0, fill.r, fill.g, fill.b, fill.a);
        cairo_pattern_add_color_stop_rgba (grad, 1.0, fill.r, fill.g, fill.b, (double) fill.a * 0.15);
        cairo_set_source (impl->cr, grad);
        cairo_fill (impl->cr);
        cairo_pattern_destroy (grad);
    }

    // Stroked after the fill so that the line lies on top of it.
    tracePath();
    impl->setColour (stroke);
    cairo_set_line_width (impl->cr, lineWidth);
    cairo_stroke (impl->cr);
}

void Painter::text (const char* s, float x, float y, float w, float h, float size, Colour c, Align align, bool bold)
{
    cairo_select_font_face (impl->cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                            bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size (impl->cr, size);

    // Measured after the face and size are set, since the extents depend on both.
    cairo_text_extents_t ext;
    cairo_text_extents (impl->cr, s, &ext);
    cairo_font_extents_t fext;
    cairo_font_extents (impl->cr, &fext);

    const double left = x, width = w, top = y, height = h;
    // x_bearing is the gap between the pen position and the first ink, so subtracting it puts the
    // visible edge on x. Centred in w = 100, ink 40 wide with a bearing of 2 starts its pen at
    // left + 28.
    double tx = left - ext.x_bearing;

    if (align == Align::centre)
        tx = left + (width - ext.width) * 0.5 - ext.x_bearing;
    else if (align == Align::right)
        tx = left + width - ext.width - ext.x_bearing;

    // Uses the font's ascent and descent, not the ink height of this string, so labels with and
    // without descenders share a baseline. With h = 20, ascent 12 and descent 4 it sits at top +
    // 14, leaving 2 units above and below.
    const double ty = top + (height + fext.ascent - fext.descent) * 0.5;
    cairo_move_to (impl->cr, tx, ty);
    impl->setColour (c);
    cairo_show_text (impl->cr, s);
}

#else

//==============================================================================
// Plain Xlib: no anti-aliasing and no transparency, but the same layout.
struct Painter::Impl
{
    // The display, drawable and visual belong to the caller and must outlive the painter; the
    // destructor frees just the GC and the font.
    Display* display = nullptr;
    Drawable target = 0;
    Visual* visual = nullptr;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    int width = 0, height = 0;
    float scale = 1.0f, ox = 0.0f, oy = 0.0f;
    // The colour of the latest fillAll(), which setColour() blends against; black until then.
    Colour background { 0, 0, 0 };

    // Applies the transform by hand, with the offset in pixels: scale 1.5 and offset 10 take x = 5
    // to 17.5, which rounds to 18.
    int px (float x) const { return (int) std::lround (ox + x * scale); }
    int py (float y) const { return (int) std::lround (oy + y * scale); }
    // For lengths, so no offset is added. The minimum of 1 keeps thin lines and small shapes
    // visible at low scales.
    int len (float v) const { return std::max (1, (int) std::lround (v * scale)); }

    // Places a 0 to 1 intensity in the bits the visual gives that channel. For mask 0xFF00 the
    // shift is 8 and the maximum 255, so 0.5 rounds to 128 and becomes 0x8000.
    static unsigned long channel (float v, unsigned long mask)
    {
        // The loop below would never find a set bit in an empty mask.
        if (mask == 0)
            return 0;

        int shift = 0;

        while (((mask >> shift) & 1) == 0)
            ++shift;

        const unsigned long maxValue = mask >> shift;
        return ((unsigned long) std::lround (std::clamp (v, 0.0f, 1.0f) * (float) maxValue) << shift) & mask;
    }

    // Blends translucent colours over the background, since core X has no alpha.
    void setColour (Colour c)
    {
        // The blend uses the stored background, not the pixels already drawn, so a translucent
        // shape over another shape does not show it through.
        const float r = c.r * c.a + background.r * (1.0f - c.a);
        const float g = c.g * c.a + background.g * (1.0f - c.a);
        const float b = c.b * c.a + background.b * (1.0f - c.a);
        const unsigned long pixel = channel (r, visual->red_mask) | channel (g, visual->green_mask)
                                    | channel (b, visual->blue_mask);
        XSetForeground (display, gc, pixel);
    }

    void setLine (float w)
    {
        XSetLineAttributes (display, gc, (unsigned int) len (w), LineSolid, CapRound, JoinRound);
    }
};

Painter::Painter (Display* display, Drawable target, Visual* visual, int width, int height)
    : impl (new Impl())
{
    impl->display = display;
    impl->target = target;
    impl->visual = visual;
    impl->width = width;
    impl->height = height;
    impl->gc = XCreateGC (display, target, 0, nullptr);
    impl->font = XLoadQueryFont (display, "-*-helvetica-medium-r-normal--12-*-*-*-*-*-iso8859-1");

    // The server may lack the first font. If the fallback is missing too, font stays null and
    // text() draws nothing.
    if (impl->font == nullptr)
        impl->font = XLoadQueryFont (display, "fixed");

    if (impl->font != nullptr)
        XSetFont (display, impl->gc, impl->font->fid);
}

Painter::~Painter()
{
    if (impl->font != nullptr)
        XFreeFont (impl->display, impl->font);

    XFreeGC (impl->display, impl->gc);
    delete impl;
}

void Painter::setTransform (float scale, float offsetX, float offsetY)
{
    // Just stored; px(), py() and len() apply it when something is drawn.
    impl->scale = scale;
    impl->ox = offsetX;
    impl->oy = offsetY;
}

void Painter::fillAll (Colour c)
{
    // Must come before setColour(), so that a translucent colour blends with itself and comes out
    // solid.
    impl->background = c;
    impl->setColour (c);
    XFillRectangle (impl->display, impl->target, impl->gc, 0, 0, (unsigned int) impl->width, (unsigned int) impl->height);
}

void Painter::fillRoundedRect (float x, float y, float w, float h, float, Colour c)
{
    impl->setColour (c);
    XFillRectangle (impl->display, impl->target, impl->gc, impl->px (x), impl->py (y),
                    (unsigned int) impl->len (w), (unsigned int) impl->len (h));
}

void Painter::strokeRoundedRect (float x, float y, float w, float h, float, float lineWidth, Colour c)
{
    impl->setColour (c);
    impl->setLine (lineWidth);
    XDrawRectangle (impl->display, impl->target, impl->gc, impl->px (x), impl->py (y),
                    (unsigned int) impl->len (w), (unsigned int) impl->len (h));
}

void Painter::fillCircle (float cx, float cy, float radius, Colour top, Colour)
{
    // Core X has no gradients, so the circle takes the top colour throughout. XFillArc wants the
    // bounding box's corner and size, and a full turn is 360 * 64.
    impl->setColour (top);
    XFillArc (impl->display, impl->target, impl->gc, impl->px (cx - radius), impl->py (cy - radius),
              (unsigned int) impl->len (2 * radius), (unsigned int) impl->len (2 * radius), 0, 360 * 64);
}

void Painter::strokeArc (float cx, float cy, float radius, float fromAngle, float toAngle, float lineWidth, Colour c)
{
    if (toAngle <= fromAngle)
        return;

    // X measures counter-clockwise in 1/64 degrees.
    const float toX = -180.0f / (float) M_PI * 64.0f;
    impl->setColour (c);
    impl->setLine (lineWidth);
    // The last argument is the sweep, not the end angle. The negative factor turns clockwise
    // radians into X's direction, so an arc from 0 to pi / 2 starts at 0 and sweeps about -5760.
    XDrawArc (impl->display, impl->target, impl->gc, impl->px (cx - radius), impl->py (cy - radius),
              (unsigned int) impl->len (2 * radius), (unsigned int) impl->len (2 * radius),
              (int) (fromAngle * toX), (int) ((toAngle - fromAngle) * toX));
}

void Painter::line (float x0, float y0, float x1, float y1, float lineWidth, Colour c)
{
    impl->setColour (c);
    impl->setLine (lineWidth);
    XDrawLine (impl->display, impl->target, impl->gc, impl->px (x0), impl->py (y0), impl->px (x1), impl->py (y1));
}

void Painter::fillTriangle (float x0, float y0, float x1, float y1, float x2, float y2, Colour c)
{
    XPoint pts[3] = { { (short) impl->px (x0), (short) impl->py (y0) },
                      { (short) impl->px (x1), (short) impl->py (y1) },
                      { (short) impl->px (x2), (short) impl->py (y2) } };
    impl->setColour (c);
    XFillPolygon (impl->display, impl->target, impl->gc, pts, 3, Convex, CoordModeOrigin);
}

void Painter::curve (const float* xs, const float* ys, int numPoints, float lineWidth, Colour stroke,
                     bool fillBelow, float fillToY, Colour fill)
{
    if (numPoints < 2)
        return;

    // The two extra slots hold the lower corners of the filled area; the outline below passes
    // numPoints and so leaves them out.
    std::vector<XPoint> pts ((std::size_t) numPoints + 2);

    for (int i = 0; i < numPoints; ++i)
        pts[(std::size_t) i] = { (short) impl->px (xs[i]), (short) impl->py (ys[i]) };

    if (fillBelow)
    {
        // Right corner first, then left, so the polygon goes round without crossing itself; X
        // closes it back to the first point.
        pts[(std::size_t) numPoints] = { (short) impl->px (xs[numPoints - 1]), (short) impl->py (fillToY) };
        pts[(std::size_t) numPoints + 1] = { (short) impl->px (xs[0]), (short) impl->py (fillToY) };
        // A flat 60 percent of the fill's alpha stands in for the cairo gradient.
        impl->setColour (fill.withAlpha (fill.a * 0.6f));
        XFillPolygon (impl->display, impl->target, impl->gc, pts.data(), numPoints + 2, Complex, CoordModeOrigin);
    }

    impl->setColour (stroke);
    impl->setLine (lineWidth);
    XDrawLines (impl->display, impl->target, impl->gc, pts.data(), numPoints, CoordModeOrigin);
}

// Size and weight are ignored: the text keeps the loaded font's size whatever the scale.
void Painter::text (const char* s, float x, float y, float w, float h, float, Colour c, Align align, bool)
{
    if (impl->font == nullptr)
        return;

    const int n = (int) std::strlen (s);
    const int tw = XTextWidth (impl->font, s, n);
    int tx = impl->px (x);

    // The text width is already in pixels, so it is subtracted after px() has converted the
    // anchor.
    if (align == Align::centre)
        tx = impl->px (x + w * 0.5f) - tw / 2;
    else if (align == Align::right)
        tx = impl->px (x + w) - tw;

    // Centres the font's ascent and descent on the box's middle; ascent 11 and descent 3 put the
    // baseline 4 pixels below it.
    const int ty = impl->py (y + h * 0.5f) + (impl->font->ascent - impl->font->descent) / 2;
    impl->setColour (c);
    XDrawString (impl->display, impl->target, impl->gc, tx, ty, s, n);
}

#endif

} // namespace quill
