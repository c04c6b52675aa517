// The Audio/MIDI settings dialog: its content and how the holder launches it. Message thread only.

#include "SettingsComponent.h"

// The minimum channel counts are 0, so the musician may switch off every input or output. MIDI
// inputs are always offered, a MIDI output only when a processor is loaded and produces MIDI;
// channels are listed as stereo pairs.
StandalonePluginHolder::SettingsComponent::SettingsComponent (StandalonePluginHolder& pluginHolder,
                                                              juce::AudioDeviceManager& deviceManagerToUse,
                                                              int maxAudioInputChannels, int maxAudioOutputChannels)
    : holder (pluginHolder),
      selector (deviceManagerToUse, 0, maxAudioInputChannels, 0, maxAudioOutputChannels, true,
                pluginHolder.processor != nullptr && pluginHolder.processor->producesMidi(), true, false)
{
    // An opaque component must cover its whole area, which paint does with fillAll.
    setOpaque (true);

    muteToggle.setClickingTogglesState (true);
    // The toggle shares the holder's value, so a change on either side reaches the other without a
    // listener.
    muteToggle.getToggleStateValue().referTo (holder.muteInputValue);

    addAndMakeVisible (selector);

    if (holder.hasFeedbackRisk)
    {
        addAndMakeVisible (muteToggle);
        addAndMakeVisible (feedbackLabel);
        // Attached on the left, the label follows the toggle's bounds, so resized never places it.
        feedbackLabel.attachToComponent (&muteToggle, true);
    }
}

StandalonePluginHolder::SettingsComponent::~SettingsComponent() = default;

// 24 + 12 = 36 pixels, or 0 without the row. This has to match what resized takes off the top, or
// fitToSelector gives the selector the wrong height.
int StandalonePluginHolder::SettingsComponent::getFeedbackRowHeight() const noexcept
{
    return holder.hasFeedbackRisk ? itemHeight + (itemHeight >> 1) : 0;
}

void StandalonePluginHolder::SettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void StandalonePluginHolder::SettingsComponent::resized()
{
    // Placing the selector calls childBoundsChanged before this method returns; the flag keeps
    // that from starting another resize, and is restored on exit.
    const juce::ScopedValueSetter<bool> laying (inLayout, true);
    auto r = getLocalBounds();

    if (holder.hasFeedbackRisk)
    {
        auto row = r.removeFromTop (itemHeight);
        // At a width of 500 the toggle starts at x = 175, leaving room for the label, and is 300
        // wide. It spans y = 12 to 36, the full height taken off above the selector.
        muteToggle.setBounds (static_cast<int> (row.getWidth() * 0.35), itemHeight >> 1,
                              static_cast<int> (row.getWidth() * 0.6), itemHeight);
        r.removeFromTop (itemHeight >> 1);
    }

    selector.setBounds (r);
}

void StandalonePluginHolder::SettingsComponent::childBoundsChanged (juce::Component* childComp)
{
    // The selector resizes itself inside our own layout; only its own later changes count.
    if (! inLayout && childComp == &selector)
        fitToSelector();
}

// A selector 400 high with the feedback row makes this 436 high; resized then takes off 36 and
// hands the selector its 400 back, so the size settles.
void StandalonePluginHolder::SettingsComponent::fitToSelector()
{
    setSize (getWidth(), selector.getHeight() + getFeedbackRowHeight());
}

//==============================================================================
void StandalonePluginHolder::showAudioSettingsDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (processor != nullptr);

    juce::DialogWindow::LaunchOptions options;

    // The list must hold at least one entry; its counts serve only where the processor has no bus
    // in that direction.
    const auto& first = preferredChannels.getReference (0);
    auto maxInputs = juce::jmax (0, static_cast<int> (first.numInputs));
    auto maxOutputs = juce::jmax (0, static_cast<int> (first.numOutputs));

    // The processor's buses mirror the instrument's, and they know best.
    if (auto* bus = processor->getBus (true, 0))
        maxInputs = juce::jmax (0, bus->getDefaultLayout().size());

    if (auto* bus = processor->getBus (false, 0))
        maxOutputs = juce::jmax (0, bus->getDefaultLayout().size());

    auto content = std::make_unique<SettingsComponent> (*this, deviceManager, maxInputs, maxOutputs);
    // The width comes first: this call lays out the selector, which works out its own height, and
    // fitToSelector then replaces the provisional 550.
    content->setSize (500, 550);
    content->fitToSelector();

    options.dialogBackgroundColour = content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // The options own the content from here and content is null, so the colour is read before this
    // line.
    options.content.setOwned (content.release());
    options.dialogTitle = TRANS ("Audio/MIDI Settings");
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.componentToCentreAround = nullptr;

    // Returns at once while the dialog stays open; closeAudioSettingsDialog finds it again through
    // settingsDialog.
    settingsDialog = options.launchAsync();
}

// Does nothing when no dialog is open, as the cast then gives null.
void StandalonePluginHolder::closeAudioSettingsDialog()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto* dialog = dynamic_cast<juce::DialogWindow*> (settingsDialog.getComponent()))
        dialog->closeButtonPressed();
}
