// The application object: names the application, keeps the settings files, builds the main window
// and runs the save-and-quit sequence.
#pragma once

#include "SettingsFiles.h"
#include "StandaloneFilterWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class StandaloneFilterApp : public juce::JUCEApplication
{
public:
    StandaloneFilterApp();
    ~StandaloneFilterApp() override;

    const juce::String getApplicationName() override { return "Quillotron"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;

    virtual StandaloneFilterWindow* createWindow();

    /** The options the settings files are opened with. */
    static juce::PropertiesFile::Options getSettingsOptions (const juce::String& applicationName);

    quillotron::SettingsFiles appProperties;
    std::unique_ptr<StandaloneFilterWindow> mainWindow;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneFilterApp)
};
