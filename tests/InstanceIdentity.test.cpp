// Which settings file and JACK name an instance takes, the names a musician may give it, and the
// lock that keeps a file to one instance, even across a kill, and the wait for an instance that is
// quitting to let go of it.

#include <CommandLine.h>
#include <InstanceIdentity.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <vector>

namespace
{
// One command line with the name it must yield, or the piece of the error message that must
// explain the refusal. inErr is read only for refused names; an accepted one must leave the error
// stream empty.
struct NameCase
{
    const char* what;
    std::vector<std::string> arguments;
    std::string expectedName; // empty: refused
    const char* inErr;
};

/** Another instance, in a process of its own: takes the lock at `lockPath` as the program does and
    holds it until it is killed, or for `heldForMs` and then ends. Its pid once it holds the lock;
    -1 when it could not take it. */
pid_t startLockHolder (const std::string& lockPath, int heldForMs = -1)
{
    int ready[2];

    if (::pipe (ready) != 0)
        return -1;

    const auto child = ::fork();

    if (child == 0)
    {
        const auto fd = ::open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const char held = (fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write (ready[1], &held, 1);

        if (heldForMs >= 0)
        {
            ::usleep (static_cast<useconds_t> (heldForMs) * 1000);
            ::_exit (0);
        }

        for (;;)
            ::pause();
    }

    char held = 0;
    const auto holds = child > 0 && ::read (ready[0], &held, 1) == 1 && held == 'y';
    ::close (ready[0]);
    ::close (ready[1]);

    if (child > 0 && ! holds)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }

    return holds ? child : -1;
}

void stopLockHolder (pid_t child)
{
    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
}

// A folder that lives as long as the object. Declare it before the instances that lock files in
// it: locals are destroyed in reverse order, so the locks are let go before the folder is deleted.
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File fileFor (const juce::String& settingsName) const { return folder.getChildFile (settingsName + ".settings"); }

    juce::File folder = juce::File::createTempFile ("instances");
};
} // namespace

