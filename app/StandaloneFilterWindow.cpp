// The main window, its content and its bounds constrainer. Message thread only.

#include "StandaloneFilterWindow.h"
#include "PluginEditor.h"
#include "QuitSignals.h"
#include "StoredKeys.h"
#include "TestChannel.h"
#include "WindowSystemSync.h"
#include "XErrorHandlers.h"

StandaloneFilterWindow::StandaloneFilterWindow (const juce::String& title, juce::Colour backgroundColour,
                                                juce::PropertySet* settingsToUse, const juce::Array<PluginInOuts>& channels)
    : juce::DocumentWindow (title, backgroundColour, minimiseButton | closeButton, true)
{
    setConstrainer (&decoratorConstrainer);

    // On the right on every platform; macOS would otherwise put them on the left.
    setTitleBarButtonsRequired (minimiseButton | closeButton, false);

    // A child of the window itself, not of the content, so that it lies over the title bar.
    juce::Component::addAndMakeVisible (optionsButton);
    optionsButton.addListener (this);
    optionsButton.setTriggeredOnMouseDown (true);

    pluginHolder = std::make_unique<StandalonePluginHolder> (settingsToUse, channels);

    rebuildContent();
    placeWindow();

    if (auto* editor = pluginHolder->processor->getActiveEditor())
        setResizable (editor->isResizable(), false);
}

StandaloneFilterWindow::~StandaloneFilterWindow()
{
    storePosition();

    // The audio thread must let go of the processor before its editor and the processor go.
    pluginHolder->detachProcessor();

    decoratorConstrainer.contentComponent = nullptr;
    clearContentComponent();

    pluginHolder = nullptr;
}

void StandaloneFilterWindow::storePosition()
{
    if (auto* settings = pluginHolder->settings.get())
    {
        settings->setValue (quillotron::storedKeys::windowX, getX());
        settings->setValue (quillotron::storedKeys::windowY, getY());
    }
}

void StandaloneFilterWindow::storeSettings()
{
    JUCE_ASSERT_MESSAGE_THREAD
    storePosition();
    pluginHolder->storeDeviceSettings();
}

void StandaloneFilterWindow::rebuildContent()
{
    auto* content = new MainContentComponent (*this);

    // Set before the window fits itself to the new content, which asks the constrainer.
    decoratorConstrainer.contentComponent = content;
    setContentOwned (content, true);

    // A plug-in's editor opens its own window once the content is inside ours, here.
    quillotron::restoreJuceXErrorHandlers();
}

