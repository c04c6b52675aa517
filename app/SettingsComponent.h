// The content of the Audio/MIDI settings dialog: JUCE's device selector on the holder's devices.
#pragma once

#include "StandalonePluginHolder.h"

class StandalonePluginHolder::SettingsComponent : public juce::Component
{
public:
    /** The holder and its device manager outlive the dialog: the dialog is modal, and a quit
        closes it before the window and its holder go. */
    SettingsComponent (StandalonePluginHolder& pluginHolder, juce::AudioDeviceManager& deviceManagerToUse,
                       int maxAudioInputChannels, int maxAudioOutputChannels);
    ~SettingsComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* childComp) override;

    /** Keeps the width and takes the selector's height (and the feedback row's, when shown). */
    void fitToSelector();

    juce::AudioDeviceSelectorComponent& getSelector() noexcept { return selector; }

private:
    int getFeedbackRowHeight() const noexcept;

    StandalonePluginHolder& holder;
    juce::AudioDeviceSelectorComponent selector;
    juce::Label feedbackLabel { "Feedback Loop:", "Feedback Loop:" };
    juce::ToggleButton muteToggle { "Mute audio input" };
    bool inLayout = false;

    static constexpr int itemHeight = 24;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};
