// The processor's editor: shows the hosted instrument's own editor at the instrument's size.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class WrapperProcessor;

class MyPluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit MyPluginAudioProcessorEditor (WrapperProcessor& processor);
    ~MyPluginAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The instrument's own editor, owned here; null when the instrument gave none. */
    std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;

private:
    // The processor outlives its editor: the window content deletes the editor before the holder
    // deletes the processor.
    WrapperProcessor& wrapperProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyPluginAudioProcessorEditor)
};

namespace quillotron
{
/** Shown in place of the instrument's editor when the instrument could not be loaded. */
class InstrumentUnavailableEditor : public juce::AudioProcessorEditor
{
public:
    explicit InstrumentUnavailableEditor (juce::AudioProcessor& processor);

    void paint (juce::Graphics&) override;

    static constexpr const char* headline = "Quillotron could not be loaded.";
    static constexpr const char* advice =
        "Install the Quillotron instrument, then choose \"Reset to default state\" from the Options menu.";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentUnavailableEditor)
};
} // namespace quillotron