void StandaloneFilterWindow::resized()
{
    juce::DocumentWindow::resized();
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

void StandaloneFilterWindow::moved()
{
    juce::DocumentWindow::moved();
    keepPlaceUntilShown();
}

// A window manager taking the window in makes its frame at the screen's corner, puts our window into
// it, and only then moves the frame to where we asked. JUCE reads our place from the server at each
// event about the window; read between those steps, it is the corner, and at its first paint JUCE
// asks the manager to move us there (seen under openbox on a loaded machine, about one start in
// twenty: the window at 0,0, and that place stored). Until the window is shown, a move we did not
// ask for is put right. The same place read again is the server not having acted on our request
// yet, and is put right again; a manager that moves us to a new place time after time, or answers
// each request with its own place, places windows itself and keeps the last word.
void StandaloneFilterWindow::keepPlaceUntilShown()
{
    if (! placeToKeep.has_value())
        return;

    auto* peer = getPeer();

    if (peer == nullptr || quillotron::isShownByWindowSystem (*peer))
    {
        placeToKeep.reset();
        return;
    }

    const auto place = getPosition();

    if (place == *placeToKeep)
        return;

    if (place != lastForeignPlace)
        ++foreignPlaces;

    if (foreignPlaces > maxForeignPlaces || ++placeRestores > maxPlaceRestores)
    {
        placeToKeep.reset();
        return;
    }

    lastForeignPlace = place;
    juce::Logger::writeToLog ("The window system moved the window to " + place.toString() + " before showing it; it goes back to "
                              + placeToKeep->toString());
    setTopLeftPosition (*placeToKeep);
}

void StandaloneFilterWindow::parentSizeChanged()
{
    DocumentWindow::parentSizeChanged();

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    const auto scale = display != nullptr ? display->scale / static_cast<double> (juce::Desktop::getInstance().getGlobalScaleFactor()) : 0.0;
    quillotron::TestChannel::send ("displays-changed", [&] { return quillotron::TestChannel::field ("scale", juce::String (scale)); });

    // JUCE gives a window the new scale of its display (the desktop's scale changed) at its next move
    // or resize; we want it now, with the editor fitted again.
    if (auto* peer = getPeer(); peer != nullptr && display != nullptr && ! juce::approximatelyEqual (scale, peer->getPlatformScaleFactor()))
        quillotron::rereadWindowBounds (*peer);
}

void StandaloneFilterWindow::closeButtonPressed()
{
    if (onClose != nullptr)
    {
        onClose();
        return;
    }

    juce::Logger::writeToLog ("Quitting: the window was closed");
    quillotron::TestChannel::send ("quit-begun how=close-button");
    quillotron::startQuitDeadline();
    pluginHolder->savePluginState();
    juce::MessageManager::getInstance()->stopDispatchLoop();
}

juce::PopupMenu StandaloneFilterWindow::createOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem (audioMidiSettingsId, juce::translate ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (resetToDefaultStateId, juce::translate ("Reset to default state"));
    return menu;
}

void StandaloneFilterWindow::buttonClicked (juce::Button*)
{
    createOptionsMenu().showMenuAsync (juce::PopupMenu::Options(),
                                       juce::ModalCallbackFunction::forComponent (menuCallback, this));
}

void StandaloneFilterWindow::menuCallback (int result, StandaloneFilterWindow* window)
{
    quillotron::TestChannel::send ("menu-result", [result] { return quillotron::TestChannel::field ("id", juce::String (result)); });

    if (window == nullptr || result == 0)
        return;

    switch (result)
    {
        case audioMidiSettingsId: window->pluginHolder->showAudioSettingsDialog(); break;
        case resetToDefaultStateId: window->resetToDefaultState(); break;
        default: break;
    }
}

void StandaloneFilterWindow::resetToDefaultState()
{
    JUCE_ASSERT_MESSAGE_THREAD

    pluginHolder->detachProcessor();

    // Without content the constrainer must act as if there were none.
    decoratorConstrainer.contentComponent = nullptr;
    clearContentComponent();

    pluginHolder->deletePlugin();

    if (auto* settings = pluginHolder->settings.get())
        settings->removeValue (quillotron::storedKeys::filterState);

    pluginHolder->createPlugin();
    rebuildContent();
    pluginHolder->attachProcessor();
}

//==============================================================================
juce::Rectangle<int> StandaloneFilterWindow::chooseWindowBounds (juce::PropertySet* settings, juce::Point<int> size,
                                                                 const juce::Array<juce::Displays::Display>& displays)
{
    const auto w = size.x;
    const auto h = size.y;
    const auto neverSaved = -100;

    auto x = neverSaved;
    auto y = neverSaved;

    if (settings != nullptr)
    {
        x = settings->getIntValue (quillotron::storedKeys::windowX, neverSaved);
        y = settings->getIntValue (quillotron::storedKeys::windowY, neverSaved);
    }

    if (x != neverSaved && y != neverSaved)
    {
        // Far enough for any desktop, near enough that positions plus sizes can't overflow; the
        // position is clamped onto a display below anyway.
        constexpr auto limit = 1 << 20;
        x = juce::jlimit (-limit, limit, x);
        y = juce::jlimit (-limit, limit, y);

        const juce::Displays::Display* chosen = nullptr;
        long long bestScore = -1;
        const juce::Rectangle<int> wanted (x, y, w, h);

        // A later display wins a tie, so that a position off every display ends on the last one.
        for (const auto& display : displays)
        {
            const auto overlap = display.totalArea.getIntersection (wanted);
            const auto score = static_cast<long long> (overlap.getWidth()) * overlap.getHeight();

            if (score >= bestScore)
            {
                bestScore = score;
                chosen = &display;
            }
        }

        if (chosen != nullptr)
        {
            const auto area = chosen->userArea;
            x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - w), x);
            y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - h), y);
            return { x, y, w, h };
        }
    }

    if (displays.isEmpty())
        return { 0, 0, w, h };

    auto area = displays.getReference (0).userArea;

    for (const auto& display : displays)
    {
        if (display.isMain)
        {
            area = display.userArea;
            break;
        }
    }

    return { area.getX() + area.getWidth() / 2 - w / 2, area.getY() + area.getHeight() / 2 - h / 2, w, h };
}

void StandaloneFilterWindow::placeWindow()
{
    const auto bounds = chooseWindowBounds (pluginHolder->settings.get(), { getWidth(), getHeight() },
                                            juce::Desktop::getInstance().getDisplays().displays);
    decoratorConstrainer.setBoundsForComponent (this, bounds, false, false, false, false);
    placeToKeep = getPosition();
}

