// The application object: names the application, keeps the settings files, builds the main window
// and runs the save-and-quit sequence.
#pragma once

#include "SessionManagerClient.h"
#include "SettingsFiles.h"
#include "StandaloneFilterWindow.h"
#include "TestChannel.h"
#include "WindowSystemSync.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class StandaloneFilterApp : public juce::JUCEApplication
{
public:
    StandaloneFilterApp();
    ~StandaloneFilterApp() override;

    const juce::String getApplicationName() override { return "Quillotron"; }
    const juce::String getApplicationVersion() override { return QUILLOTRON_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;

    virtual StandaloneFilterWindow* createWindow();

    /** The options the settings files are opened with. */
    static juce::PropertiesFile::Options getSettingsOptions (const juce::String& applicationName);

    /** Stores whatever has changed since the last save, the instrument's state, the device setup,
        the input mute and the window position, and writes the file if anything did. Runs every
        autosaveIntervalMs while the application runs, so that a crash, a power cut or a kill
        loses at most that much, and a sound of tens of megabytes, asked for, encoded and written
        in about a second, still reaches the file within two. Under a session manager the
        session's file is written only when the manager asks: the changes are kept for its next
        save, and the manager told of them. Message thread. */
    void autosave();
    static constexpr int autosaveIntervalMs = 500;

    quillotron::SettingsFiles appProperties;
    std::unique_ptr<StandaloneFilterWindow> mainWindow;

    /** Made after the window and gone before it: clicks and keys never wait unread. */

    /** Open only when a test asks for it; outlives the window, whose events it tells. */
    std::unique_ptr<quillotron::TestChannel> testChannel;

private:
    void openTestChannel();
    /** On standard error and in a box that does not wait: why the instrument cannot be heard, and
        where to choose a device. */
    void tellNoAudioDevice (const juce::String& problem);
    void userFileWritten();

    /** Under a session manager: answers its open, and saves and shows the window when it asks.
        False when the session was refused (its new file could not be written): the application
        must end. */
    bool joinSession (quillotron::SessionManagerClient& session, bool soundSetAside);
    static bool isInSession();
    /** Shown, or under a session manager as the session saved the window. */
    bool windowShownAtStart();
    /** Stores the instrument's state, the device setup, the input mute and the window position
        (and under a session manager whether the window is shown) in the settings, without writing
        the file. Needs the window. The autosave asks the instrument for its sound only when it may
        have changed. */
    void storeState (StandalonePluginHolder::SoundAsking asking = StandalonePluginHolder::SoundAsking::always);
    /** Stores everything and writes the file; true when the file holds it. */
    bool saveForSession();

    juce::String describeState() const;

    /** After a start that died: keeps the settings with the stored sound in a copy, and starts
        without that sound. Returns the copy, or none when there was no sound or no copy could be
        made (the sound then stays). */
    juce::File setAsideStoredSound (class StartGuard& startGuard);

    struct AutosaveTimer final : juce::Timer
    {
        explicit AutosaveTimer (StandaloneFilterApp& a) : app (a) {}
        void timerCallback() override { app.autosave(); }
        StandaloneFilterApp& app; // the owner
    };

    AutosaveTimer autosaveTimer { *this };
    int settingsWrites = 0; // told to tests as the file's generation
    int autosavesRun = 0;   // told to tests

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneFilterApp)
};
