// The program's entry: the command line first, then JUCE's application start with our application
// object. Main thread.

#include "CommandLine.h"
#include "CrashStack.h"
#include "InstanceIdentity.h"
#include "QuitSignals.h"
#include "RenderCommand.h"
#include "SessionManagerClient.h"
#include "SettingsFiles.h"
#include "StandaloneFilterApp.h"
#include "TakeOptions.h"

#if JUCE_LINUX
#include "JackAudioDeviceType.h"
#endif

#include <csignal>
#include <iostream>
#include <optional>

namespace
{
juce::JUCEApplicationBase* createApplication() { return new StandaloneFilterApp(); }

/** How long a session manager has to open a session for us after we announce ourselves. */
constexpr int sessionOpenTimeoutMs = 5000;

/** How long a session's file that another Quillotron holds is waited for: one that was told to quit
    just before we started holds it until its quit deadline at the latest. The deadline runs from
    its signal, before our start; the second more covers its watchdog's waking and the system's
    ending of it, which a start as fast as ours can outrun. */
constexpr int heldSessionWaitMs = quillotron::quitSignalDeadlineMs + 1000;

/** A session this process runs in: the session's file, held by this process alone. */
struct JoinedSession
{
    quillotron::SessionManagerClient::Session session;
    std::unique_ptr<quillotron::SettingsFileLock> lock;
    juce::File sideFiles;
    /** Why the session cannot be ours, when it cannot; the manager has been told. */
    juce::String problem;
};

/** Why this process cannot keep the session's state as the session says, or nothing. Takes the
    session's file for this process alone when it can. */
juce::String takeSessionFile (JoinedSession& joined)
{
    // The client id names our JACK client and its ports, as --name does.
    if (const auto problem = quillotron::checkInstanceName (joined.session.clientId); problem.isNotEmpty())
        return "The client id '" + joined.session.clientId + "' cannot name a JACK client: " + problem;

    const auto sessionFile = juce::File (joined.session.path + ".settings");
    const auto ourFolder = quillotron::SettingsFiles::getUserSettingsFile (StandaloneFilterApp::getSettingsOptions (quillotron::firstInstanceName))
                               .getParentDirectory();
    joined.sideFiles = quillotron::sessionSideFiles (sessionFile, ourFolder);
    auto lock = quillotron::SettingsFileLock::tryToTake (joined.sideFiles);
    const auto waitText = juce::String (heldSessionWaitMs / 1000) + " s";

    // A manager that restarts a client may start us before the one it ended has finished quitting,
    // which holds the file until its quit deadline ends it at the latest.
    if (! lock.has_value())
    {
        juce::Logger::writeToLog ("Another Quillotron holds " + sessionFile.getFullPathName() + ": waiting up to " + waitText + " for it to quit");
        lock = quillotron::SettingsFileLock::takeWithin (joined.sideFiles, heldSessionWaitMs);
    }

    if (! lock.has_value())
        return "Another Quillotron keeps its state in " + sessionFile.getFullPathName() + ", and did not quit within " + waitText;

    joined.lock = std::move (*lock);
    return {};
}

/** With NSM_URL set: announces us and waits for the session to open. Nothing, and a line in the
    log, when no manager answers with one in time: we then run on our own. */
std::optional<JoinedSession> joinSession (const char* argv0)
{
    const auto url = juce::SystemStats::getEnvironmentVariable ("NSM_URL", {});

    if (url.isEmpty())
        return std::nullopt;

    if (auto client = quillotron::SessionManagerClient::announce (url, quillotron::SessionManagerClient::executableNameOf (argv0)))
    {
        if (auto session = client->waitForOpen (sessionOpenTimeoutMs))
        {
            JoinedSession joined { *session, nullptr, {}, {} };
            joined.problem = takeSessionFile (joined);

            if (joined.problem.isNotEmpty())
            {
                client->replyToOpen (false, joined.problem);
                return joined;
            }

            juce::Logger::writeToLog ("Session " + session->displayName + " opened by " + client->getManagerName() + ": settings in "
                                      + session->path + ".settings, JACK client " + session->clientId);
            quillotron::setSessionManager (std::move (client));
            return joined;
        }

        // The reason was logged as the refusal came.
        if (client->wasRefused())
        {
            juce::Logger::writeToLog ("The session manager at NSM_URL " + url + " refused Quillotron: Quillotron runs on its own");
            return std::nullopt;
        }
    }

    juce::Logger::writeToLog ("No session manager at NSM_URL " + url + " opened a session within " + juce::String (sessionOpenTimeoutMs / 1000)
                              + " s: Quillotron runs on its own");
    return std::nullopt;
}

/** Drops JUCE's log lines ("Attempting to load VST: ...") unless the musician asked for them. */
class QuietLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};
} // namespace

