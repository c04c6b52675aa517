// Quitting: the close button and the system's quit request both store the instrument's state first.

#include "AppInTemporaryFolder.h"
#include "MessageLoop.h"
#include "StoredKeys.h"

#include <StandaloneFilterApp.h>

#include <gtest/gtest.h>

using namespace quillotron::test;

using AppUnderTest = AppInTemporaryFolder;

// No message loop runs anywhere in this test, so the stop message must have been sent by the time
// closeButtonPressed returns; a quit that was merely posted for later would fail here.
TEST (StandaloneFilterApp, TheCloseButtonStoresTheStateAndQuitsAtOnce)
{
    AppUnderTest test;
    // Without this check, a key left by the start-up would let the test pass even if closing
    // stored nothing.
    EXPECT_FALSE (test.settings().containsKey (quillotron::storedKeys::filterState));

    test.app->mainWindow->closeButtonPressed();

    EXPECT_TRUE (test.settings().containsKey (quillotron::storedKeys::filterState));
    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

// With a modal box up, the first request stores the state but sends no stop message; the quit
// itself comes from a later attempt run by the message loop. Both attempts have to store, so the
// key is checked after each.
TEST (StandaloneFilterApp, ASystemQuitDismissesModalBoxesStoresTheStateAndRetries)
{
    AppUnderTest test;

    juce::Component modalBox;
    modalBox.setSize (100, 100);
    modalBox.addToDesktop (0);
    // This returns at once instead of running a loop of its own, so the box is still modal when
    // the quit request arrives.
    modalBox.enterModalState (true);
    ASSERT_TRUE (modalBox.isCurrentlyModal());

    test.app->systemRequestedQuit();

    EXPECT_TRUE (test.settings().containsKey (quillotron::storedKeys::filterState));
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    // Taking the key away makes the final check depend on the retry: the value from the first
    // attempt can no longer satisfy it.
    test.settings().removeValue (quillotron::storedKeys::filterState);

    // The retry comes 100 ms later, stores the state a second time and, with no box left, quits.
    EXPECT_TRUE (runMessageLoopUntil ([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 2000));
    EXPECT_FALSE (modalBox.isCurrentlyModal());
    EXPECT_TRUE (test.settings().containsKey (quillotron::storedKeys::filterState));
}

// The checks go through the file on disk rather than the settings in memory: a write shows as a
// new value read back, or as the file returning after it was deleted.
TEST (StandaloneFilterApp, AutosaveWritesEachChangeAndNothingWhileNothingChanges)
{
    ScriptedDeviceSetup setup;
    // A second device has to exist for the audio device change in the table below to succeed.
    setup.otherDeviceNames = { "Other Device" };
    AppUnderTest test (setup);
    auto& window = *test.app->mainWindow;
    auto& holder = test.holder();
    const auto file = AppUnderTest::settingsFile();

    // Opens the file afresh at each call, so the answer is what autosave wrote and not a value
    // still held by the running application.
    auto stored = [&file] (const char* key) {
        juce::PropertiesFile reread (file, StandaloneFilterApp::getSettingsOptions ("Quillotron"));
        return reread.getValue (key);
    };

    // The first autosave writes every key ("audioSetup" is empty until a device is chosen).
    test.app->autosave();
    {
        juce::PropertiesFile reread (file, StandaloneFilterApp::getSettingsOptions ("Quillotron"));
        for (auto* key : { "audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY" })
            EXPECT_TRUE (reread.containsKey (key)) << key;
    }

    // Nothing changed: nothing is written (the file, once gone, stays gone).
    ASSERT_TRUE (file.deleteFile());
    test.app->autosave();
    EXPECT_FALSE (file.exists());

    struct Change
    {
        const char* name;
        std::function<void()> make;
        const char* key;
        std::function<bool (const juce::String&)> isStored;
    };

    // The rows run in order on one application, and the file is gone when the first begins, so
    // that row also shows that a real change brings the file back.
    const std::vector<Change> changes {
        { "a parameter of the instrument", [&] { dynamic_cast<WrapperProcessor&> (*holder.processor).setParameter (2, 0.123f); },
          "filterState", [&] (const juce::String& text) {
              juce::MemoryBlock state;
              holder.processor->getStateInformation (state);
              // The state is asked for again at check time and encoded the same way, so the match
              // covers the whole state and not just parameter 2.
              return text == state.toBase64Encoding(); } },
        { "the window's position", [&] { window.setTopLeftPosition (321, 234); }, "windowX", [] (const juce::String& text) { return text == "321"; } },
        { "the audio device", [&] {
              auto chosen = holder.deviceManager.getAudioDeviceSetup();
              chosen.outputDeviceName = "Other Device";
              holder.deviceManager.setAudioDeviceSetup (chosen, true); },
          "audioSetup", [] (const juce::String& text) { return text.contains ("Other Device"); } },
        { "the input mute", [&] { holder.muteInputValue = false; }, "shouldMuteInput", [] (const juce::String& text) { return text == "0"; } },
    };

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        change.make();
        test.app->autosave();
        EXPECT_TRUE (change.isStored (stored (change.key))) << stored (change.key);
    }
}

TEST (StandaloneFilterApp, TheSettingsFileLiesInTheUsersConfigFolderAndAnUnreadableOneIsKept)
{
    // TemporaryFile supplies an unused path, which serves here as a folder; its contents are
    // removed by hand at the end.
    juce::TemporaryFile folder;
    ::setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);

    const auto options = StandaloneFilterApp::getSettingsOptions ("Quillotron");
    const auto file = quillotron::SettingsFiles::getUserSettingsFile (options);
    EXPECT_EQ (file, folder.getFile().getChildFile ("Quillotron.settings"));
    EXPECT_EQ (quillotron::SettingsFiles::getCommonSettingsFile (options), juce::File ("/etc/xdg/Quillotron.settings"));

    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("this is not a settings file <"));

    {
        quillotron::SettingsFiles files;
        files.setStorageParameters (options);
        // A new value gives saveIfNeeded something to write, which is what replaces the unreadable
        // file.
        files.getUserSettings()->setValue ("windowX", 5);
        EXPECT_TRUE (files.saveIfNeeded());
    }

    EXPECT_EQ (quillotron::SettingsFiles::getUnreadableCopyFile (file).loadFileAsString(), "this is not a settings file <");
    EXPECT_TRUE (file.loadFileAsString().contains ("windowX"));

    folder.getFile().deleteRecursively();
    ::unsetenv ("XDG_CONFIG_HOME");
}

