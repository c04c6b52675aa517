// The boxes that tell the musician the instrument could not be found or loaded. Message thread.
#pragma once

#include <juce_core/juce_core.h>

/** Shows a modal warning box with the title and the message, taken byte by byte as Latin-1.
    Further arguments are ignored: the message is shown as typed, '%' included. */
void MessBox (const char* title, const char* message, ...);

namespace quillotron
{
/** Who shows MessBox's box. The application shows a native modal box; tests put a recorder here
    so that nothing blocks. Returns the previous presenter. Message thread only. */
using MessageBoxPresenter = void (*) (const juce::String& title, const juce::String& message);
MessageBoxPresenter setMessageBoxPresenter (MessageBoxPresenter presenter);

/** Shows a warning box through the current presenter; returns when it is dismissed. Message thread. */
void showWarningBox (const juce::String& title, const juce::String& message);
} // namespace quillotron
