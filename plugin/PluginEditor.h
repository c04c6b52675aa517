// The processor's editor: shows the instrument's own editor, follows the editor sizes the instrument
// asks its host for, and gives the main window its title-bar look while it exists.
#pragma once

#include "EditorChildWindow.h"
#include "EditorScale.h"
#include "EditorSizeGuard.h"
#include "TitleBarLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class WrapperProcessor;

class MyPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer
{
public:
    /** Message thread. Restyles the main window when it is the only top-level window. */
    explicit MyPluginAudioProcessorEditor (WrapperProcessor& owner);
    ~MyPluginAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Size tracking, twice a second on the message thread: a size the instrument asks for is
        followed within a second, whenever in a look it comes. */
    void timerCallback() override;

    /** Whether the musician's pointer is over the instrument's own editor now: whatever they do
        there goes to the plug-in's own window, where we see nothing of it. */
    bool isPointerOverInstrumentEditor() const;

    /** The pointer crossing into or out of the instrument's editor: what the musician does there
        goes to the plug-in's own window, where we see nothing of it, so its sound may change. */
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** The largest side we give a window: beyond it the backing image alone would take gigabytes. */
    static constexpr int maximumSide = quillotron::EditorSizeGuard::maximumSide;

    static constexpr int sizeTrackingIntervalMs = 500;

#if JUCE_LINUX
    /** The native window the instrument's editor lives in, kept over us; owned here, null when the
        instrument gave no editor. Declared before the editor, so that the editor goes first. */
    std::unique_ptr<quillotron::EditorChildWindow> editorWindow;
#endif

    /** The instrument's own editor; owned here, null when the instrument gave none. On Linux it
        lies in editorWindow, elsewhere it is our child. */
    std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;

    /** Told after every look at the instrument's size: what it asked for last, in its pixels
        ({0, 0} before it asked), and the scale its editor is shown at. For the application's own
        reports; message thread. */
    std::function<void (quillotron::EditorSize request, double scale)> onSizeTracked;

private:
    /** Gives us, the instrument's editor and so the window the logical size that shows `pixels`
        of the instrument's at `scale`, within the room the display has. */
    void showEditorAt (quillotron::EditorScale scale, quillotron::EditorSize pixels);

    /** The logical size that shows `pixels` at `scale` within the room the display has; our own
        size when they are an echo of it. */
    quillotron::EditorSize sizeToShow (quillotron::EditorScale scale, quillotron::EditorSize pixels);

    /** Fits the window to the instrument's editor again once the scale it is shown at changed. */
    void followScale();

#if JUCE_LINUX
    /** Gives the plug-in's own window the whole place it asked for, when it was left at the size
        that place has at another scale. */
    void fitEditorWindowLeftAtAnotherScale (quillotron::EditorScale scale);
#endif

    quillotron::EditorScale currentScale() const;

    // The processor outlives its editor: the window content deletes the editor before the holder
    // deletes the processor.
    WrapperProcessor& wrapperProcessor;

    juce::int64 lastAppliedWidth = 0;
    juce::int64 lastAppliedHeight = 0;

    /** The instrument's editor size in its own pixels, as it was created or as it last asked. */
    quillotron::EditorSize pluginPixels;

    /** The scale the last size was given at; an editor is made at 1, before it has a window. */
    double appliedScale = 1.0;

    quillotron::EditorSizeGuard sizeGuard;

    /** Tells us when the instrument's editor moves to a window of another scale; null without an
        editor. */
    std::unique_ptr<juce::NativeScaleFactorNotifier> scaleNotifier;

    // Declared last so that it goes first; the destructor has detached it from the window by then.
    juce::OtherLookAndFeel titleBarLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyPluginAudioProcessorEditor)
};

namespace quillotron
{
/** Shown in place of the instrument's editor when the instrument could not be loaded; gives the
    main window the same title-bar look as the instrument's editor does. */
class InstrumentUnavailableEditor : public juce::AudioProcessorEditor
{
public:
    explicit InstrumentUnavailableEditor (WrapperProcessor& owner);
    ~InstrumentUnavailableEditor() override;

    void paint (juce::Graphics&) override;

    /** What the musician can do; the first while their last sound is still stored, the second
        once it is gone (after a reset) or was never stored. */
    const char* getAdvice() const noexcept { return advice; }

    static constexpr const char* headline = "Quillotron could not be loaded.";
    static constexpr const char* adviceWithStoredSound =
        "Install the Quillotron instrument, then start Quillotron again to play it with your last sound, "
        "or choose \"Reset to default state\" from the Options menu to play it now from its default sound.";
    static constexpr const char* adviceWithoutStoredSound =
        "Install the Quillotron instrument, then choose \"Reset to default state\" from the Options menu, "
        "or start Quillotron again, to play it from its default sound.";

private:
    const char* const advice;
    juce::OtherLookAndFeel titleBarLookAndFeel;
    const bool restyledWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentUnavailableEditor)
};
} // namespace quillotron
