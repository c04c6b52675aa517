// The application object with its window built as initialise builds it, its settings in a
// temporary XDG_CONFIG_HOME, on the scripted device.
#pragma once

#include "HolderTestSupport.h"

#include <StandaloneFilterApp.h>

#include <cstdlib>
#include <memory>

namespace quillotron::test
{
struct AppInTemporaryFolder
{
    /** Writes the settings file first when given its bytes. */
    explicit AppInTemporaryFolder (ScriptedDeviceSetup setup = {}, const juce::MemoryBlock* settingsFileContent = nullptr)
        : environment (setup)
    {
        ::setenv ("XDG_CONFIG_HOME", configFolder.getFile().getFullPathName().toRawUTF8(), 1);

        if (settingsFileContent != nullptr)
        {
            settingsFile().getParentDirectory().createDirectory();
            settingsFile().replaceWithData (settingsFileContent->getData(), settingsFileContent->getSize());
        }

        app = std::make_unique<StandaloneFilterApp>();
        app->mainWindow.reset (app->createWindow());
        app->mainWindow->setVisible (true);
    }

    ~AppInTemporaryFolder()
    {
        if (app != nullptr)
            app->mainWindow = nullptr;

        app = nullptr;
        ::unsetenv ("XDG_CONFIG_HOME");
        configFolder.getFile().deleteRecursively();
    }

    static juce::File settingsFile()
    {
        return SettingsFiles::getUserSettingsFile (StandaloneFilterApp::getSettingsOptions ("Quillotron"));
    }

    /** The system's quit as the application runs it, without a message loop. */
    void quit()
    {
        holder().savePluginState();
        app->shutdown();
    }

    juce::PropertySet& settings() { return *app->appProperties.getUserSettings(); }
    StandalonePluginHolder& holder() { return *app->mainWindow->pluginHolder; }

    juce::TemporaryFile configFolder;
    HolderEnvironment environment;
    std::unique_ptr<StandaloneFilterApp> app;
};
} // namespace quillotron::test
