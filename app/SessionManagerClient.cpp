// The NSM protocol over liblo. Messages arrive on our receiving thread; the open is waited for on
// the main thread before JUCE starts, and the rest is posted to the message thread.

#include "SessionManagerClient.h"

#include <lo/lo.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillotron
{
struct SessionManagerClient::Osc
{
    ~Osc()
    {
        if (receiver.joinable())
        {
            stopping = true;
            [[maybe_unused]] const auto written = ::write (stopPipe[1], "", 1);
            receiver.join();
        }

        for (auto fd : stopPipe)
            if (fd >= 0)
                ::close (fd);

        if (server != nullptr)
            lo_server_free (server);

        if (manager != nullptr)
            lo_address_free (manager);
    }

    /** Starts the thread that receives the manager's messages. */
    bool startReceiving();

    /** The receiving thread: it sleeps until a message or the stop comes. liblo's own server
        thread looks every 10 ms, a hundred wake-ups a second for a manager that speaks a few
        times a session. */
    void receive();

    /** True for a message sent from the manager's own socket: the port of NSM_URL, from an address
        its host name stands for (or from this machine, when it names this machine). The receiving
        thread. */
    bool isFromManager (lo_address source);

    lo_server server = nullptr;
    lo_address manager = nullptr;
    std::thread receiver;
    int stopPipe[2] { -1, -1 };
    std::atomic<bool> stopping { false };

    // Set before the receiving thread starts.
    std::vector<std::string> managerAddresses; // numeric
    std::string managerPort;
    bool managerIsThisMachine = false;

    std::atomic<bool> strangerLogged { false };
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

// Well-formed UTF-8 only: no overlong forms, surrogates or code points past U+10FFFF, and no
// sequence cut short. juce::String sizes its copy of UTF-8 by decoding it and then copies the
// bytes, so any other form overruns the copy.
bool isWellFormedUtf8 (const char* text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);

    while (*p != 0)
    {
        const auto lead = *p++;

        if (lead < 0x80)
            continue;

        int extra = 0;
        std::uint32_t c = 0, lowest = 0;

        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            c = lead & 0x1fu;
            lowest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            c = lead & 0x0fu;
            lowest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            c = lead & 0x07u;
            lowest = 0x10000;
        }
        else
        {
            return false;
        }

        // A continuation byte is never the terminating null, so this stops at it.
        for (int i = 0; i < extra; ++i, ++p)
        {
            if ((*p & 0xc0) != 0x80)
                return false;

            c = (c << 6) | (*p & 0x3fu);
        }

        if (c < lowest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
    }

    return true;
}

// An IPv4 address seen through IPv6 ("::ffff:1.2.3.4") written as IPv4, so that addresses as
// getnameinfo writes them (liblo's senders' among them) compare as text.
std::string withoutIpv4Mapping (const std::string& address)
{
    const std::string mapped ("::ffff:");
    return address.rfind (mapped, 0) == 0 && address.find ('.') != std::string::npos ? address.substr (mapped.size()) : address;
}

std::string numericAddress (const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST] = {};

    if (::getnameinfo (address, length, host, sizeof (host), nullptr, 0, NI_NUMERICHOST) != 0)
        return {};

    return withoutIpv4Mapping (host);
}

bool isLoopback (const std::string& address) { return address == "::1" || address.rfind ("127.", 0) == 0; }

