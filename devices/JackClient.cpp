// The shared connection to the JACK server.

#include "JackClient.h"

#include <future>
#include <thread>
#include <utility>

namespace quillotron
{
namespace
{
// Taken by the first connect; its figures may be read before and after.
std::shared_future<jack_client_t*>& earlyConnection()
{
    static std::shared_future<jack_client_t*> connection;
    return connection;
}

bool earlyConnectionTaken = false;

// Without a server JACK prints its attempts to standard error; a musician without JACK should not
// read them at every start.
void silenceJack()
{
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});
}

jack_client_t* openClient (const char* clientName)
{
    jack_status_t status {};
    return jack_client_open (clientName, JackNoStartServer, &status);
}
} // namespace

void JackClient::startConnectingEarly (const char* clientName)
{
    silenceJack();
    earlyConnection() = std::async (std::launch::async, openClient, clientName).share();
}

JackClient::ServerFigures JackClient::getServerFiguresOfEarlyConnection()
{
    auto& early = earlyConnection();

    // Once taken, the connection may have been closed with its server.
    if (! early.valid() || earlyConnectionTaken)
        return {};

    if (auto* c = early.get())
        return { static_cast<double> (jack_get_sample_rate (c)), static_cast<int> (jack_get_buffer_size (c)) };

    return {};
}

std::shared_ptr<JackClient> JackClient::connect (const char* clientName)
{
    jack_client_t* opened = nullptr;

    if (auto& early = earlyConnection(); early.valid() && ! std::exchange (earlyConnectionTaken, true))
        opened = early.get();

    if (opened == nullptr)
    {
        silenceJack();
        opened = openClient (clientName);
    }

    return opened != nullptr ? std::shared_ptr<JackClient> (new JackClient (opened)) : nullptr;
}

JackClient::JackClient (jack_client_t* openedClient)
    : client (openedClient)
{
    // JACK 2 tells of its end through the first (and then not through the second); PipeWire's
    // library only through the second.
    jack_on_info_shutdown (client, serverGoneCallback, this);
    jack_on_shutdown (client, plainServerGoneCallback, this);
}

void JackClient::plainServerGoneCallback (void* self)
{
    serverGoneCallback (JackFailure, nullptr, self);
}

JackClient::~JackClient()
{
    setServerGoneListener (nullptr);
    jack_client_close (client);
}

void JackClient::setServerGoneListener (ServerGoneListener* listener) noexcept
{
    serverGoneListener.store (listener);

    // A listener going away waits for a notification that read it before the store to be over.
    while (tellingListener.load())
        std::this_thread::yield();
}

juce::String JackClient::getName() const
{
    return juce::String::fromUTF8 (jack_get_client_name (client));
}

void JackClient::serverGoneCallback (jack_status_t, const char*, void* self)
{
    auto& me = *static_cast<JackClient*> (self);

    if (me.serverGone.exchange (true))
        return;

    // Raised before the listener is read, so that one being replaced can wait for this call.
    me.tellingListener.store (true);

    if (auto* listener = me.serverGoneListener.load())
        listener->jackServerGone();

    me.tellingListener.store (false);
}

juce::StringArray JackClient::getPorts (const char* typePattern, unsigned long flags) const
{
    juce::StringArray names;

    if (! isAlive())
        return names;

    if (auto** ports = jack_get_ports (client, nullptr, typePattern, flags))
    {
        for (auto** p = ports; *p != nullptr; ++p)
            names.add (juce::String::fromUTF8 (*p));

        jack_free (ports);
    }

    return names;
}
} // namespace quillotron
