// Opening, locating and saving the settings files.

#include "SettingsFiles.h"

#include <cstdlib>

namespace quillotron
{
namespace
{
    // Works out where the per-user and machine-wide files lie, and opens both together on the
    // first request for the user settings. Keys missing from the user's file are then looked up in
    // the machine-wide one. New options drop the open files, so the next request opens them at the
    // new place.
    juce::String settingsFileName (const juce::PropertiesFile::Options& options)
    {
        return options.applicationName + options.filenameSuffix;
    }
} // namespace

juce::File SettingsFiles::getUserSettingsFile (const juce::PropertiesFile::Options& options)
{
   #if JUCE_LINUX || JUCE_BSD
    juce::File configHome;

    // With the variable set to /tmp/cfg, folder "F", name "A" and suffix ".s", the file is
    // /tmp/cfg/F/A.s. An unset or relative value gives ~/.config/F/A.s.
    if (auto* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        configHome = juce::File (juce::String::fromUTF8 (xdg));
    else
        configHome = juce::File ("~/.config");

    return configHome.getChildFile (options.folderName).getChildFile (settingsFileName (options));
   #else
    auto userOptions = options;
    userOptions.commonToAllUsers = false;
    return userOptions.getDefaultFile();
   #endif
}

juce::File SettingsFiles::getCommonSettingsFile (const juce::PropertiesFile::Options& options)
{
   #if JUCE_LINUX || JUCE_BSD
    return juce::File ("/etc/xdg").getChildFile (options.folderName).getChildFile (settingsFileName (options));
   #else
    auto commonOptions = options;
    commonOptions.commonToAllUsers = true;
    return commonOptions.getDefaultFile();
   #endif
}

juce::File SettingsFiles::getUnreadableCopyFile (const juce::File& settingsFile)
{
    // The suffix is added to the whole name, so A.s becomes A.s.unreadable in the same folder.
    return settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable");
}

void SettingsFiles::setStorageParameters (const juce::PropertiesFile::Options& newOptions)
{
    options = newOptions;
    // The user file goes first because it holds a plain pointer to the machine-wide one as its
    // fallback. Destroying a PropertiesFile also saves its pending changes.
    userProps = nullptr;
    commonProps = nullptr;
}

juce::PropertiesFile* SettingsFiles::getUserSettings()
{
    if (userProps == nullptr)
        openFiles();

    return userProps.get();
}

void SettingsFiles::openFiles()
{
    const auto userFile = getUserSettingsFile (options);
    userFile.getParentDirectory().createDirectory();

    userProps = std::make_unique<juce::PropertiesFile> (userFile, options);

    // Starting from defaults is fine; silently overwriting the musician's setup is not.
    if (! userProps->isValidFile() && userFile.getSize() > 0)
        userFile.copyFileTo (getUnreadableCopyFile (userFile));

    auto commonOptions = options;
    commonOptions.commonToAllUsers = true;
    commonProps = std::make_unique<juce::PropertiesFile> (getCommonSettingsFile (options), commonOptions);

    userProps->setFallbackPropertySet (commonProps.get());
}

bool SettingsFiles::saveIfNeeded()
{
    // Files that were never opened have nothing to save, which counts as success.
    if (userProps == nullptr)
        return true;

    if (! userProps->saveIfNeeded())
        return false;

    return commonProps == nullptr || commonProps->saveIfNeeded();
}
} // namespace quillotron