TEST (InstanceIdentity, ANameIsTakenOnlyIfItCanNameAFileAndAJackClient)
{
    const auto longest = std::string (static_cast<size_t> (quillotron::maxInstanceNameLength()), 'a');

    const std::vector<NameCase> cases {
        { "a plain name", { "--name", "Bass" }, "Bass", "" },
        { "spaces, digits and signs inside", { "--name", "Lead 2_b.x-y" }, "Lead 2_b.x-y", "" },
        { "the = form", { "--name=Pad" }, "Pad", "" },
        { "as long as JACK allows", { "--name", longest }, longest, "" },
        { "one longer", { "--name", longest + "a" }, "", "at most" },
        { "empty", { "--name", "" }, "", "the name is empty" },
        { "empty, the = form", { "--name=" }, "", "the name is empty" },
        { "missing", { "--name" }, "", "--name needs a name" },
        { "a slash", { "--name", "a/b" }, "", "letters A to Z" },
        { "a colon, JACK's separator", { "--name", "a:b" }, "", "letters A to Z" },
        { "not ASCII", { "--name", "B\xc3\xa4ss" }, "", "letters A to Z" },
        { "a leading dot", { "--name", ".hidden" }, "", "may not begin" },
        { "a leading dash", { "--name", "-x" }, "", "may not begin" },
        { "a trailing space", { "--name", "lead " }, "", "nor end with a space" },
        // Quillotron-01.settings to Quillotron-99.settings belong to instances started without a name.
        { "the second unnamed instance's", { "--name", "01" }, "", "two digits" },
        { "the last unnamed instance's", { "--name=99" }, "", "two digits" },
        { "one digit", { "--name", "7" }, "7", "" },
        { "three digits", { "--name", "001" }, "001", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::ostringstream out, err;
        const auto choice = quillotron::readCommandLine (c.arguments, out, err);

        if (c.expectedName.empty())
        {
            EXPECT_EQ (choice.exitStatus, 2);
            EXPECT_NE (err.str().find (c.inErr), std::string::npos) << err.str();
        }
        else
        {
            EXPECT_FALSE (choice.exitStatus.has_value()) << err.str();
            EXPECT_EQ (choice.instanceName, c.expectedName);
            EXPECT_EQ (err.str(), "");
        }
    }
}

TEST (InstanceIdentity, EachRunningInstanceTakesTheFirstFileNoOtherHolds)
{
    TemporaryFolder settings;
    const auto fileFor = [&] (const juce::String& name) { return settings.fileFor (name); };
    const auto take = [&] (const char* name = "") { return quillotron::takeInstance ("Quillotron", name, fileFor); };

    // Each by one name for its file and its JACK client, up to the hundredth, the last there is.
    std::vector<std::optional<quillotron::InstanceIdentity>> running;

    for (int i = 0; i < 100; ++i)
    {
        running.push_back (take());
        ASSERT_TRUE (running.back().has_value()) << "instance " << i + 1;
        const auto name = i == 0 ? juce::String ("Quillotron") : "Quillotron-" + juce::String (i).paddedLeft ('0', 2);
        EXPECT_EQ (running.back()->settingsName, name);
        EXPECT_EQ (running.back()->clientName, name);
    }

    EXPECT_FALSE (take().has_value());
    running.resize (3);
    auto& first = running[0];

    // The first quits: the next start takes its file back, not a new one.
    first.reset();
    auto again = take();
    ASSERT_TRUE (again);
    EXPECT_EQ (again->settingsName, "Quillotron");

    // A named instance: its own file and its own JACK name, and only one of that name at a time.
    auto bass = take ("Bass");
    ASSERT_TRUE (bass);
    EXPECT_EQ (bass->settingsName, "Quillotron-Bass");
    EXPECT_EQ (bass->clientName, "Bass");
    EXPECT_FALSE (take ("Bass").has_value());
}

TEST (InstanceIdentity, TheFileOfAKilledInstanceIsFreeAtOnce)
{
    TemporaryFolder settings;
    const auto lockPath = quillotron::SettingsFileLock::lockFileFor (settings.fileFor ("Quillotron")).getFullPathName().toStdString();

    // Another instance, killed while it holds the file's lock.
    const auto child = startLockHolder (lockPath);
    ASSERT_GT (child, 0);

    const auto fileFor = [&] (const juce::String& name) { return settings.fileFor (name); };
    EXPECT_EQ (quillotron::takeInstance ("Quillotron", {}, fileFor)->settingsName, "Quillotron-01");

    stopLockHolder (child);

    EXPECT_EQ (quillotron::takeInstance ("Quillotron", {}, fileFor)->settingsName, "Quillotron");
}

TEST (InstanceIdentity, AFileHeldByAnInstanceThatIsQuittingIsWaitedForUpToTheLimit)
{
    struct HolderCase
    {
        const char* what;
        int heldForMs; // then the holder ends; -1: until it is killed
        int waitMs;
        bool taken;
    };

    const HolderCase cases[] = {
        { "let go during the wait", 300, 4000, true },
        { "held past the wait", -1, 300, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder settings;
        const auto file = settings.fileFor ("Quillotron");
        const auto lockPath = quillotron::SettingsFileLock::lockFileFor (file).getFullPathName().toStdString();

        // An instance that is quitting: holds the file's lock until it ends.
        const auto child = startLockHolder (lockPath, c.heldForMs);
        ASSERT_GT (child, 0);

        const auto start = std::chrono::steady_clock::now();
        const auto lock = quillotron::SettingsFileLock::takeWithin (file, c.waitMs);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();

        EXPECT_EQ (lock.has_value(), c.taken);

        if (c.taken)
            EXPECT_LT (tookMs, c.waitMs);
        else
            EXPECT_GE (tookMs, c.waitMs);

        stopLockHolder (child);
    }
}