namespace
{
struct QuitState
{
    // Becomes the last part of the generated test name, so GoogleTest allows only letters, digits
    // and underscores in it.
    const char* name;
    std::function<void (StandaloneFilterWindow&)> enter;
};

const QuitState quitStates[] {
    { "OptionsMenuOpen", [] (StandaloneFilterWindow& w) { w.buttonClicked (&w.optionsButton); } },
    { "SettingsDialogOpen", [] (StandaloneFilterWindow& w) { StandaloneFilterWindow::menuCallback (1, &w); } },
    { "RightAfterAReset", [] (StandaloneFilterWindow& w) { StandaloneFilterWindow::menuCallback (4, &w); } },
};

class QuitInEveryState : public ::testing::TestWithParam<QuitState>
{
};
} // namespace

// One process per state: a quit stops the message loop for good.
TEST_P (QuitInEveryState, ASystemQuitClosesWhatIsOpenStoresTheStateAndSavesEveryKey)
{
    AppUnderTest test;
    GetParam().enter (*test.app->mainWindow);
    // Gives whatever the state opened through the message loop time to appear before the quit
    // comes.
    runMessageLoopFor (50);

    test.app->systemRequestedQuit();
    EXPECT_TRUE (runMessageLoopUntil ([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 2000));
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_TRUE (test.settings().containsKey (quillotron::storedKeys::filterState));

    test.app->shutdown();
    // The check reads the disk after shutdown, because a key present in memory could still be
    // missing from the saved file.
    const auto file = quillotron::SettingsFiles::getUserSettingsFile (StandaloneFilterApp::getSettingsOptions ("Quillotron"));
    const auto saved = juce::XmlDocument::parse (file);
    ASSERT_NE (saved, nullptr);
    for (auto* key : { "audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY" })
        EXPECT_NE (saved->getChildByAttribute ("name", key), nullptr) << key;
}

INSTANTIATE_TEST_SUITE_P (StandaloneFilterApp, QuitInEveryState, ::testing::ValuesIn (quitStates),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
