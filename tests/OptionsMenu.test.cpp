// The Options menu, the reset to the default state and the Audio/MIDI settings dialog, with the real
// instrument playing on the scripted device.

#include "HolderTestSupport.h"
#include "MessageLoop.h"
#include "StoredKeys.h"

#include <SettingsComponent.h>
#include <StandaloneFilterWindow.h>

#include <gtest/gtest.h>

using namespace quillotron::test;

namespace
{
struct WindowUnderTest
{
    WindowUnderTest()
    {
        setup.bufferSize = 256;
        environment = std::make_unique<HolderEnvironment> (setup);
        window = std::make_unique<StandaloneFilterWindow> ("Quillotron", juce::Colours::black, &settings,
                                                           juce::Array<PluginInOuts> { PluginInOuts { 0, 2 } });
        window->setVisible (true);
    }

    ~WindowUnderTest()
    {
        window = nullptr;
        environment = nullptr;
    }

    juce::AudioPluginInstance& instrument() { return *dynamic_cast<WrapperProcessor&> (*window->pluginHolder->processor).hostedPlugin; }

    ScriptedDeviceSetup setup;
    std::unique_ptr<HolderEnvironment> environment;
    juce::PropertySet settings;
    std::unique_ptr<StandaloneFilterWindow> window;
};
/** A processor with whatever main buses a case asks for, to stand in for instruments of other shapes. */
class BusShapeProcessor : public SilentTestProcessor
{
public:
    /** A bus is left out where its layout is empty. */
    BusShapeProcessor (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output, bool producesMidiToUse)
        : SilentTestProcessor (busesFor (input, output)), makesMidi (producesMidiToUse)
    {
    }

    bool producesMidi() const override { return makesMidi; }

private:
    static BusesProperties busesFor (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
    {
        BusesProperties buses;
        if (! input.isDisabled())
            buses = buses.withInput ("In", input);
        if (! output.isDisabled())
            buses = buses.withOutput ("Out", output);
        return buses;
    }

    const bool makesMidi;
};

/** The component labelled with the given text inside the selector, or null when JUCE shows no such
    control. */
juce::Component* findLabelledControl (juce::Component& root, const juce::String& labelText)
{
    for (auto* child : root.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() == labelText)
            return label->getAttachedComponent();

        if (auto* found = findLabelledControl (*child, labelText))
            return found;
    }

    return nullptr;
}

/** Ticks every row of one of the selector's channel lists, as a musician would, and returns how
    many channels of that direction the device ends up with: the selector's limit, or fewer. */
int channelsAfterTickingEveryRow (juce::Component* channelList, juce::AudioDeviceManager& devices, bool inputs)
{
    auto* list = dynamic_cast<juce::ListBox*> (channelList);
    if (list == nullptr)
        return -1;

    for (int row = 1; row < list->getModel()->getNumRows(); ++row)
        list->getModel()->returnKeyPressed (row);

    auto* device = devices.getCurrentAudioDevice();
    return (inputs ? device->getActiveInputChannels() : device->getActiveOutputChannels()).countNumberOfSetBits();
}
} // namespace

TEST (OptionsMenu, HasTheTwoCommandsWithTheirIdsAroundASeparator)
{
    auto menu = StandaloneFilterWindow::createOptionsMenu();
    std::vector<std::pair<int, juce::String>> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.emplace_back (item.isSeparator ? -1 : item.itemID, item.text);
        EXPECT_TRUE (item.isEnabled);
        EXPECT_FALSE (item.isTicked);
    }

    const std::vector<std::pair<int, juce::String>> expected {
        { 1, "Audio/MIDI Settings..." }, { -1, "" }, { 4, "Reset to default state" }
    };
    EXPECT_EQ (entries, expected);
}

