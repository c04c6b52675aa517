// The NSM protocol over liblo. Messages arrive on liblo's thread; the open is waited for on the
// main thread before JUCE starts, and the rest is posted to the message thread.

#include "SessionManagerClient.h"

#include <lo/lo.h>

#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace quillotron
{
struct SessionManagerClient::Osc
{
    ~Osc()
    {
        if (thread != nullptr)
        {
            lo_server_thread_stop (thread);
            lo_server_thread_free (thread);
        }

        if (manager != nullptr)
            lo_address_free (manager);
    }

    lo_server_thread thread = nullptr;
    lo_address manager = nullptr;
};

namespace
{
std::unique_ptr<SessionManagerClient>& processClient()
{
    static std::unique_ptr<SessionManagerClient> client;
    return client;
}

void logError (int number, const char* message, const char* where)
{
    juce::Logger::writeToLog ("Session manager connection: error " + juce::String (number) + " " + juce::String::fromUTF8 (message != nullptr ? message : "")
                              + " " + juce::String::fromUTF8 (where != nullptr ? where : ""));
}

void runOnMessageThread (std::function<void()> work)
{
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync (std::move (work));
}
} // namespace

SessionManagerClient* sessionManager() { return processClient().get(); }
void setSessionManager (std::unique_ptr<SessionManagerClient> client) { processClient() = std::move (client); }

std::unique_ptr<SessionManagerClient> SessionManagerClient::announce (const juce::String& url)
{
    std::unique_ptr<SessionManagerClient> client (new SessionManagerClient());
    client->osc = std::make_unique<Osc>();
    auto& osc = *client->osc;

    osc.manager = lo_address_new_from_url (url.toRawUTF8());
    // The manager's protocol: on the address's own transport, from a port of the system's choice.
    osc.thread = osc.manager != nullptr ? lo_server_thread_new_with_proto (nullptr, lo_address_get_protocol (osc.manager), logError) : nullptr;

    if (osc.manager == nullptr || osc.thread == nullptr)
        return nullptr;

    lo_server_thread_add_method (
        osc.thread, nullptr, nullptr,
        [] (const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* self) -> int {
            juce::StringArray arguments;

            // An OSC argument is aligned to 4 bytes, liblo's lo_arg union to 8: read the bytes, not
            // the union's members.
            for (int i = 0; i < argc; ++i)
            {
                const auto* data = reinterpret_cast<const char*> (argv[i]);

                if (types[i] == 's')
                {
                    arguments.add (juce::String::fromUTF8 (data));
                }
                else if (types[i] == 'i')
                {
                    std::int32_t value = 0;
                    std::memcpy (&value, data, sizeof (value));
                    arguments.add (juce::String (value));
                }
                else
                {
                    arguments.add ({});
                }
            }

            static_cast<SessionManagerClient*> (self)->received (juce::String::fromUTF8 (path), arguments);
            return 0;
        },
        client.get());

    lo_server_thread_start (osc.thread);

    auto* message = lo_message_new();
    lo_message_add_string (message, "Quillotron");
    lo_message_add_string (message, capabilities);
    lo_message_add_string (message, "quillotron");
    lo_message_add_int32 (message, 1); // the protocol's version: 1.2
    lo_message_add_int32 (message, 2);
    lo_message_add_int32 (message, static_cast<int> (::getpid()));
    const auto sent = lo_send_message_from (osc.manager, lo_server_thread_get_server (osc.thread), "/nsm/server/announce", message);
    lo_message_free (message);

    if (sent < 0)
        return nullptr;

    return client;
}

SessionManagerClient::~SessionManagerClient()
{
    // liblo's thread stops before what it calls into goes.
    osc = nullptr;
}

std::optional<SessionManagerClient::Session> SessionManagerClient::waitForOpen (int timeoutMs)
{
    std::unique_lock<std::mutex> held (lock);
    changed.wait_for (held, std::chrono::milliseconds (timeoutMs), [this] { return session.has_value() || refused; });
    return refused ? std::nullopt : session;
}

juce::String SessionManagerClient::getManagerName() const
{
    const std::lock_guard<std::mutex> held (lock);
    return managerName;
}

void SessionManagerClient::received (const juce::String& path, const juce::StringArray& arguments)
{
    if (path == "/reply" && arguments[0] == "/nsm/server/announce")
    {
        {
            const std::lock_guard<std::mutex> held (lock);
            managerName = arguments[2];
        }

        juce::Logger::writeToLog ("Session manager " + arguments[2] + ": " + arguments[1]);
        return;
    }

    if (path == "/error" && arguments[0] == "/nsm/server/announce")
    {
        juce::Logger::writeToLog ("The session manager refused Quillotron: " + arguments[2]);
        const std::lock_guard<std::mutex> held (lock);
        refused = true;
        changed.notify_all();
        return;
    }

    if (path == "/nsm/client/open" && arguments.size() >= 3)
    {
        const std::lock_guard<std::mutex> held (lock);

        // A session switch (a second open) is not among our capabilities.
        if (! session.has_value())
            session = Session { arguments[0], arguments[2], arguments[1] };

        changed.notify_all();
        return;
    }

    if (path == "/nsm/client/save")
    {
        runOnMessageThread ([this] {
            if (onSave != nullptr && onSave())
            {
                send ("/reply", { "/nsm/client/save", "Saved" });
                setDirty (false);
            }
            else
            {
                sendError ("/nsm/client/save", "The settings could not be written");
            }
        });
        return;
    }

    if (path == "/nsm/client/show_optional_gui" || path == "/nsm/client/hide_optional_gui")
    {
        const auto show = path == "/nsm/client/show_optional_gui";
        runOnMessageThread ([this, show] {
            if (onShowGui != nullptr)
                onShowGui (show);
        });
    }
}

void SessionManagerClient::send (const char* path, std::initializer_list<juce::String> strings)
{
    auto* message = lo_message_new();

    for (const auto& s : strings)
        lo_message_add_string (message, s.toRawUTF8());

    lo_send_message_from (osc->manager, lo_server_thread_get_server (osc->thread), path, message);
    lo_message_free (message);
}

void SessionManagerClient::sendError (const char* failedPath, const juce::String& text)
{
    auto* message = lo_message_new();
    lo_message_add_string (message, failedPath);
    lo_message_add_int32 (message, -1); // the protocol's general error
    lo_message_add_string (message, text.toRawUTF8());
    lo_send_message_from (osc->manager, lo_server_thread_get_server (osc->thread), "/error", message);
    lo_message_free (message);
}

void SessionManagerClient::replyToOpen (bool opened, const juce::String& message)
{
    if (opened)
        send ("/reply", { "/nsm/client/open", message });
    else
        sendError ("/nsm/client/open", message);
}

void SessionManagerClient::setDirty (bool dirty)
{
    if (dirtyReported == dirty)
        return;

    dirtyReported = dirty;
    send (dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean", {});
}

void SessionManagerClient::setGuiShown (bool shown) { send (shown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden", {}); }
} // namespace quillotron
