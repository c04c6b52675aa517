// The per-user settings file and its read-only machine-wide fallback.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quillotron
{
/** Opens the per-user file (and the machine-wide one as its fallback) on first use, as
    juce::ApplicationProperties does, but in the places this platform's users expect: on Linux
    $XDG_CONFIG_HOME (default ~/.config) and /etc/xdg. The machine-wide file is never written.

    A per-user file that exists but cannot be read as settings is copied aside, with the suffix
    ".unreadable", before anything can write over it. */
class SettingsFiles
{
public:
    SettingsFiles() = default;

    void setStorageParameters (const juce::PropertiesFile::Options& newOptions);

    /** The per-user settings, opened on first use. Message thread. */
    juce::PropertiesFile* getUserSettings();

    /** Saves the per-user file if it has changes, then the machine-wide one only if that worked. */
    bool saveIfNeeded();

    /** Where the two files lie for these options on this platform. */
    static juce::File getUserSettingsFile (const juce::PropertiesFile::Options& options);
    static juce::File getCommonSettingsFile (const juce::PropertiesFile::Options& options);

    /** The copy kept of an unreadable per-user file. */
    static juce::File getUnreadableCopyFile (const juce::File& settingsFile);

private:
    void openFiles();

    juce::PropertiesFile::Options options;
    std::unique_ptr<juce::PropertiesFile> userProps, commonProps;

    JUCE_DECLARE_NON_COPYABLE (SettingsFiles)
};
} // namespace quillotron
