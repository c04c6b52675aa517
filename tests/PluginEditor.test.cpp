// The wrapper editor with the real instrument: the window's look while it exists, and following the
// editor sizes the instrument asks its host for.

#include "FakePluginInstance.h"
#include "HolderTestSupport.h"
#include "InstrumentRequests.h"
#include "MessageLoop.h"
#include "StoredKeys.h"

#include <PluginEditor.h>
#include <StandaloneFilterWindow.h>

#include <gtest/gtest.h>

using namespace quillotron::test;

namespace
{
struct ResizeCounter : juce::ComponentListener
{
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override { resizes += wasResized ? 1 : 0; }
    int resizes = 0;
};

/** The application's wrapper-type flag, as the application object sets it. */
struct RunningAsVstWrapper
{
    RunningAsVstWrapper() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST; }
    ~RunningAsVstWrapper() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined; }
};

struct MainWindow
{
    MainWindow()
        : window ("Quillotron", juce::Colours::black, &settings, { PluginInOuts { 0, 2 } })
    {
        window.setVisible (true);
    }

    WrapperProcessor& processor() { return dynamic_cast<WrapperProcessor&> (*window.pluginHolder->processor); }
    MyPluginAudioProcessorEditor& editor() { return dynamic_cast<MyPluginAudioProcessorEditor&> (*processor().getActiveEditor()); }

    RunningAsVstWrapper flag;
    HolderEnvironment environment;
    juce::PropertySet settings;
    StandaloneFilterWindow window;
};
} // namespace

TEST (PluginEditor, RestylesTheMainWindowAndTakesTheInstrumentsEditorSize)
{
    MainWindow main;
    auto& editor = main.editor();
    ASSERT_NE (editor.hostedEditor, nullptr);

    EXPECT_EQ (main.window.getName(), "");
    EXPECT_NE (dynamic_cast<juce::OtherLookAndFeel*> (&main.window.getLookAndFeel()), nullptr);
    EXPECT_EQ (main.window.findColour (juce::DocumentWindow::textColourId), juce::Colour (0xff808080));
    EXPECT_EQ (editor.getWidth(), editor.hostedEditor->getWidth());
    EXPECT_EQ (editor.getHeight(), editor.hostedEditor->getHeight());

    const auto border = main.window.getContentComponentBorder();
    EXPECT_EQ (main.window.getWidth(), editor.getWidth() + border.getLeftAndRight());
    EXPECT_EQ (main.window.getHeight(), editor.getHeight() + border.getTopAndBottom());

#if JUCE_LINUX
    // The instrument's editor lives in a native window of ours inside the main window, exactly
    // where our editor lies: below the title bar.
    ASSERT_NE (editor.editorWindow, nullptr);
    EXPECT_EQ (editor.hostedEditor->getParentComponent(), editor.editorWindow.get());
    EXPECT_EQ (editor.hostedEditor->getBounds(), editor.getLocalBounds());
    ASSERT_NE (editor.editorWindow->getPeer(), nullptr);
    EXPECT_EQ (editor.editorWindow->getBounds(), main.window.getLocalArea (&editor, editor.getLocalBounds()));
    EXPECT_GE (editor.editorWindow->getY(), main.window.getTitleBarHeight());
#endif
}

TEST (PluginEditor, FollowsTheInstrumentsSizeRequestsWithinASecond)
{
    MainWindow main;
    auto& editor = main.editor();
    auto& instance = *main.processor().hostedPlugin;

    ResizeCounter counter;
    editor.addComponentListener (&counter);

    // Within a second of the request, whenever it comes: the first as the editor begins looking,
    // the second just after a look (the one that followed the first), a whole look before the next.
    askHostForSize (instance, 700, 500);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor.getWidth() == 700 && editor.getHeight() == 500; }, 1000));
    askHostForSize (instance, 900, 650);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor.getWidth() == 900 && editor.getHeight() == 650; }, 1000));
    EXPECT_EQ (editor.getPosition(), juce::Point<int>());
    EXPECT_EQ (editor.hostedEditor->getBounds(), juce::Rectangle<int> (0, 0, 900, 650));
    EXPECT_EQ (main.window.getContentComponent()->getWidth(), 900);
    EXPECT_EQ (main.window.getContentComponent()->getHeight(), 650);
#if JUCE_LINUX
    EXPECT_EQ (editor.editorWindow->getBounds(), main.window.getLocalArea (&editor, editor.getLocalBounds()));
#endif

    // The same request again, or one with a side that is not positive: nothing changes.
    const auto resizesBefore = counter.resizes;

    for (auto [w, h] : { std::pair<long long, long long> { 900, 650 }, { 0, 400 }, { 400, -1 }, { 640, (1LL << 32) - 1 } })
    {
        askHostForSize (instance, w, h);
        editor.timerCallback();
    }

    EXPECT_EQ (counter.resizes, resizesBefore);
    EXPECT_EQ (editor.getWidth(), 900);
    EXPECT_EQ (editor.getHeight(), 650);

    // More than the display shows: held at its work area, less what the window adds around the editor.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (main.window.getScreenBounds());
    ASSERT_NE (display, nullptr);
    const auto room = display->userArea;
    const auto border = main.window.getContentComponentBorder();
    askHostForSize (instance, room.getWidth() * 2, room.getHeight() * 2);
    editor.timerCallback();
    EXPECT_EQ (editor.getWidth(), room.getWidth() - border.getLeftAndRight());
    EXPECT_EQ (editor.getHeight(), room.getHeight() - border.getTopAndBottom());

    editor.removeComponentListener (&counter);
}

