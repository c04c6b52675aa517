// The editor's layout, painting and mouse handling; all on the host's UI thread, polled from idle.

#include "X11Editor.h"
#include "Painter.h"
#include "Programs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quill
{

namespace
{
// Shows the synth's parameters in a window of its own inside the host's and turns mouse input into
// controller calls. Nothing here runs by itself: each idle call applies a pending size, drains the
// X events, compares the controller's values with the shown copies and repaints at most once.
// Painting reads the shown copies and draws to backBuffer in 640 by 380 layout units, then copies
// the result to the window. A new width or height also needs a new backBuffer and transform. A
// null display means the window couldn't be opened, and a zero window that it is gone.
constexpr float logicalWidth = 640.0f, logicalHeight = 380.0f;
// Five cells of 121.6 fill 608 units, the width less a 16-unit margin on both sides; two rows of
// 114 from y 152 end at 380, the bottom edge.
constexpr float knobAreaX = 16.0f, cellWidth = 121.6f, firstRowY = 152.0f, rowHeight = 114.0f;
constexpr float knobCentreOffset = 46.0f;
// Angles grow clockwise because y points down: the arc starts at 135 degrees, lower left, passes
// the top at half value and ends at 405, lower right.
constexpr float arcStart = 0.75f * 3.14159265f, arcSweep = 1.5f * 3.14159265f;

const Colour background { 0.075f, 0.078f, 0.098f };
const Colour headerFill { 0.105f, 0.113f, 0.137f };
const Colour panelFill { 0.098f, 0.105f, 0.129f };
const Colour panelEdge { 0.165f, 0.176f, 0.212f };
const Colour textBright { 0.902f, 0.910f, 0.933f };
const Colour textDim { 0.525f, 0.545f, 0.588f };
const Colour track { 0.165f, 0.176f, 0.208f };
const Colour titleGold { 0.949f, 0.800f, 0.518f };

const Colour oscColour { 0.310f, 0.820f, 0.773f };
const Colour filterColour { 0.965f, 0.678f, 0.333f };
const Colour envColour { 0.718f, 0.580f, 0.957f };
const Colour outColour { 0.988f, 0.506f, 0.506f };

// Relies on the parameter indices being grouped in this order, as each test only checks a group's
// upper end.
Colour accentFor (int index)
{
    if (index <= kDetune)
        return oscColour;
    if (index <= kEnvAmount)
        return filterColour;
    if (index <= kRelease)
        return envColour;
    return outColour;
}

struct Rect
{
    float x, y, w, h;
    bool contains (float px, float py) const noexcept { return px >= x && px < x + w && py >= y && py < y + h; }
};

const Rect programBox { 236.0f, 11.0f, 208.0f, 26.0f };
const Rect previousHit { 236.0f, 11.0f, 34.0f, 26.0f };
const Rect nextHit { 410.0f, 11.0f, 34.0f, 26.0f };
const Rect sizeButton { 540.0f, 12.0f, 84.0f, 24.0f };

// The X error handler is process-wide, so it is only swapped in around calls that may
// fail because the host handed us a stale window.
int trappedErrors = 0;

// Returning keeps the process alive, where Xlib's default handler would end the host.
int trapError (Display*, XErrorEvent*)
{
    ++trappedErrors;
    return 0;
}

// X reports errors of one-way requests later, so failed first waits for the server. The destructor
// doesn't wait; call failed before the scope ends, or a late error meets the restored handler. The
// counter is shared and zeroed by each new trap, so traps can't be nested.
class ScopedErrorTrap
{
public:
    explicit ScopedErrorTrap (Display* d) : display (d)
    {
        trappedErrors = 0;
        previous = XSetErrorHandler (trapError);
    }

    ~ScopedErrorTrap() { XSetErrorHandler (previous); }

    bool failed()
    {
        XSync (display, False);
        return trappedErrors != 0;
    }

private:
    Display* display;
    XErrorHandler previous = nullptr;
};
}

//==============================================================================
X11Editor::X11Editor (EditorController& c, Window parent, int initialWidth, int initialHeight)
    : controller (c), width (std::max (initialWidth, 64)), height (std::max (initialHeight, 64))
{
    if (parent == 0)
        return;

    // A connection of our own, so that idle's event loop sees no events meant for the host.
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    ScopedErrorTrap trap (display);
    XWindowAttributes parentAttributes {};

    // The query doubles as a test that the parent exists. On failure the connection is closed and
    // display goes back to null, which idle and the destructor take as nothing to do.
    if (XGetWindowAttributes (display, parent, &parentAttributes) == 0 || trap.failed())
    {
        XCloseDisplay (display);
        display = nullptr;
        return;
    }

    visual = parentAttributes.visual;
    depth = parentAttributes.depth;

    XSetWindowAttributes attributes {};
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask
                            | PointerMotionMask;
    attributes.background_pixmap = None; // we paint every pixel; avoids a flash of background
    attributes.border_pixel = 0;
    attributes.colormap = parentAttributes.colormap;
    unsigned long mask = CWEventMask | CWBackPixmap | CWBorderPixel;

    if (parentAttributes.colormap != None)
        mask |= CWColormap;

    window = XCreateWindow (display, parent, 0, 0, (unsigned int) width, (unsigned int) height, 0, depth,
                            InputOutput, visual, mask, &attributes);

    if (window != 0)
    {
        XStoreName (display, window, "Quillotron");
        XMapWindow (display, window);
    }

    // XCreateWindow picks the id on our side and returns it even if the server then refuses, so a
    // nonzero window proves nothing until the sync in failed.
    if (window == 0 || trap.failed())
    {
        if (window != 0)
            XDestroyWindow (display, window);

        // Called for its sync alone: an error from destroying the window has to arrive while the
        // trap is still in place.
        trap.failed();
        window = 0;
        XCloseDisplay (display);
        display = nullptr;
        return;
    }

    backBuffer = XCreatePixmap (display, window, (unsigned int) width, (unsigned int) height, (unsigned int) depth);
    updateTransform();
    snapshotChanged();
    repaint(); // so something shows even before the host's first idle call
}

X11Editor::~X11Editor()
{
    if (display == nullptr)
        return;

    // Closing the editor in mid-drag would otherwise leave the host with a gesture that never
    // ends.
    if (dragParam >= 0)
        controller.endParameterGesture (dragParam);

    {
        // The host may already have destroyed its window, and ours with it.
        ScopedErrorTrap trap (display);

        if (backBuffer != 0)
            XFreePixmap (display, backBuffer);

        if (window != 0)
            XDestroyWindow (display, window);

        trap.failed();
    }

    XCloseDisplay (display);
}

//==============================================================================
void X11Editor::idle()
{
    if (display == nullptr)
        return;

    int newWidth = 0, newHeight = 0;

    if (window != 0 && controller.takePendingEditorSize (newWidth, newHeight))
        resizeTo (newWidth, newHeight);

    while (XPending (display) > 0)
    {
        XEvent e;
        XNextEvent (display, &e);
        handleEvent (e);
    }

    if (window == 0)
        return;

    // Catches values changed elsewhere and knob drags too, since mouseDrag asks for no repaint of
    // its own.
    if (snapshotChanged())
        needsRepaint = true;

    if (needsRepaint)
        repaint();
}

void X11Editor::handleEvent (XEvent& e)
{
    switch (e.type)
    {
        case Expose:
            // A nonzero count means more exposures follow; one repaint after the last covers them.
            if (e.xexpose.count == 0)
                needsRepaint = true;
            break;

        case ConfigureNotify:
            // resizeTo has already stored its new size, so the event it causes stops here; a size
            // set from outside goes on and is reported to the controller.
            if (e.xconfigure.window == window && (e.xconfigure.width != width || e.xconfigure.height != height))
            {
                width = e.xconfigure.width;
                height = e.xconfigure.height;
                XFreePixmap (display, backBuffer);
                backBuffer = XCreatePixmap (display, window, (unsigned int) width, (unsigned int) height, (unsigned int) depth);
                updateTransform();
                controller.editorWasResized (width, height);
                needsRepaint = true;
            }
            break;

        case DestroyNotify:
            if (e.xdestroywindow.window == window)
            {
                window = 0;

                if (backBuffer != 0)
                    XFreePixmap (display, backBuffer);

                backBuffer = 0;
            }
            break;

        case ButtonPress: mouseDown (e.xbutton); break;
        case MotionNotify: mouseDrag (e.xmotion); break;
        case ButtonRelease:
            // Wheel notches send releases too, for buttons 4 and 5; without the test they would
            // end a drag.
            if (e.xbutton.button == Button1)
                mouseUp();
            break;
        default: break;
    }
}

//==============================================================================
void X11Editor::mouseDown (const XButtonEvent& e)
{
    const Point p = toLogical (e.x, e.y);
    const int knob = knobAt (p);

    if (e.button == Button4 || e.button == Button5)
    {
        if (knob >= 0)
        {
            const float step = (e.state & ShiftMask) != 0 ? 0.002f : 0.01f;
            const float value = controller.getParameterValue (knob) + (e.button == Button4 ? step : -step);
            controller.beginParameterGesture (knob);
            controller.setParameterFromEditor (knob, std::clamp (value, 0.0f, 1.0f));
            controller.endParameterGesture (knob);
        }
        return;
    }

    if (e.button != Button1)
        return;

    if (sizeButton.contains (p.x, p.y))
    {
        const bool large = isLarge();
        const float pixelsPerUnit = controller.getEditorScale();
        const int newWidth = (int) std::lround ((float) (large ? kCompactEditorWidth : kLargeEditorWidth) * pixelsPerUnit);
        const int newHeight = (int) std::lround ((float) (large ? kCompactEditorHeight : kLargeEditorHeight) * pixelsPerUnit);
        controller.requestEditorSize (newWidth, newHeight);
        resizeTo (newWidth, newHeight);
        return;
    }

    if (previousHit.contains (p.x, p.y) || nextHit.contains (p.x, p.y))
    {
        // Stepping back adds kNumPrograms - 1, so the remainder isn't taken of a negative number:
        // from program 0 it gives the last one.
        const int step = previousHit.contains (p.x, p.y) ? kNumPrograms - 1 : 1;
        controller.selectProgramFromEditor ((controller.getCurrentProgram() + step) % kNumPrograms);
        return;
    }

    if (knob < 0)
        return;

    // Double-click returns a knob to its default.
    if (knob == lastClickParam && e.time - lastClickTime < 350)
    {
        controller.beginParameterGesture (knob);
        controller.setParameterFromEditor (knob, getParamInfo (knob).defaultValue);
        controller.endParameterGesture (knob);
        // Forgets the click, so a quick third press starts a drag instead of resetting again.
        lastClickParam = -1;
        return;
    }

    lastClickParam = knob;
    lastClickTime = e.time;
    dragParam = knob;
    dragStartY = e.y;
    dragStartValue = controller.getParameterValue (knob);
    controller.beginParameterGesture (knob);
    // The highlight depends on dragParam, which snapshotChanged doesn't compare, so the repaint is
    // asked for here.
    needsRepaint = true;
}

void X11Editor::mouseDrag (const XMotionEvent& e)
{
    if (dragParam < 0)
        return;

    // Relative steps, so pressing Shift mid-drag refines without jumping.
    const float pixelsForFullRange = ((e.state & ShiftMask) != 0 ? 1200.0f : 240.0f) * scale;
    // Up is positive as y grows downwards. At scale 1, 24 pixels up add 24 / 240 = 0.1, or 0.02
    // with Shift; scaling the range keeps the feel the same at other window sizes.
    const float value = std::clamp (dragStartValue + (float) (dragStartY - e.y) / pixelsForFullRange, 0.0f, 1.0f);
    // Each event starts from the last one's clamped result, so after pushing past 1.0 the value
    // drops as soon as the mouse turns back.
    dragStartY = e.y;
    dragStartValue = value;

    if (value != controller.getParameterValue (dragParam))
        controller.setParameterFromEditor (dragParam, value);
}

void X11Editor::mouseUp()
{
    if (dragParam < 0)
        return;

    controller.endParameterGesture (dragParam);
    dragParam = -1;
    needsRepaint = true;
}

void X11Editor::resizeTo (int newWidth, int newHeight)
{
    newWidth = std::max (newWidth, 64);
    newHeight = std::max (newHeight, 64);
    XResizeWindow (display, window, (unsigned int) newWidth, (unsigned int) newHeight);

    if (newWidth != width || newHeight != height)
    {
        width = newWidth;
        height = newHeight;
        XFreePixmap (display, backBuffer);
        backBuffer = XCreatePixmap (display, window, (unsigned int) width, (unsigned int) height, (unsigned int) depth);
        updateTransform();
    }

    needsRepaint = true;
}

// Judged in layout units, not pixels: at a 200 % desktop the compact editor has the large one's pixels.
bool X11Editor::isLarge()
{
    const float pixelsPerUnit = controller.getEditorScale();
    // The half pixel absorbs the rounding in mouseDown: a target of 1000.4 pixels is set as 1000,
    // which still counts as large.
    return (float) width + 0.5f >= (float) kLargeEditorWidth * pixelsPerUnit
           && (float) height + 0.5f >= (float) kLargeEditorHeight * pixelsPerUnit;
}

//==============================================================================
void X11Editor::updateTransform()
{
    // The smaller ratio fits the whole layout, and the rest becomes equal margins. At 1280 by 800
    // the ratios are 2 and 2.1, so scale is 2, offsetX 0 and offsetY (800 - 760) / 2 = 20.
    scale = std::min ((float) width / logicalWidth, (float) height / logicalHeight);
    offsetX = ((float) width - logicalWidth * scale) * 0.5f;
    offsetY = ((float) height - logicalHeight * scale) * 0.5f;
}

X11Editor::Point X11Editor::toLogical (int x, int y) const noexcept
{
    // Inverse of the painting transform: with scale 2, offsetX 0 and offsetY 20, pixel (640, 400)
    // gives (320, 190).
    return { ((float) x - offsetX) / scale, ((float) y - offsetY) / scale };
}

X11Editor::Point X11Editor::knobCentre (int index) const noexcept
{
    const int column = index % 5, row = index / 5;
    // Index 7 is column 2, row 1: x = 16 + 121.6 * 2.5 = 320 and y = 152 + 114 + 46 = 312.
    return { knobAreaX + cellWidth * ((float) column + 0.5f), firstRowY + rowHeight * (float) row + knobCentreOffset };
}

int X11Editor::knobAt (Point p) const noexcept
{
    for (int i = 0; i < kNumParams; ++i)
    {
        const Point c = knobCentre (i);

        // The area covers the whole cell width and reaches down over the two lines of text, which
        // end 57 units below the centre. Areas are 90 high and rows 114 apart, so they never
        // overlap.
        if (std::fabs (p.x - c.x) < cellWidth * 0.5f && p.y > c.y - 32.0f && p.y < c.y + 58.0f)
            return i;
    }

    return -1;
}

bool X11Editor::snapshotChanged()
{
    // No early exit: the loop also refreshes the copies that painting reads, so all of them have
    // to be visited.
    bool changed = false;

    for (int i = 0; i < kNumParams; ++i)
    {
        const float v = controller.getParameterValue (i);

        if (v != shownValues[i])
        {
            shownValues[i] = v;
            changed = true;
        }
    }

    char name[sizeof (shownProgramName)];
    controller.getCurrentProgramName (name, sizeof (name));
    const int program = controller.getCurrentProgram();

    if (program != shownProgram || std::strcmp (name, shownProgramName) != 0)
    {
        shownProgram = program;
        std::memcpy (shownProgramName, name, sizeof (name));
        changed = true;
    }

    return changed;
}

//==============================================================================
void X11Editor::repaint()
{
    needsRepaint = false;

    if (window == 0)
        return;

    {
        // The scope ends the Painter before the copy, so it is done with the pixmap when the
        // pixels go to the window.
        Painter g (display, backBuffer, visual, width, height);
        // Filled before the transform is set, to cover the margins around the layout as well.
        g.fillAll (background);
        g.setTransform (scale, offsetX, offsetY);
        paintHeader (g);
        paintDisplays (g);

        for (int i = 0; i < kNumParams; ++i)
            paintKnob (g, i);
    }

    GC gc = XCreateGC (display, window, 0, nullptr);
    XCopyArea (display, backBuffer, window, gc, 0, 0, (unsigned int) width, (unsigned int) height, 0, 0);
    XFreeGC (display, gc);
    XFlush (display);
}

void X11Editor::paintHeader (Painter& g)
{
    // The header band reaches the window edges even when the content is letterboxed.
    const float left = -offsetX / scale, right = ((float) width - offsetX) / scale, top = -offsetY / scale;
    // Window edges are turned back into layout units: at 1280 by 800, top is -20 / 2 = -10, so the
    // band is 58 units or 116 pixels high.
    g.fillRoundedRect (left, top, right - left, 48.0f - top, 0.0f, headerFill);
    g.line (left, 48.0f, right, 48.0f, 1.0f, panelEdge);
    g.text ("QUILLOTRON", 20.0f, 7.0f, 200.0f, 22.0f, 19.0f, titleGold, Align::left, true);
    g.text ("polyphonic synthesizer", 21.0f, 28.0f, 200.0f, 14.0f, 9.5f, textDim, Align::left, false);

    const Rect& b = programBox;
    g.fillRoundedRect (b.x, b.y, b.w, b.h, 6.0f, panelFill);
    g.strokeRoundedRect (b.x, b.y, b.w, b.h, 6.0f, 1.0f, panelEdge);
    const float midY = b.y + b.h * 0.5f;
    g.fillTriangle (b.x + 20.0f, midY - 5.0f, b.x + 20.0f, midY + 5.0f, b.x + 12.0f, midY, textDim);
    g.fillTriangle (b.x + b.w - 20.0f, midY - 5.0f, b.x + b.w - 20.0f, midY + 5.0f, b.x + b.w - 12.0f, midY, textDim);

    char label[48];
    std::snprintf (label, sizeof (label), "%02d  %s", shownProgram + 1, shownProgramName);
    g.text (label, b.x + 28.0f, b.y, b.w - 56.0f, b.h, 12.5f, textBright, Align::centre, false);

    const bool large = isLarge();
    const Rect& s = sizeButton;
    g.fillRoundedRect (s.x, s.y, s.w, s.h, 5.0f, panelFill);
    g.strokeRoundedRect (s.x, s.y, s.w, s.h, 5.0f, 1.0f, titleGold.withAlpha (0.55f));
    g.text (large ? "COMPACT" : "LARGE", s.x, s.y, s.w, s.h, 9.5f, titleGold, Align::centre, true);
}

void X11Editor::paintDisplays (Painter& g)
{
    constexpr int numPoints = 64;
    float xs[numPoints], ys[numPoints];
    constexpr float top = 76.0f, bottom = 138.0f;

    // Envelope shape: segment widths follow the time knobs.
    {
        const float x0 = 16.0f, w = 300.0f;
        g.fillRoundedRect (x0, 56.0f, w, 90.0f, 8.0f, panelFill);
        g.strokeRoundedRect (x0, 56.0f, w, 90.0f, 8.0f, 1.0f, panelEdge);
        g.text ("ENVELOPE", x0 + 10.0f, 59.0f, 120.0f, 14.0f, 8.5f, textDim, Align::left, true);

        // Each share runs from 0.04 to 0.30. The lower end keeps the divisions by a, d and r away
        // from zero; the upper leaves at least 1 - 0.9 = 0.1 of the width for sustain.
        const float a = 0.04f + 0.26f * shownValues[kAttack];
        const float d = 0.04f + 0.26f * shownValues[kDecay];
        const float r = 0.04f + 0.26f * shownValues[kRelease];
        const float s = sustainLevel (shownValues[kSustain]);
        const float plotX = x0 + 12.0f, plotW = w - 24.0f;

        for (int i = 0; i < numPoints; ++i)
        {
            const float t = (float) i / (float) (numPoints - 1);
            float level;

            // The attack is divided by its own end value so it meets 1 at t = a. The release is
            // also multiplied by a straight fade, because exp (-5) alone would stop at 0.7 % of
            // sustain instead of zero.
            if (t < a)
                level = (1.0f - std::exp (-3.0f * t / a)) / (1.0f - std::exp (-3.0f));
            else if (t < a + d)
                level = s + (1.0f - s) * std::exp (-4.0f * (t - a) / d);
            else if (t < 1.0f - r)
                level = s;
            else
                level = s * std::exp (-5.0f * (t - (1.0f - r)) / r) * (1.0f - (t - (1.0f - r)) / r);

            xs[i] = plotX + t * plotW;
            ys[i] = bottom - level * (bottom - top);
        }

        g.curve (xs, ys, numPoints, 2.0f, envColour, true, bottom, envColour.withAlpha (0.35f));
    }

    // Filter response of the two-pole low-pass at the current cutoff and resonance.
    {
        const float x0 = 324.0f, w = 300.0f;
        g.fillRoundedRect (x0, 56.0f, w, 90.0f, 8.0f, panelFill);
        g.strokeRoundedRect (x0, 56.0f, w, 90.0f, 8.0f, 1.0f, panelEdge);
        g.text ("FILTER", x0 + 10.0f, 59.0f, 120.0f, 14.0f, 8.5f, textDim, Align::left, true);

        const float fc = cutoffHz (shownValues[kCutoff]);
        // Same damping as in Voice::render, so the picture follows the filter that is heard: at
        // the cutoff the gain is 1 / k, or -6 dB for k = 2 and about +24 dB for k = 0.06.
        const float k = 2.0f - 1.94f * resonanceAmount (shownValues[kResonance]);
        const float plotX = x0 + 12.0f, plotW = w - 24.0f;
        constexpr float minDb = -30.0f, maxDb = 24.0f;

        for (int i = 0; i < numPoints; ++i)
        {
            const float t = (float) i / (float) (numPoints - 1);
            // Log frequency axis from 20 Hz to 20 kHz; the middle, t = 0.5, is about 632 Hz.
            const float ratio = 20.0f * std::pow (1000.0f, t) / fc;
            const float re = 1.0f - ratio * ratio, im = k * ratio;
            const float db = std::clamp (-10.0f * std::log10 (re * re + im * im), minDb, maxDb);
            xs[i] = plotX + t * plotW;
            ys[i] = bottom - (db - minDb) / (maxDb - minDb) * (bottom - top + 8.0f);
        }

        // 0 dB is 30 / 54 of the 70-unit plot height, about 39 units above the bottom.
        const float zeroDbY = bottom - (0.0f - minDb) / (maxDb - minDb) * (bottom - top + 8.0f);
        g.line (plotX, zeroDbY, plotX + plotW, zeroDbY, 1.0f, panelEdge);
        g.curve (xs, ys, numPoints, 2.0f, filterColour, true, bottom, filterColour.withAlpha (0.35f));
    }
}

void X11Editor::paintKnob (Painter& g, int index)
{
    const Point c = knobCentre (index);
    const Colour accent = accentFor (index);
    const float value = shownValues[index];

    // Section captions over the first knob of each group.
    struct Section
    {
        int first, last;
        const char* name;
    };
    static const Section sections[] = { { kWave, kDetune, "OSCILLATOR" }, { kCutoff, kEnvAmount, "FILTER" }, { kAttack, kRelease, "ENVELOPE" }, { kVolume, kVolume, "OUTPUT" } };

    for (const auto& s : sections)
    {
        // Drawn along with the group's first knob. Its y comes from that knob and its right end
        // from the last, so a group has to fit in one row.
        if (s.first == index)
        {
            const float x0 = c.x - cellWidth * 0.5f + 6.0f;
            const float x1 = knobCentre (s.last).x + cellWidth * 0.5f - 6.0f;
            const float y = c.y - knobCentreOffset;
            g.text (s.name, x0, y - 2.0f, x1 - x0, 12.0f, 8.5f, accent.withAlpha (0.9f), Align::left, true);
            g.line (x0, y + 12.0f, x1, y + 12.0f, 1.0f, accent.withAlpha (0.22f));
        }
    }

    constexpr float ringRadius = 25.0f, bodyRadius = 18.5f;
    const float angle = arcStart + arcSweep * value;

    g.strokeArc (c.x, c.y, ringRadius, arcStart, arcStart + arcSweep, 4.0f, track);

    if (index == dragParam)
        g.strokeArc (c.x, c.y, ringRadius, arcStart, angle, 9.0f, accent.withAlpha (0.22f));

    g.strokeArc (c.x, c.y, ringRadius, arcStart, angle, 4.0f, accent);
    g.fillCircle (c.x, c.y, bodyRadius, { 0.27f, 0.29f, 0.33f }, { 0.15f, 0.16f, 0.19f });

    const float dx = std::cos (angle), dy = std::sin (angle);
    g.line (c.x + dx * 6.0f, c.y + dy * 6.0f, c.x + dx * 14.5f, c.y + dy * 14.5f, 2.5f, textBright);

    char text[16], unit[16], both[40];
    formatValue (index, value, text, sizeof (text), unit, sizeof (unit));
    // Without a unit the short format is used and the extra argument is ignored; 15 + 1 + 15
    // characters and the terminator fit in 40.
    std::snprintf (both, sizeof (both), unit[0] != 0 ? "%s %s" : "%s", text, unit);

    const float cellX = c.x - cellWidth * 0.5f;
    g.text (getParamInfo (index).name, cellX, c.y + 29.0f, cellWidth, 14.0f, 10.5f, textBright, Align::centre, false);
    g.text (both, cellX, c.y + 43.0f, cellWidth, 14.0f, 10.0f, index == dragParam ? accent : textDim, Align::centre, false);
}

} // namespace quill
