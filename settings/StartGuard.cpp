// The start marker: a file holding the process id of the start in progress.

#include "StartGuard.h"

#include <csignal>
#include <cerrno>
#include <unistd.h>

namespace
{
bool isProcessRunning (int pid)
{
    return pid > 0 && (::kill (pid, 0) == 0 || errno == EPERM);
}
} // namespace

StartGuard::StartGuard (const juce::File& settingsFileToGuard, const juce::File& sideFiles)
    : settingsFile (settingsFileToGuard), sideFilesBase (sideFiles == juce::File() ? settingsFileToGuard : sideFiles)
{
}

bool StartGuard::begin()
{
    const auto marker = getMarkerFile();
    bool earlierStartDied = false;

    // Another instance in the middle of its own start leaves a marker too; only one whose process
    // is gone tells of a start that died.
    if (marker.existsAsFile())
    {
        const auto pid = marker.loadFileAsString().trim().getIntValue();
        earlierStartDied = pid != static_cast<int> (::getpid()) && ! isProcessRunning (pid);
    }

    marker.getParentDirectory().createDirectory();
    marked = marker.replaceWithText (juce::String (static_cast<int> (::getpid())));
    return earlierStartDied;
}

void StartGuard::end()
{
    if (! marked)
        return;

    // Only ours: a start of another instance may have replaced it meanwhile.
    const auto marker = getMarkerFile();

    if (marker.loadFileAsString().trim().getIntValue() == static_cast<int> (::getpid()))
        marker.deleteFile();

    marked = false;
}

juce::File StartGuard::keepCopyOfSettings() const
{
    if (! settingsFile.existsAsFile())
        return {};

    auto copy = sibling (settingsFile, ".before-crash");

    if (copy.exists())
        copy = copy.getNonexistentSibling (true);

    return settingsFile.copyFileTo (copy) ? copy : juce::File();
}
