// The one main window: the instrument's editor under a title bar with the Options button.
#pragma once

#include "StandalonePluginHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

class StandaloneFilterWindow : public juce::DocumentWindow,
                               public juce::Button::Listener
{
public:
    /** Builds the holder (which loads the instrument and starts the devices), shows the editor and
        places the window. The settings are borrowed from the application, which outlives us. */
    StandaloneFilterWindow (const juce::String& title, juce::Colour backgroundColour,
                            juce::PropertySet* settingsToUse, const juce::Array<PluginInOuts>& channels);
    ~StandaloneFilterWindow() override;

    void resized() override;
    void moved() override;
    /** The title bar's close button, and the window manager's close: quits, or does onClose. */
    void closeButtonPressed() override;

    /** What a close does instead of quitting, when set: under a session manager the session, not
        the window, decides when the program ends. Message thread. */
    std::function<void()> onClose;

    /** JUCE's call when the displays changed (their areas or scales). */
    void parentSizeChanged() override;
    virtual StandalonePluginHolder* getPluginHolder() { return pluginHolder.get(); }
    void buttonClicked (juce::Button*) override;

    /** Dispatches the Options menu's choice; does nothing for 0 or a window that has gone. */
    static void menuCallback (int result, StandaloneFilterWindow* window);

    /** Stores what closing the window stores, without closing anything: the window's position and
        the holder's device setup and input mute. Message thread. */
    void storeSettings();

    /** Gives a fresh instrument in its default state while the audio devices keep running. */
    void resetToDefaultState();

    /** The Options menu, built anew for every press. */
    static juce::PopupMenu createOptionsMenu();

    enum OptionsMenuIds
    {
        audioMidiSettingsId = 1,
        resetToDefaultStateId = 4
    };

    /** Replaces the content with a new one built from the holder's current processor. */
    void rebuildContent();

    //==============================================================================
    class MainContentComponent;

    /** Makes the sizes the musician drags agree with the editor's own size rules. */
    class DecoratorConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit DecoratorConstrainer (juce::DocumentWindow& windowToConstrain) : window (windowToConstrain) {}

        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                          bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight) override;

        /** The content installed at the moment, not owned; null while there is none. */
        MainContentComponent* contentComponent = nullptr;

    private:
        juce::DocumentWindow& window;
    };

    //==============================================================================
    std::unique_ptr<StandalonePluginHolder> pluginHolder;

    /** Where the window goes: the saved position clamped into the user area of the display it
        overlaps most, or centred on the primary display when none was saved. */
    static juce::Rectangle<int> chooseWindowBounds (juce::PropertySet* settings, juce::Point<int> size,
                                                    const juce::Array<juce::Displays::Display>& displays);

    juce::TextButton optionsButton { "Options" };
    DecoratorConstrainer decoratorConstrainer { *this };

private:
    void placeWindow();
    void storePosition();
    void keepPlaceUntilShown();

    /** Where placeWindow put us, until the window system first shows the window. */
    std::optional<juce::Point<int>> placeToKeep;
    std::optional<juce::Point<int>> lastForeignPlace;
    int foreignPlaces = 0, placeRestores = 0;
    static constexpr int maxForeignPlaces = 4, maxPlaceRestores = 64;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneFilterWindow)
};

//==============================================================================
/** Shows the processor's editor and keeps its own size, and so the window's, equal to the editor's. */
class StandaloneFilterWindow::MainContentComponent : public juce::Component,
                                                     private juce::ComponentListener
{
public:
    explicit MainContentComponent (StandaloneFilterWindow& ownerWindow);
    ~MainContentComponent() override;

    void resized() override;
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void followEditorSize();

    StandaloneFilterWindow& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool editorResizeInProgress = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
