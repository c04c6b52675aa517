// The warning boxes: a native modal box, or whatever a test puts in its place.

#include "WarningBoxes.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillotron
{
namespace
{
void showNativeWarningBox (const juce::String& title, const juce::String& message)
{
    juce::NativeMessageBox::showMessageBox (juce::MessageBoxIconType::WarningIcon, title, message, nullptr);
}

// Never null: it starts as the native box, and setMessageBoxPresenter turns null back into it, so
// callers invoke it untested.
MessageBoxPresenter messageBoxPresenter = showNativeWarningBox;

// Each byte becomes the code point of the same value, so byte 0xE9 gives U+00E9. The unsigned cast
// matters where char is signed: 0xE9 would otherwise widen to a negative number. Null gives an
// empty string.
juce::String fromLatin1 (const char* text)
{
    if (text == nullptr)
        return {};

    juce::String result;

    for (auto* p = reinterpret_cast<const unsigned char*> (text); *p != 0; ++p)
        result += juce::String::charToString (static_cast<juce::juce_wchar> (*p));

    return result;
}
} // namespace

MessageBoxPresenter setMessageBoxPresenter (MessageBoxPresenter presenter)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto previous = messageBoxPresenter;
    // Passing null restores the native box.
    messageBoxPresenter = presenter != nullptr ? presenter : showNativeWarningBox;
    return previous;
}

void showWarningBox (const juce::String& title, const juce::String& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    messageBoxPresenter (title, message);
}
} // namespace quillotron

void MessBox (const char* title, const char* message, ...)
{
    quillotron::messageBoxPresenter (quillotron::fromLatin1 (title), quillotron::fromLatin1 (message));
}