//==============================================================================
void StandaloneFilterWindow::DecoratorConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                                const juce::Rectangle<int>& limits, bool isStretchingTop,
                                                                bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    auto* editor = contentComponent != nullptr ? contentComponent->getEditor() : nullptr;
    auto* editorConstrainer = editor != nullptr ? editor->getConstrainer() : nullptr;

    if (editorConstrainer == nullptr)
    {
        juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, isStretchingTop, isStretchingLeft,
                                                       isStretchingBottom, isStretchingRight);
        return;
    }

    const auto border = window.getContentComponentBorder();
    const auto requestedPosition = bounds.getPosition();

    auto editorBounds = border.subtractedFrom (bounds);
    const auto previousEditorBounds = border.subtractedFrom (previous);

    editorConstrainer->checkBounds (editorBounds, previousEditorBounds, limits, isStretchingTop, isStretchingLeft,
                                    isStretchingBottom, isStretchingRight);

    bounds = border.addedTo (editorBounds).withPosition (requestedPosition);

    if (isStretchingTop && ! isStretchingBottom)
        bounds.setY (previous.getBottom() - bounds.getHeight());
    else if (isStretchingBottom && ! isStretchingTop)
        bounds.setY (previous.getY());

    if (isStretchingLeft && ! isStretchingRight)
        bounds.setX (previous.getRight() - bounds.getWidth());
    else if (isStretchingRight && ! isStretchingLeft)
        bounds.setX (previous.getX());
}

//==============================================================================
StandaloneFilterWindow::MainContentComponent::MainContentComponent (StandaloneFilterWindow& ownerWindow)
    : owner (ownerWindow)
{
    auto& processor = *owner.pluginHolder->processor;

    if (processor.hasEditor())
        editor.reset (processor.createEditorIfNeeded());
    else
        editor = std::make_unique<juce::GenericAudioProcessorEditor> (processor);

    if (editor != nullptr)
    {
        editor->addComponentListener (this);
        followEditorSize();
        addAndMakeVisible (*editor);
        followEditorSize();
    }

    if (auto* wrapperEditor = dynamic_cast<MyPluginAudioProcessorEditor*> (editor.get()))
    {
        wrapperEditor->onSizeTracked = [this] (quillotron::EditorSize request, double scale) {
            quillotron::TestChannel::send ("editor-tick", [&] {
                return quillotron::TestChannel::field ("request", juce::String (request.width) + "x" + juce::String (request.height))
                       + " " + quillotron::TestChannel::field ("scale", juce::String (scale))
                       + " " + quillotron::TestChannel::field ("size", juce::String (getWidth()) + "x" + juce::String (getHeight()));
            });
        };
    }

    quillotron::TestChannel::watchParameters (processor);
    quillotron::TestChannel::send ("editor-created", [this] { return quillotron::TestChannel::field ("size", juce::String (getWidth()) + "x" + juce::String (getHeight())); });
}

StandaloneFilterWindow::MainContentComponent::~MainContentComponent()
{
    if (editor == nullptr)
        return;

    editor->removeComponentListener (this);

    // JUCE's editor destructor only checks that this has been done; the processor takes its
    // editor lock and forgets the editor only if it is the active one (a generic editor is not).
    editor->processor.editorBeingDeleted (editor.get());
    editor = nullptr;
    quillotron::restoreJuceXErrorHandlers();
}

void StandaloneFilterWindow::MainContentComponent::followEditorSize()
{
    const juce::ScopedValueSetter<bool> resizing (editorResizeInProgress, true);

    if (editor != nullptr)
    {
        const auto size = editor->getLocalBounds().transformedBy (editor->getTransform());

        if (size.getWidth() == getWidth() && size.getHeight() == getHeight())
            return;

        setSize (size.getWidth(), size.getHeight());
        quillotron::TestChannel::send ("editor-size", [this] { return quillotron::TestChannel::field ("size", juce::String (getWidth()) + "x" + juce::String (getHeight())); });
    }
}

void StandaloneFilterWindow::MainContentComponent::componentMovedOrResized (juce::Component&, bool, bool)
{
    followEditorSize();
}

void StandaloneFilterWindow::MainContentComponent::resized()
{
    if (editor == nullptr)
        return;

    const auto r = getLocalBounds();
    const auto toEditor = editor->getTransform().inverted();
    const auto topLeft = r.getTopLeft().toFloat().transformedBy (toEditor).roundToInt();

    // An editor that has just resized itself is never resized back by us.
    if (editorResizeInProgress)
    {
        editor->setTopLeftPosition (topLeft);
        return;
    }

    const auto inEditorSpace = r.toFloat().transformedBy (toEditor);
    editor->setBoundsConstrained (inEditorSpace.withPosition (topLeft.toFloat()).toNearestInt());
}