// True when a socket can be bound to the address: it is one of this machine's.
bool isThisMachine (const addrinfo& candidate)
{
    const auto fd = ::socket (candidate.ai_family, SOCK_DGRAM, 0);

    if (fd < 0)
        return false;

    sockaddr_storage any {};
    std::memcpy (&any, candidate.ai_addr, candidate.ai_addrlen);

    if (any.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&> (any).sin_port = 0;
    else if (any.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&> (any).sin6_port = 0;

    const auto bound = ::bind (fd, reinterpret_cast<const sockaddr*> (&any), candidate.ai_addrlen) == 0;
    ::close (fd);
    return bound;
}

// Our files go where a session's path says, which only an absolute path says plainly: a relative
// one depends on the folder the manager started us in, and juce::File makes one that climbs above
// the root ("/../x") relative. Both would stop a debug build at JUCE's assertion.
bool isPlainAbsolutePath (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return false;

    int depth = 0;

    for (const auto& part : juce::StringArray::fromTokens (path, "/", {}))
    {
        if (part == "..")
        {
            if (--depth < 0)
                return false;
        }
        else if (part.isNotEmpty() && part != ".")
        {
            ++depth;
        }
    }

    return true;
}
} // namespace

bool SessionManagerClient::Osc::isFromManager (lo_address source)
{
    const auto* port = source != nullptr ? lo_address_get_port (source) : nullptr;
    const auto* host = source != nullptr ? lo_address_get_hostname (source) : nullptr;

    if (port == nullptr || host == nullptr || managerPort != port)
        return false;

    // liblo writes a sender's address as getnameinfo does, numerically.
    const auto sender = withoutIpv4Mapping (host);

    for (const auto& address : managerAddresses)
        if (address == sender)
            return true;

    // A manager on this machine may reach us from the loopback address.
    return managerIsThisMachine && isLoopback (sender);
}

SessionManagerClient* sessionManager() { return processClient().get(); }
void setSessionManager (std::unique_ptr<SessionManagerClient> client) { processClient() = std::move (client); }

std::string SessionManagerClient::executableNameOf (const char* argv0)
{
    // Taken as bytes: a name that is not well-formed UTF-8 must not reach juce::String.
    const std::string path (argv0 != nullptr ? argv0 : "");
    const auto name = path.substr (path.find_last_of ('/') + 1);
    return name.empty() ? std::string ("quillotron") : name;
}

bool SessionManagerClient::Osc::startReceiving()
{
    if (::pipe2 (stopPipe, O_CLOEXEC) != 0)
        return false;

    receiver = std::thread ([this] { receive(); });
    return true;
}

void SessionManagerClient::Osc::receive()
{
    const auto socket = lo_server_get_socket_fd (server);
    const auto isUdp = lo_server_get_protocol (server) == LO_UDP;

    while (! stopping)
    {
        // UDP has one socket to watch; over TCP liblo keeps one a connection, which only it can
        // wait for, a tenth of a second at a time.
        if (isUdp && socket >= 0)
        {
            pollfd fds[] { { socket, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } };

            if (::poll (fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0)
                continue;
        }
        else if (lo_server_wait (server, 100) <= 0)
        {
            continue;
        }

        while (! stopping && lo_server_recv_noblock (server, 0) > 0)
        {
        }
    }
}

std::unique_ptr<SessionManagerClient> SessionManagerClient::announce (const juce::String& url, const std::string& executableName)
{
    std::unique_ptr<SessionManagerClient> client (new SessionManagerClient());
    client->osc = std::make_unique<Osc>();
    auto& osc = *client->osc;

    osc.manager = lo_address_new_from_url (url.toRawUTF8());
    // The manager's protocol: on the address's own transport, from a port of the system's choice.
    osc.server = osc.manager != nullptr ? lo_server_new_with_proto (nullptr, lo_address_get_protocol (osc.manager), logError) : nullptr;

    if (osc.manager == nullptr || osc.server == nullptr)
        return nullptr;

    // Only the manager may tell us what to do: the addresses its URL names, and its port.
    osc.managerPort = lo_address_get_port (osc.manager) != nullptr ? lo_address_get_port (osc.manager) : "";
    addrinfo hints {};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;

    if (const auto* host = lo_address_get_hostname (osc.manager); host != nullptr && ::getaddrinfo (host, nullptr, &hints, &found) == 0)
    {
        for (auto* a = found; a != nullptr; a = a->ai_next)
        {
            osc.managerAddresses.push_back (numericAddress (a->ai_addr, a->ai_addrlen));
            osc.managerIsThisMachine = osc.managerIsThisMachine || isThisMachine (*a);
        }

        ::freeaddrinfo (found);
    }

    lo_server_add_method (
        osc.server, nullptr, nullptr,
        [] (const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self) -> int {
            auto& us = *static_cast<SessionManagerClient*> (self);

            if (! us.osc->isFromManager (lo_message_get_source (message)))
            {
                if (! us.osc->strangerLogged.exchange (true))
                    juce::Logger::writeToLog ("Session manager connection: ignored a message from another address than the manager's ("
                                              + juce::String (lo_address_get_hostname (lo_message_get_source (message))) + " port "
                                              + juce::String (lo_address_get_port (lo_message_get_source (message))) + "), and any after it");

                return 0;
            }

            std::vector<const char*> argumentBytes;

            for (int i = 0; i < argc; ++i)
                argumentBytes.push_back (reinterpret_cast<const char*> (argv[i]));

            us.received (read (path, types, argumentBytes.data(), argc));
            return 0;
        },
        client.get());

    if (! osc.startReceiving())
        return nullptr;

    auto* message = lo_message_new();
    lo_message_add_string (message, "Quillotron");
    lo_message_add_string (message, capabilities);
    // A musician may keep a link to the program under a name of each instrument's: the manager
    // launched that name, and takes a client announcing another for one started elsewhere.
    lo_message_add_string (message, executableName.c_str());
    lo_message_add_int32 (message, 1); // the protocol's version: 1.2
    lo_message_add_int32 (message, 2);
    lo_message_add_int32 (message, static_cast<int> (::getpid()));
    const auto sent = lo_send_message_from (osc.manager, osc.server, "/nsm/server/announce", message);
    lo_message_free (message);

    if (sent < 0)
        return nullptr;

    return client;
}

SessionManagerClient::~SessionManagerClient()
{
    // The receiving thread stops before what it calls into goes.
    osc = nullptr;
}

std::optional<SessionManagerClient::Session> SessionManagerClient::waitForOpen (int timeoutMs)
{
    std::unique_lock<std::mutex> held (lock);
    changed.wait_for (held, std::chrono::milliseconds (timeoutMs), [this] { return session.has_value() || refused; });
    return refused ? std::nullopt : session;
}

bool SessionManagerClient::wasRefused() const
{
    const std::lock_guard<std::mutex> held (lock);
    return refused;
}

juce::String SessionManagerClient::getManagerName() const
{
    const std::lock_guard<std::mutex> held (lock);
    return managerName;
}

SessionManagerClient::Message SessionManagerClient::read (const char* path, const char* types, const char* const* argumentBytes,
                                                          int numArguments)
{
    // The protocol's text is UTF-8: a message with anything else is no manager's.
    if (! isWellFormedUtf8 (path))
        return {};

    juce::StringArray arguments;

    // An OSC argument is aligned to 4 bytes, liblo's lo_arg union to 8: read the bytes, not the
    // union's members.
    for (int i = 0; i < numArguments; ++i)
    {
        const auto* data = argumentBytes[i];

        if (types[i] == 's')
        {
            if (! isWellFormedUtf8 (data))
                return {};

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

    const auto address = juce::String::fromUTF8 (path);
    Message message;

    if (address == "/reply" && arguments[0] == "/nsm/server/announce")
    {
        message.kind = Message::Kind::announceAccepted;
        message.managerName = arguments[2];
        message.text = arguments[1];
    }
    else if (address == "/error" && arguments[0] == "/nsm/server/announce")
    {
        message.kind = Message::Kind::announceRefused;
        message.text = arguments[2];
    }
    else if (address == "/nsm/client/open" && arguments.size() >= 3 && isPlainAbsolutePath (arguments[0]))
    {
        message.kind = Message::Kind::open;
        message.session = Session { arguments[0], arguments[2], arguments[1] };
    }
    else if (address == "/nsm/client/save")
    {
        message.kind = Message::Kind::save;
    }
    else if (address == "/nsm/client/show_optional_gui")
    {
        message.kind = Message::Kind::showGui;
    }
    else if (address == "/nsm/client/hide_optional_gui")
    {
        message.kind = Message::Kind::hideGui;
    }

    return message;
}

void SessionManagerClient::received (const Message& message)
{
    switch (message.kind)
    {
        case Message::Kind::announceAccepted:
        {
            {
                const std::lock_guard<std::mutex> held (lock);
                managerName = message.managerName;
            }

            juce::Logger::writeToLog ("Session manager " + message.managerName + ": " + message.text);
            return;
        }

        case Message::Kind::announceRefused:
        {
            juce::Logger::writeToLog ("The session manager refused Quillotron: " + message.text);
            const std::lock_guard<std::mutex> held (lock);
            refused = true;
            changed.notify_all();
            return;
        }

        case Message::Kind::open:
        {
            const std::lock_guard<std::mutex> held (lock);

            // A session switch (a second open) is not among our capabilities.
            if (! session.has_value())
                session = message.session;

            changed.notify_all();
            return;
        }

        case Message::Kind::save:
            runOnMessageThread ([this] {
                if (onSave != nullptr && onSave())
                {
                    send ("/reply", { "/nsm/client/save", "Saved" });
                    setDirty (false);
                }
                else
                {
                    // What the session's file lacks is still to be saved, by the manager's next
                    // save, which tries again; until then the session is not clean.
                    sendError ("/nsm/client/save", "The settings could not be written");
                    setDirty (true);
                }
            });
            return;

        case Message::Kind::showGui:
        case Message::Kind::hideGui:
        {
            const auto show = message.kind == Message::Kind::showGui;
            runOnMessageThread ([this, show] {
                if (onShowGui != nullptr)
                    onShowGui (show);
            });
            return;
        }

        case Message::Kind::none:
            return;
    }
}

void SessionManagerClient::send (const char* path, std::initializer_list<juce::String> strings)
{
    auto* message = lo_message_new();

    for (const auto& s : strings)
        lo_message_add_string (message, s.toRawUTF8());

    lo_send_message_from (osc->manager, osc->server, path, message);
    lo_message_free (message);
}

void SessionManagerClient::sendError (const char* failedPath, const juce::String& text)
{
    auto* message = lo_message_new();
    lo_message_add_string (message, failedPath);
    lo_message_add_int32 (message, -1); // the protocol's general error
    lo_message_add_string (message, text.toRawUTF8());
    lo_send_message_from (osc->manager, osc->server, "/error", message);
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