TEST (PluginEditor, AppliesARequestMadeBeforeItExistedAtItsFirstTickAndClampsHugeOnes)
{
    HolderEnvironment environment;
    WrapperProcessor processor;
    ASSERT_NE (processor.hostedPlugin, nullptr);

    // The same size the instrument's editor has anyway: still applied, which moves us to the origin.
    std::unique_ptr<juce::AudioProcessorEditor> probe (processor.hostedPlugin->createEditor());
    ASSERT_NE (probe, nullptr);
    const auto initial = probe->getBounds();
    probe = nullptr;

    askHostForSize (*processor.hostedPlugin, initial.getWidth(), initial.getHeight());

    MyPluginAudioProcessorEditor editor (processor);
    editor.setTopLeftPosition (10, 10);
    editor.timerCallback();
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, initial.getWidth(), initial.getHeight()));

    // A size no window can have is clamped; everything below the limit is exact.
    askHostForSize (*processor.hostedPlugin, 100000, 100000);
    editor.timerCallback();
    EXPECT_EQ (editor.getWidth(), MyPluginAudioProcessorEditor::maximumSide);
    EXPECT_EQ (editor.getHeight(), MyPluginAudioProcessorEditor::maximumSide);

    askHostForSize (*processor.hostedPlugin, 16383, 7);
    editor.timerCallback();
    EXPECT_EQ (editor.getWidth(), 16383);
    EXPECT_EQ (editor.getHeight(), 7);
}

TEST (PluginEditor, AnInstanceThatIsNotVst2IsNeverResizedByTheTimer)
{
    CallLog log;
    WrapperProcessor processor (std::make_unique<FakePluginInstance> (log));
    MyPluginAudioProcessorEditor editor (processor);
    const auto before = editor.getBounds();

    editor.timerCallback();
    EXPECT_EQ (editor.getBounds(), before);
}

TEST (PluginEditor, GivesTheWindowItsDefaultLookBackWhenItGoes)
{
    MainWindow main;
    ASSERT_NE (dynamic_cast<juce::OtherLookAndFeel*> (&main.window.getLookAndFeel()), nullptr);

    // A reset deletes the editor with its look and builds a new one, which restyles the window
    // again. Painting the whole window, title bar included, would read a look that went (which
    // AddressSanitizer reports).
    main.window.resetToDefaultState();
    EXPECT_NE (dynamic_cast<juce::OtherLookAndFeel*> (&main.window.getLookAndFeel()), nullptr);
    EXPECT_EQ (main.window.getName(), "");
    EXPECT_TRUE (main.window.createComponentSnapshot (main.window.getLocalBounds()).isValid());

    // The window's content goes as it does when the window closes: the default look is back.
    main.window.pluginHolder->detachProcessor();
    main.window.decoratorConstrainer.contentComponent = nullptr;
    main.window.clearContentComponent();
    EXPECT_EQ (&main.window.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
}

TEST (PluginEditor, TheStandInKeepsTheWindowsLookAndSaysWhatIsTrue)
{
    RunningAsVstWrapper flag;
    HolderEnvironment environment;
    ::setenv ("QUILLOTRON_PLUGIN_PATH", "/nonexistent/Quillotron.so", 1);

    juce::PropertySet settings;
    settings.setValue (quillotron::storedKeys::filterState, juce::MemoryBlock ("earlier sound", 13).toBase64Encoding());

    StandaloneFilterWindow window ("Quillotron", juce::Colours::black, &settings, { PluginInOuts { 0, 2 } });
    window.setVisible (true);

    using StandIn = quillotron::InstrumentUnavailableEditor;
    auto standIn = [&] { return dynamic_cast<StandIn*> (window.pluginHolder->processor->getActiveEditor()); };

    // At the start, the last sound is still stored and comes back with the instrument.
    ASSERT_NE (standIn(), nullptr);
    EXPECT_STREQ (standIn()->getAdvice(), StandIn::adviceWithStoredSound);
    EXPECT_NE (dynamic_cast<juce::OtherLookAndFeel*> (&window.getLookAndFeel()), nullptr);
    EXPECT_EQ (window.getName(), "");

    // A reset that still finds no instrument has already removed it.
    window.resetToDefaultState();
    ASSERT_NE (standIn(), nullptr);
    EXPECT_FALSE (settings.containsKey (quillotron::storedKeys::filterState));
    EXPECT_STREQ (standIn()->getAdvice(), StandIn::adviceWithoutStoredSound);
    EXPECT_NE (dynamic_cast<juce::OtherLookAndFeel*> (&window.getLookAndFeel()), nullptr);
    EXPECT_EQ (window.getName(), "");
}
