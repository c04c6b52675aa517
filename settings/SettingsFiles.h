// The per-user settings file and its read-only machine-wide fallback.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

namespace quillotron
{
/** Opens the per-user file (and the machine-wide one as its fallback) on first use, as
    juce::ApplicationProperties does, but in the places this platform's users expect: on Linux
    $XDG_CONFIG_HOME (default ~/.config) and /etc/xdg. The machine-wide file is never written.

    Neither file reaches JUCE's parser unless it is plain XML no larger than maxSettingsFileBytes
    and nested no deeper than maxXmlNestingDepth. A per-user file that can't be read, after a few
    tries (another instance may be saving it), is moved aside with the suffix ".unreadable" and the
    settings start from defaults; a value that JUCE could not parse again when saving is dropped,
    after the file is copied aside the same way. */
class SettingsFiles
{
public:
    SettingsFiles() = default;
    ~SettingsFiles();

    void setStorageParameters (const juce::PropertiesFile::Options& newOptions);

    /** A file of its own instead of the per-user one (a session manager's), with the same rules;
        the machine-wide file stays the fallback. Before the first use. */
    void setUserFile (const juce::File& file);

    /** The per-user file these settings are kept in. */
    juce::File getUserFile() const;

    /** The per-user settings, opened on first use. Message thread. */
    juce::PropertiesFile* getUserSettings();

    /** Saves the per-user file if it has changes, then the machine-wide one only if that worked.
        Writes nothing, and returns true, when the file is written only on request. */
    bool saveIfNeeded();

    /** For a session manager's file, which holds what the session last saved: it is written only
        by saveNow, never by saveIfNeeded, by JUCE's delayed save or when these settings go; what
        changes stays in memory until then. Before the first use. */
    void writeOnlyOnRequest();

    /** Writes the per-user file now if it has changes, whatever the mode; true when it holds them. */
    bool saveNow();

    /** True when the per-user settings hold changes that are not in the file. */
    bool hasUnsavedChanges();

    /** The values held now count as the file's own: there is nothing to save. */
    void markSaved();

    /** Told after saveIfNeeded has written the per-user file. */
    std::function<void()> onUserFileWritten;

    /** Where the two files lie for these options on this platform. */
    static juce::File getUserSettingsFile (const juce::PropertiesFile::Options& options);
    static juce::File getCommonSettingsFile (const juce::PropertiesFile::Options& options);

    /** The copy kept of an unreadable per-user file; a numbered sibling of it if it is taken. */
    static juce::File getUnreadableCopyFile (const juce::File& settingsFile);

    /** True if the file is small and plain enough for JUCE to load without harm. */
    static bool isLoadableSettingsFile (const juce::File& file);

    /** Ours are a few kilobytes and the instrument's sound, which a sampler's samples may make
        hundreds of megabytes (the holder stores none over 768 MiB, a gigabyte in base 64): a file
        larger than this is not one of ours, and reading it could take gigabytes. */
    static constexpr juce::int64 maxSettingsFileBytes = juce::int64 { 1 } << 30;

    /** How often an unreadable per-user file is tried, and how long apart, before it counts as
        unreadable. The fuzzer tries once. */
    void setLoadAttempts (int attempts, int delayMs) noexcept;

private:
    void openFiles();
    std::unique_ptr<juce::PropertiesFile> openUserFile (const juce::File& file, const juce::PropertiesFile::Options& options) const;
    static void keepOnlySafeValues (juce::PropertiesFile& props, const juce::File& file);
    static juce::File chooseUnreadableCopyFile (const juce::File& settingsFile);

    juce::PropertiesFile::Options options;
    juce::File userFileChosen; // when set, in place of the per-user file of the options
    std::unique_ptr<juce::PropertiesFile> userProps, commonProps;
    int loadAttempts = 5, loadRetryDelayMs = 20;
    bool writtenOnlyOnRequest = false;

    JUCE_DECLARE_NON_COPYABLE (SettingsFiles)
};
} // namespace quillotron
