// The processor's editor and the stand-in shown when the instrument could not be loaded.
// Message thread only.

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RequestedEditorSize.h"
#include "WindowSystemSync.h"

namespace
{
bool isRunningAsVstWrapper()
{
    return juce::PluginHostType::jucePlugInClientCurrentWrapperType == juce::AudioProcessor::wrapperType_VST;
}

// While the main window is being built it is the only top-level window; an editor made then gives
// it the title-bar look. True if it did.
bool restyleMainWindow (juce::LookAndFeel& titleBarLookAndFeel)
{
    if (! isRunningAsVstWrapper() || juce::TopLevelWindow::getNumTopLevelWindows() != 1)
        return false;

    auto* window = juce::TopLevelWindow::getTopLevelWindow (0);

    if (window == nullptr)
        return false;

    window->setDropShadowEnabled (true);
    window->setColour (juce::DocumentWindow::textColourId, juce::Colour (0xff808080));
    window->setName ("");
    window->setLookAndFeel (&titleBarLookAndFeel);
    return true;
}

// The window must stop using an editor's look-and-feel before it dies with the editor.
void releaseMainWindowStyle()
{
    if (! isRunningAsVstWrapper())
        return;

    if (auto* window = juce::TopLevelWindow::getTopLevelWindow (0))
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        window->setLookAndFeel (nullptr);
    }
}
} // namespace