TEST (OptionsMenu, ADismissedMenuOrAVanishedWindowDoesNothing)
{
    WindowUnderTest test;
    auto* editor = test.window->pluginHolder->processor->getActiveEditor();

    StandaloneFilterWindow::menuCallback (0, test.window.get());
    StandaloneFilterWindow::menuCallback (4, nullptr);
    StandaloneFilterWindow::menuCallback (1, nullptr);

    EXPECT_EQ (test.window->pluginHolder->processor->getActiveEditor(), editor);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST (OptionsMenu, ResetGivesAFreshInstrumentWhileTheDeviceKeepsRunning)
{
    WindowUnderTest test;
    auto* device = ScriptedAudioDeviceType::getCurrentDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_TRUE (device->processBlock (256));

    // Nothing was stored, so the instrument starts in its default state.
    auto* parameter = test.instrument().getParameters()[1];
    const auto defaultValue = parameter->getValue();
    parameter->setValueNotifyingHost (defaultValue > 0.5f ? 0.1f : 0.9f);
    test.window->pluginHolder->savePluginState();
    ASSERT_TRUE (test.settings.containsKey (quillotron::storedKeys::filterState));

    const juce::Component::SafePointer<juce::Component> oldEditor (test.window->pluginHolder->processor->getActiveEditor());
    const auto position = test.window->getPosition();
    const auto starts = device->getNumStarts();
    const auto stops = device->getNumStops();

    StandaloneFilterWindow::menuCallback (4, test.window.get());

    EXPECT_EQ (oldEditor.getComponent(), nullptr);
    auto* newEditor = test.window->pluginHolder->processor->getActiveEditor();
    ASSERT_NE (newEditor, nullptr);
    EXPECT_EQ (test.window->decoratorConstrainer.contentComponent, test.window->getContentComponent());
    EXPECT_FLOAT_EQ (test.instrument().getParameters()[1]->getValue(), defaultValue);
    EXPECT_FALSE (test.settings.containsKey (quillotron::storedKeys::filterState));
    EXPECT_EQ (test.window->getPosition(), position);
    EXPECT_EQ (test.window->getContentComponent()->getWidth(), newEditor->getWidth());

    // No stop or start, and the new instrument plays from the next block on.
    EXPECT_EQ (device->getNumStarts(), starts);
    EXPECT_EQ (device->getNumStops(), stops);

    auto note = juce::MidiMessage::noteOn (1, 64, (juce::uint8) 120);
    note.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    test.window->pluginHolder->getMidiInputCallback().handleIncomingMidiMessage (nullptr, note);

    float peak = 0.0f;
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE (device->processBlock (256));
        peak = juce::jmax (peak, device->getLastOutput().getMagnitude (0, 0, 256));
    }
    EXPECT_GT (peak, 0.01f);

    // A later quit stores the new instrument's state.
    test.window->pluginHolder->savePluginState();
    EXPECT_TRUE (test.settings.containsKey (quillotron::storedKeys::filterState));
}

TEST (OptionsMenu, ResetAfterAFailedLoadLoadsTheInstrumentOnceItIsThere)
{
    ScriptedDeviceSetup setup;
    HolderEnvironment environment (setup);
    ::setenv ("QUILLOTRON_PLUGIN_PATH", "/nonexistent/Quillotron.so", 1);

    juce::PropertySet settings;
    StandaloneFilterWindow window ("Quillotron", juce::Colours::black, &settings, { PluginInOuts { 0, 2 } });
    EXPECT_EQ (HolderEnvironment::boxes().size(), 2u);
    EXPECT_EQ (dynamic_cast<WrapperProcessor&> (*window.pluginHolder->processor).hostedPlugin, nullptr);

    ::setenv ("QUILLOTRON_PLUGIN_PATH", instrumentFile().getFullPathName().toRawUTF8(), 1);
    window.resetToDefaultState();

    EXPECT_EQ (HolderEnvironment::boxes().size(), 2u);
    EXPECT_NE (dynamic_cast<WrapperProcessor&> (*window.pluginHolder->processor).hostedPlugin, nullptr);
}

//==============================================================================
TEST (AudioSettingsDialog, OpensModalWithItsTitleAndClosesOnEscape)
{
    WindowUnderTest test;
    StandaloneFilterWindow::menuCallback (1, test.window.get());

    auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
    auto* dialog = dynamic_cast<juce::DialogWindow*> (modal);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Audio/MIDI Settings");
    EXPECT_TRUE (dialog->isUsingNativeTitleBar());
    EXPECT_FALSE (dialog->isResizable());

    // Its size is checked on the content itself (below): without a window manager, Xvfb reports no
    // native frame, and the dialog fits its content to a guessed one.
    EXPECT_NE (dynamic_cast<StandalonePluginHolder::SettingsComponent*> (dialog->getContentComponent()), nullptr);

    // Escape closes it like the close button, and the dialog goes with its content.
    const juce::Component::SafePointer<juce::Component> watched (dialog);
    EXPECT_TRUE (dialog->escapeKeyPressed());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return watched == nullptr; }, 2000));
}

