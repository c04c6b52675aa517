// Choosing and holding this process's instance. Main thread, at the start.

#include "InstanceIdentity.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#if JUCE_LINUX || JUCE_BSD
#include <jack/jack.h>
#endif

namespace quillotron
{
std::optional<std::unique_ptr<SettingsFileLock>> SettingsFileLock::tryToTake (const juce::File& settingsFile)
{
    settingsFile.getParentDirectory().createDirectory();
    const auto fd = ::open (lockFileFor (settingsFile).getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return std::unique_ptr<SettingsFileLock>();

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        const auto heldByAnother = errno == EWOULDBLOCK;
        ::close (fd);

        if (heldByAnother)
            return std::nullopt;

        return std::unique_ptr<SettingsFileLock>();
    }

    return std::unique_ptr<SettingsFileLock> (new SettingsFileLock (fd));
}

std::optional<std::unique_ptr<SettingsFileLock>> SettingsFileLock::takeWithin (const juce::File& settingsFile, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (auto lock = tryToTake (settingsFile))
            return lock;

        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;

        // flock waits without a limit, and nothing tells of its release: look again soon.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

// The lock file stays: removing it could let a third instance lock a new file of the same name
// while the second still holds the old one.
SettingsFileLock::~SettingsFileLock() { ::close (fd); }

int maxInstanceNameLength()
{
#if JUCE_LINUX || JUCE_BSD
    return jack_client_name_size() - 1;
#else
    return 63;
#endif
}

juce::String checkInstanceName (const juce::String& name)
{
    if (name.isEmpty())
        return "the name is empty";

    // Letters and digits of ASCII and a few signs: a name that makes a file name and a JACK client
    // name alike on every system, and that no shell or patchbay reads as something else.
    const auto allowed = [] (juce::juce_wchar c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '_' || c == '.';
    };

    for (auto c : name)
        if (! allowed (c))
            return "a name may hold only the letters A to Z, digits, spaces, '-', '_' and '.'";

    if (name[0] == '-' || name[0] == '.' || name[0] == ' ' || name.endsWithChar (' '))
        return "a name may not begin with '-', '.' or a space, nor end with a space";

    if (name.length() > maxInstanceNameLength())
        return "a name may be at most " + juce::String (maxInstanceNameLength()) + " characters long";

    return {};
}

juce::File sessionSideFiles (const juce::File& sessionFile, const juce::File& ourFolder)
{
    const auto path = sessionFile.getFullPathName();
    return ourFolder.getChildFile ("Quillotron sessions")
        .getChildFile (sessionFile.getFileName() + "-" + juce::String::toHexString (path.hashCode64()));
}

juce::String checkMusiciansInstanceName (const juce::String& name)
{
    if (auto problem = checkInstanceName (name); problem.isNotEmpty())
        return problem;

    // takeInstance names the unnamed instances after the first with two digits.
    if (name.length() == 2 && name.containsOnly ("0123456789"))
        return "two digits name the instances started without a name, and their files";

    return {};
}

std::optional<InstanceIdentity> takeInstance (const juce::String& baseName, const juce::String& musiciansName,
                                              const std::function<juce::File (const juce::String&)>& settingsFileFor)
{
    const auto tryName = [&] (const juce::String& settingsName, const juce::String& clientName) -> std::optional<InstanceIdentity> {
        if (auto lock = SettingsFileLock::tryToTake (settingsFileFor (settingsName)))
            return InstanceIdentity { settingsName, clientName, {}, std::move (*lock), {} };

        return std::nullopt;
    };

    if (musiciansName.isNotEmpty())
        return tryName (baseName + "-" + musiciansName, musiciansName);

    if (auto first = tryName (baseName, baseName))
        return first;

    // The names JACK gives a second, third... client of one name, so that an instance's file and
    // its ports go by one name.
    for (int i = 1; i <= 99; ++i)
    {
        const auto name = baseName + "-" + juce::String (i).paddedLeft ('0', 2);

        if (auto next = tryName (name, name))
            return next;
    }

    return std::nullopt;
}

namespace
{
InstanceIdentity& current()
{
    static InstanceIdentity identity { firstInstanceName, firstInstanceName, {}, nullptr, {} };
    return identity;
}
} // namespace

const InstanceIdentity& currentInstance() { return current(); }

void setCurrentInstance (InstanceIdentity identity) { current() = std::move (identity); }
} // namespace quillotron
