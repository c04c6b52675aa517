// The processor's editor and the stand-in shown when the instrument could not be loaded.

#include "PluginEditor.h"
#include "PluginProcessor.h"

MyPluginAudioProcessorEditor::MyPluginAudioProcessorEditor (WrapperProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      wrapperProcessor (owner)
{
    hostedEditor.reset (wrapperProcessor.hostedPlugin->createEditor());

    if (hostedEditor != nullptr)
    {
        setSize (hostedEditor->getWidth(), hostedEditor->getHeight());
        addAndMakeVisible (*hostedEditor);
    }
    else
    {
        setSize (400, 300);
    }
}

MyPluginAudioProcessorEditor::~MyPluginAudioProcessorEditor() = default;

void MyPluginAudioProcessorEditor::paint (juce::Graphics&) {}

void MyPluginAudioProcessorEditor::resized() {}

namespace quillotron
{
InstrumentUnavailableEditor::InstrumentUnavailableEditor (juce::AudioProcessor& owner)
    : juce::AudioProcessorEditor (owner)
{
    setSize (480, 200);
}

void InstrumentUnavailableEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1b1b1f));
    auto area = getLocalBounds().reduced (24);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawFittedText (headline, area.removeFromTop (40), juce::Justification::centredLeft, 1);

    g.setColour (juce::Colour (0xffb0b0b8));
    g.setFont (juce::Font (15.0f));
    g.drawFittedText (advice, area, juce::Justification::topLeft, 4);
}
} // namespace quillotron
