// A client of a session manager that speaks the NSM protocol (OSC over UDP, through liblo): the
// manager starts the program with NSM_URL set, tells it where to keep its state and what to call
// itself, asks it to save, and may show and hide its window. A thread of its own receives; what the
// application must do is posted to the message thread.
#pragma once

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillotron
{
class SessionManagerClient
{
public:
    struct Session
    {
        juce::String path;     // where the manager wants our state: a prefix of our own files
        juce::String clientId; // our name in the session, and on JACK
        juce::String displayName;
    };

    /** Announces this program to the manager at the OSC URL, under the executable name it was
        launched with: the manager knows the client it started by that name alone. Null when the URL
        is unusable. Main thread, before JUCE starts. */
    static std::unique_ptr<SessionManagerClient> announce (const juce::String& url, const std::string& executableName);

    /** The name a manager launched us by: argv[0] without its folder, as the bytes it came in. */
    static std::string executableNameOf (const char* argv0);
    ~SessionManagerClient();

    /** Waits for the manager's open; nothing when it refused us or said nothing in time. */
    std::optional<Session> waitForOpen (int timeoutMs);

    /** True once the manager has refused the announcement with an error. */
    bool wasRefused() const;

    /** The manager's name, once it has answered the announcement. */
    juce::String getManagerName() const;

    //==============================================================================
    // Message thread, once the application runs.
    /** Answers the open, once the application has opened the session's state. */
    void replyToOpen (bool opened, const juce::String& message);
    /** Tells the manager whether there are changes since the last save. */
    void setDirty (bool dirty);
    /** Tells the manager whether the window is shown. */
    void setGuiShown (bool shown);

    /** Asked to save: true when the state reached the session's file. Answered with an error, and
        the session told it has unsaved changes, when it did not. */
    std::function<bool()> onSave;
    /** Asked to show (true) or hide the window. */
    std::function<void (bool show)> onShowGui;

    static constexpr const char* capabilities = ":dirty:optional-gui:";

    //==============================================================================
    /** What a message from the manager asks of us. */
    struct Message
    {
        enum class Kind
        {
            none,
            announceAccepted,
            announceRefused,
            open,
            save,
            showGui,
            hideGui
        };

        Kind kind = Kind::none;
        Session session;          // open
        juce::String managerName; // announceAccepted
        juce::String text;        // announceAccepted: the manager's greeting; announceRefused: its reason
    };

    /** Reads a message as liblo hands it over: its path, its type tags and each argument's bytes
        (in host byte order, aligned to 4 bytes only). Whatever came from the network; any thread,
        and no side effects, so that it can be checked without a socket. Text that is not
        well-formed UTF-8, and an open whose path is not plainly absolute, ask nothing. */
    static Message read (const char* path, const char* types, const char* const* argumentBytes, int numArguments);

private:
    SessionManagerClient() = default;
    void send (const char* path, std::initializer_list<juce::String> strings);
    void sendError (const char* failedPath, const juce::String& text);
    void received (const Message& message);

    struct Osc;
    std::unique_ptr<Osc> osc;

    // Between the receiving thread and the main thread.
    mutable std::mutex lock;
    std::condition_variable changed;
    std::optional<Session> session;
    bool refused = false;
    juce::String managerName;

    std::optional<bool> dirtyReported; // message thread

    JUCE_DECLARE_NON_COPYABLE (SessionManagerClient)
};

/** The session manager this process runs under, or null. Set once, before JUCE starts. */
SessionManagerClient* sessionManager();
void setSessionManager (std::unique_ptr<SessionManagerClient> client);
} // namespace quillotron