TEST (AudioSettingsDialog, ContentIs500WideAsTallAsTheSelectorAndFollowsIt)
{
    WindowUnderTest test;
    auto& holder = *test.window->pluginHolder;

    StandalonePluginHolder::SettingsComponent content (holder, holder.deviceManager, 0, 2);
    content.setSize (500, 550);
    content.fitToSelector();
    EXPECT_EQ (content.getWidth(), 500);
    EXPECT_EQ (content.getHeight(), content.getSelector().getHeight());

    // The selector grows by itself (another device type shows more controls): the content follows.
    content.getSelector().setSize (500, content.getSelector().getHeight() + 37);
    EXPECT_EQ (content.getHeight(), content.getSelector().getHeight());
    EXPECT_EQ (content.getWidth(), 500);
}

TEST (AudioSettingsDialog, OffersTheChannelsOfTheInstrumentsMainBusesAndAMidiOutputOnlyIfItMakesMidi)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* name;
        int configuredInputs;    // the application's channel configuration: this many in, 2 out
        Set inputBus, outputBus; // empty: no such bus
        bool makesMidi;
        int inputs; // channels taken after ticking every pair; -1: no input list at all
        int outputs;
        bool midiOutputList;
    };

    // The device has 8 of each. A bus present on the processor overrides the configuration; channels
    // come in stereo pairs, so a mono bus still plays one pair.
    const std::vector<Case> cases {
        { "no buses: the configuration's 0 in, 2 out", 0, {}, {}, false, -1, 2, false },
        { "no input bus, stereo out", 0, {}, Set::stereo(), false, -1, 2, false },
        { "no input bus, mono out", 0, {}, Set::mono(), false, -1, 2, false },
        { "no input bus, quad out", 0, {}, Set::quadraphonic(), false, -1, 4, false },
        { "configured 2 in, no input bus", 2, {}, Set::stereo(), false, 2, 2, false },
        { "configured 2 in, quad input bus", 2, Set::quadraphonic(), Set::stereo(), false, 4, 2, false },
        { "an instrument that makes MIDI", 0, {}, Set::stereo(), true, -1, 2, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        ScriptedDeviceSetup setup;
        setup.numInputs = 8;
        setup.numOutputs = 8;
        HolderEnvironment environment (setup);

        juce::PropertySet settings;
        settings.setValue (quillotron::storedKeys::shouldMuteInput, "0");
        StandalonePluginHolder holder (&settings, { PluginInOuts { static_cast<short> (c.configuredInputs), 2 } });

        holder.detachProcessor();
        holder.processor = std::make_unique<BusShapeProcessor> (c.inputBus, c.outputBus, c.makesMidi);

        holder.showAudioSettingsDialog();
        auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        ASSERT_NE (dialog, nullptr);
        auto& content = *dialog->getContentComponent();

        EXPECT_EQ (channelsAfterTickingEveryRow (findLabelledControl (content, "Active output channels:"), holder.deviceManager, false),
                   c.outputs);
        EXPECT_EQ (channelsAfterTickingEveryRow (findLabelledControl (content, "Active input channels:"), holder.deviceManager, true),
                   c.inputs);
        EXPECT_EQ (findLabelledControl (content, "MIDI Output:") != nullptr, c.midiOutputList);
        EXPECT_NE (findLabelledControl (content, "Active MIDI inputs:"), nullptr);

        dialog->exitModalState (0);
        runMessageLoopFor (20);
    }
}

TEST (AudioSettingsDialog, NeverOutlivesTheWindowWhoseDevicesItShows)
{
    auto test = std::make_unique<WindowUnderTest>();
    StandaloneFilterWindow::menuCallback (1, test->window.get());

    const juce::Component::SafePointer<juce::Component> dialog (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (dialog.getComponent(), nullptr);

    // Dismissed, the dialog is deleted only later, by the modal manager; the window goes first.
    dialog->exitModalState (0);
    test = nullptr;

    EXPECT_EQ (dialog.getComponent(), nullptr);
    runMessageLoopFor (100);
}