int main (int argc, char* argv[])
{
    const auto choice = quillotron::readCommandLine ({ argv + 1, argv + argc }, std::cout, std::cerr);

    if (choice.exitStatus.has_value())
        return *choice.exitStatus;

    quillotron::printStackOnCrash();
    quillotron::takes::takeCommandLine() = { choice.keepTakes, choice.keepTakesAudio };

    // Never deleted: JUCE may log until the very end of the process.
    if (! choice.verbose)
        juce::Logger::setCurrentLogger (new QuietLogger());

    // A render holds no instance's settings and opens no device: it may run beside the program.
    if (! choice.renderTake.empty())
        return quillotron::runRenderCommand (choice.renderTake, choice.renderOutput, std::cout, std::cerr);

    // Under a session manager, the session says where the state lives and what we are called.
    if (auto joined = joinSession (argv[0]))
    {
        // No second writer of one session's file, and no state kept under a name JACK refuses.
        if (joined->problem.isNotEmpty())
        {
            std::cerr << "quillotron: the session " << joined->session.displayName << " cannot be opened: " << joined->problem << "\n";
            return 1;
        }

        quillotron::InstanceIdentity identity;
        identity.settingsName = quillotron::firstInstanceName;
        identity.clientName = joined->session.clientId;
        identity.sessionFile = juce::File (joined->session.path + ".settings");
        identity.lock = std::move (joined->lock);
        identity.sideFiles = joined->sideFiles;
        quillotron::setCurrentInstance (std::move (identity));

#if JUCE_LINUX
        // The session's patch manager keeps the connections, once there are any: a new session's
        // first open makes the first start's, so that a client just added sounds.
        quillotron::JackAudioDeviceType::makesConnections = false;
        quillotron::JackAudioDeviceType::makesFirstStartConnectionsOnce = ! quillotron::currentInstance().sessionFile.existsAsFile();
#endif
    }
    else
    {
        // The instance's settings file is held from here to the process's end, before anything reads it.
        const auto settingsFileFor = [] (const juce::String& settingsName) {
            return quillotron::SettingsFiles::getUserSettingsFile (StandaloneFilterApp::getSettingsOptions (settingsName));
        };
        const auto musiciansName = juce::String::fromUTF8 (choice.instanceName.c_str());
        auto instance = quillotron::takeInstance (quillotron::firstInstanceName, musiciansName, settingsFileFor);

        if (! instance.has_value())
        {
            std::cerr << (musiciansName.isNotEmpty() ? "quillotron: an instance named '" + choice.instanceName + "' is already running\n"
                                                     : std::string ("quillotron: too many instances are already running\n"));
            return 1;
        }

        quillotron::setCurrentInstance (std::move (*instance));
    }

#if JUCE_LINUX
    // A write to the socket of a JACK server that has died must fail with EPIPE and let the device
    // report the loss, not end the program silently by SIGPIPE.
    std::signal (SIGPIPE, SIG_IGN);

    // The JACK server's round trips overlap JUCE's start-up; the device takes this connection.
    quillotron::JackAudioDeviceType::setClientName (quillotron::currentInstance().clientName);
    quillotron::JackClient::startConnectingEarly (quillotron::currentInstance().clientName.toRawUTF8());
#endif

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
