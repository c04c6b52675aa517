// Which instance of the program this process is: the settings file it owns and the name it asks
// JACK for. Chosen once, at the start, before JUCE and the JACK connection start. Main thread.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillotron
{
/** Holds a settings file for this process alone, for as long as it lives: an advisory lock on a
    file beside it (flock), which the system lets go when the process ends in any way, so that the
    file of an instance that crashed or was killed is free again at once. */
class SettingsFileLock
{
public:
    /** Nothing when another process holds the file. Where no lock can be made (a folder that
        cannot be written), the file is ours without one: null. */
    static std::optional<std::unique_ptr<SettingsFileLock>> tryToTake (const juce::File& settingsFile);
    /** As tryToTake, but a file another process holds is waited for, up to timeoutMs: a process
        that is quitting holds its file until it has ended. Blocks the calling thread. */
    static std::optional<std::unique_ptr<SettingsFileLock>> takeWithin (const juce::File& settingsFile, int timeoutMs);
    ~SettingsFileLock();

    static juce::File lockFileFor (const juce::File& settingsFile) { return settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock"); }

private:
    explicit SettingsFileLock (int descriptor) : fd (descriptor) {}
    int fd;

    JUCE_DECLARE_NON_COPYABLE (SettingsFileLock)
};

/** The first instance's settings name and JACK client name; the others' names build on it. */
constexpr const char* firstInstanceName = "Quillotron";

struct InstanceIdentity
{
    /** The settings file's name without its folder and suffix: "Quillotron", "Quillotron-01",
        "Quillotron-Bass". */
    juce::String settingsName;
    /** What the instance asks JACK to call it: "Quillotron", "Quillotron-01", "Bass". */
    juce::String clientName;
    /** Under a session manager, the session's file, in place of the settings name's. */
    juce::File sessionFile;
    std::unique_ptr<SettingsFileLock> lock;
    /** Under a session manager, the file whose siblings are the files that go with the session's
        file while it is in use (its lock, the start's marker); see sessionSideFiles. Otherwise
        none: they lie beside the settings file. */
    juce::File sideFiles;
};

/** A session's folder holds only what the session keeps, and is copied whole when the session is
    duplicated: the files that go with its settings file while it is in use are kept in a folder of
    ours instead, under a name made from that file's full path. */
juce::File sessionSideFiles (const juce::File& sessionFile, const juce::File& ourFolder);

/** Chooses this process's instance. Without a name, the first whose settings file no running
    instance holds: "Quillotron", then "Quillotron-01" to "Quillotron-99". With the musician's
    name, that one or none (another instance of that name runs). settingsFileFor tells where a
    settings name's file lies. */
std::optional<InstanceIdentity> takeInstance (const juce::String& baseName, const juce::String& musiciansName,
                                              const std::function<juce::File (const juce::String&)>& settingsFileFor);

/** Empty when the name can name an instance (a settings file and a JACK client); else why not. */
juce::String checkInstanceName (const juce::String& name);

/** As checkInstanceName, for a name the musician gives: it also may not be one that an instance
    started without a name takes ("01" to "99"), whose file it would share. */
juce::String checkMusiciansInstanceName (const juce::String& name);

/** The longest name an instance may take: what JACK allows a client's name. */
int maxInstanceNameLength();

/** The instance this process is, once taken; before that (and in tests), the first instance's
    names. */
const InstanceIdentity& currentInstance();
void setCurrentInstance (InstanceIdentity identity);
} // namespace quillotron
