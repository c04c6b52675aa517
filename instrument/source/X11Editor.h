// The instrument's editor window, drawn and driven through Xlib on the host's UI thread.
#pragma once

#include "EditorController.h"
#include "Parameters.h"

#include <X11/Xlib.h>

namespace quill
{

// The plug-in's window: an Xlib child of the host's window, on its own Display connection.
// Everything here runs on the host's UI thread; events are polled from idle() (effEditIdle),
// so nothing blocks and no extra thread touches Xlib.
class X11Editor
{
public:
    X11Editor (EditorController& controller, Window parent, int width, int height);
    ~X11Editor();

    X11Editor (const X11Editor&) = delete;
    X11Editor& operator= (const X11Editor&) = delete;

    bool isOpen() const noexcept { return window != 0; }
    void idle();

private:
    struct Point
    {
        float x, y;
    };

    void handleEvent (XEvent& e);
    void mouseDown (const XButtonEvent& e);
    void mouseDrag (const XMotionEvent& e);
    void mouseUp();
    void resizeTo (int newWidth, int newHeight);
    void repaint();
    void paintHeader (class Painter& g);
    void paintDisplays (class Painter& g);
    void paintKnob (class Painter& g, int index);
    bool snapshotChanged();
    bool isLarge();

    // Layout, in the logical 640 x 380 space.
    void updateTransform();
    Point toLogical (int x, int y) const noexcept;
    int knobAt (Point p) const noexcept;
    Point knobCentre (int index) const noexcept;

    EditorController& controller;
    Display* display = nullptr;
    Window window = 0;
    Pixmap backBuffer = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int width = 0, height = 0;
    float scale = 1.0f, offsetX = 0.0f, offsetY = 0.0f;
    bool needsRepaint = true;

    float shownValues[kNumParams] = {};
    int shownProgram = -1;
    char shownProgramName[32] = {};

    int dragParam = -1;
    int dragStartY = 0;
    float dragStartValue = 0.0f;
    Time lastClickTime = 0;
    int lastClickParam = -1;
};

} // namespace quill
