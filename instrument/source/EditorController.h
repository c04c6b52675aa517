// The editor's window sizes, and what the editor may ask of the plug-in, on the host's UI thread.
#pragma once

#include <cstddef>

namespace quill
{

enum
{
    kCompactEditorWidth = 640,
    kCompactEditorHeight = 380,
    kLargeEditorWidth = 900,
    kLargeEditorHeight = 560
};

// What the editor needs from the plug-in. All calls come from the host's UI thread.
class EditorController
{
public:
    virtual ~EditorController() = default;

    virtual float getParameterValue (int index) = 0;
    virtual void beginParameterGesture (int index) = 0;
    virtual void setParameterFromEditor (int index, float value) = 0; // also tells the host
    virtual void endParameterGesture (int index) = 0;

    virtual int getCurrentProgram() = 0;
    virtual void getCurrentProgramName (char* dest, std::size_t destSize) = 0;
    virtual void selectProgramFromEditor (int index) = 0;

    // Records the new size and asks the host to resize its frame.
    virtual void requestEditorSize (int width, int height) = 0;
    // A size asked for from elsewhere (the test opcode) that the editor should adopt.
    virtual bool takePendingEditorSize (int& width, int& height) = 0;
    // The host resized our window itself.
    virtual void editorWasResized (int width, int height) = 0;
    // Pixels per layout unit: the desktop's scale, as the host tells it.
    virtual float getEditorScale() = 0;
};

} // namespace quill
