// The processor's editor: shows the instrument's own editor, follows the editor sizes the instrument
// asks its host for, and gives the main window its title-bar look while it exists.
#pragma once

#include "EditorChildWindow.h"
#include "TitleBarLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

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

    /** Size tracking, once a second on the message thread. */
    void timerCallback() override;

    /** The largest side we give a window: beyond it the backing image alone would take gigabytes. */
    static constexpr int maximumSide = 16384;

    static constexpr int sizeTrackingIntervalMs = 1000;

#if JUCE_LINUX
    /** The native window the instrument's editor lives in, kept over us; owned here, null when the
        instrument gave no editor. Declared before the editor, so that the editor goes first. */
    std::unique_ptr<quillotron::EditorChildWindow> editorWindow;
#endif

    /** The instrument's own editor; owned here, null when the instrument gave none. On Linux it
        lies in editorWindow, elsewhere it is our child. */
    std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;

private:
    // The processor outlives its editor: the window content deletes the editor before the holder
    // deletes the processor.
    WrapperProcessor& wrapperProcessor;

    juce::int64 lastAppliedWidth = 0;
    juce::int64 lastAppliedHeight = 0;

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