MyPluginAudioProcessorEditor::MyPluginAudioProcessorEditor (WrapperProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      wrapperProcessor (owner)
{
    startTimer (sizeTrackingIntervalMs);
    restyleMainWindow (titleBarLookAndFeel);

    hostedEditor.reset (wrapperProcessor.hostedPlugin->createEditor());

    if (hostedEditor != nullptr)
    {
        setSize (hostedEditor->getWidth(), hostedEditor->getHeight());

        // JUCE's host sized its editor from the plug-in's pixels at a scale of 1: it has no window yet.
        pluginPixels = currentScale().toPixels ({ getWidth(), getHeight() });

#if JUCE_LINUX
        // The plug-in's editor gets a window of ours as its parent, not the main window: editors
        // that put themselves at the origin of their parent would otherwise cover the title bar.
        editorWindow = std::make_unique<quillotron::EditorChildWindow> (*this);
        editorWindow->addAndMakeVisible (*hostedEditor);
        editorWindow->addMouseListener (this, true);
#else
        addAndMakeVisible (*hostedEditor);
#endif

        // JUCE's host learns a new scale from a message it posts when told; ours is posted after
        // that one has run, so that both speak of the plug-in's window at the same scale.
        scaleNotifier = std::make_unique<juce::NativeScaleFactorNotifier> (hostedEditor.get(), [safeThis = juce::Component::SafePointer<MyPluginAudioProcessorEditor> (this)] (float) {
            juce::MessageManager::callAsync ([safeThis] {
                juce::MessageManager::callAsync ([safeThis] {
                    if (safeThis != nullptr)
                        safeThis->followScale();
                });
            });
        });
    }
    else
    {
        setSize (400, 300);
    }
}

MyPluginAudioProcessorEditor::~MyPluginAudioProcessorEditor()
{
    scaleNotifier = nullptr;
    releaseMainWindowStyle();

    // The plug-in closes its editor while the window it lives in still exists.
    hostedEditor = nullptr;

#if JUCE_LINUX
    editorWindow = nullptr;
#endif
}

void MyPluginAudioProcessorEditor::paint (juce::Graphics&) {}

void MyPluginAudioProcessorEditor::resized() {}

quillotron::EditorScale MyPluginAudioProcessorEditor::currentScale() const
{
    return quillotron::EditorScale::of (hostedEditor != nullptr ? static_cast<const juce::Component&> (*hostedEditor) : *this);
}

void MyPluginAudioProcessorEditor::mouseEnter (const juce::MouseEvent&)
{
    wrapperProcessor.markSoundMayHaveChanged();
}

void MyPluginAudioProcessorEditor::mouseExit (const juce::MouseEvent&)
{
    wrapperProcessor.markSoundMayHaveChanged();
}

bool MyPluginAudioProcessorEditor::isPointerOverInstrumentEditor() const
{
    return hostedEditor != nullptr && isShowing() && getScreenBounds().contains (juce::Desktop::getMousePosition());
}

void MyPluginAudioProcessorEditor::timerCallback()
{
    auto* instance = wrapperProcessor.hostedPlugin.get();

    // Only VST 2 instances have a record of the sizes they ask for.
    if (instance == nullptr || ! quillotron::hosting::isVst2Instance (*instance))
        return;

    const auto requested = quillotron::hosting::getRequestedEditorSize (*instance);
    const auto scale = currentScale();
    // The record holds 32-bit values, sign-extended.
    const quillotron::EditorSize request { static_cast<int> (requested.width), static_cast<int> (requested.height) };

    if (requested.width > 0 && requested.height > 0
        && (requested.width != lastAppliedWidth || requested.height != lastAppliedHeight))
    {
        lastAppliedWidth = requested.width;
        lastAppliedHeight = requested.height;
        appliedScale = scale.pixelsPerUnit;
        showEditorAt (scale, request);
    }
    else if (! juce::approximatelyEqual (scale.pixelsPerUnit, 1.0) && juce::approximatelyEqual (scale.pixelsPerUnit, appliedScale)
             && pluginPixels.width > 0 && pluginPixels.height > 0)
    {
        // At a desktop scale we fit the window while it is being shown, and the window manager's
        // answer to its first size can land after our fit and size the window as it was: the next
        // look fits it again.
        if (sizeToShow (scale, pluginPixels) != quillotron::EditorSize { getWidth(), getHeight() })
            showEditorAt (scale, pluginPixels);
    }

#if JUCE_LINUX
    fitEditorWindowLeftAtAnotherScale (scale);
#endif

    if (onSizeTracked != nullptr)
        onSizeTracked (request, scale.pixelsPerUnit);
}

#if JUCE_LINUX
void MyPluginAudioProcessorEditor::fitEditorWindowLeftAtAnotherScale (quillotron::EditorScale scale)
{
    // At 1 a window left at that scale's share fills its place already; the look would cost a
    // round trip to the X server a window every second.
    if (editorWindow == nullptr || juce::approximatelyEqual (scale.pixelsPerUnit, 1.0))
        return;

    auto* peer = editorWindow->getPeer();
    const auto place = peer != nullptr ? quillotron::findChildWindows (*peer) : std::nullopt;

    if (! place.has_value())
        return;

    // Two parties size the plug-in's window: JUCE's host, from its editor's size and the scale it
    // knows, and the plug-in itself, from the scale it was told. Whichever wrote last at the other
    // scale leaves it at exactly that scale's share of the place it asked for, and no later write
    // comes: the plug-in then draws its whole editor into part of it. Any other size is the
    // plug-in's own doing, and stays, as do the other windows a toolkit may keep beside the
    // editor's (hidden ones, 1 x 1 ones), in any stacking order.
    for (auto* window : scale.windowsLeftAtScaleOne (*place))
        quillotron::resizeNativeWindow (window, place->parentWidth, place->parentHeight);
}
#endif

void MyPluginAudioProcessorEditor::followScale()
{
    const auto scale = currentScale();

    if (juce::approximatelyEqual (scale.pixelsPerUnit, appliedScale))
        return;

    appliedScale = scale.pixelsPerUnit;

    // A plug-in told the new scale may have asked for its new size already.
    if (auto* instance = wrapperProcessor.hostedPlugin.get(); instance != nullptr && quillotron::hosting::isVst2Instance (*instance))
    {
        const auto requested = quillotron::hosting::getRequestedEditorSize (*instance);

        if (requested.width > 0 && requested.height > 0)
        {
            lastAppliedWidth = requested.width;
            lastAppliedHeight = requested.height;
            pluginPixels = { static_cast<int> (requested.width), static_cast<int> (requested.height) };
        }
    }

    showEditorAt (scale, pluginPixels);

    if (onSizeTracked != nullptr)
        onSizeTracked (pluginPixels, scale.pixelsPerUnit);
}

quillotron::EditorSize MyPluginAudioProcessorEditor::sizeToShow (quillotron::EditorScale scale, quillotron::EditorSize pixels)
{
    // A plug-in that answers our resize of its window by asking for that size asks for nothing new.
    const quillotron::EditorSize current { getWidth(), getHeight() };
    const auto wanted = scale.isEchoOf (pixels, current) ? current : scale.toLogical (pixels);
    return sizeGuard.fit (wanted, quillotron::EditorSizeGuard::roomFor (*getTopLevelComponent(), current));
}

void MyPluginAudioProcessorEditor::showEditorAt (quillotron::EditorScale scale, quillotron::EditorSize pixels)
{
    pluginPixels = pixels;

    const auto size = sizeToShow (scale, pixels);
    const auto w = size.width;
    const auto h = size.height;

    // Two steps: the window content may place us again while it follows the first.
    setBounds (0, 0, w, h);
    setSize (w, h);

    // The active editor is us; it and its children are looked up afresh at every step, since a
    // resize may make the framework add or remove children.
    for (int i = 0;; ++i)
    {
        auto* active = wrapperProcessor.getActiveEditor();

        if (active == nullptr || i >= active->getNumChildComponents())
            break;

        active->getChildComponent (i)->setSize (w, h);

        if ((active = wrapperProcessor.getActiveEditor()) != nullptr && i < active->getNumChildComponents())
            active->getChildComponent (i)->setBounds (0, 0, w, h);

        if ((active = wrapperProcessor.getActiveEditor()) != nullptr && i < active->getNumChildComponents())
            active->getChildComponent (i)->parentSizeChanged();
    }

#if JUCE_LINUX
    // Our child window has followed us; the instrument's editor inside it follows in the same steps.
    if (hostedEditor != nullptr)
    {
        hostedEditor->setSize (w, h);
        hostedEditor->setBounds (0, 0, w, h);
        hostedEditor->parentSizeChanged();
    }
#endif

    // The whole window, not only us: JUCE leaves the part of the title bar that a wider window has
    // just uncovered unpainted.
    getTopLevelComponent()->repaint();
}

//==============================================================================
namespace quillotron
{
InstrumentUnavailableEditor::InstrumentUnavailableEditor (WrapperProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      advice (owner.lastSoundIsStored ? adviceWithStoredSound : adviceWithoutStoredSound),
      restyledWindow (restyleMainWindow (titleBarLookAndFeel))
{
    setSize (480, 200);
}

InstrumentUnavailableEditor::~InstrumentUnavailableEditor()
{
    if (restyledWindow)
        releaseMainWindowStyle();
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
