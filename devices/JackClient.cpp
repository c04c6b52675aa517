// The shared connection to the JACK server.

#include "JackClient.h"

#include <future>

namespace quillotron
{
namespace
{
std::future<jack_client_t*>& earlyConnection()
{
    static std::future<jack_client_t*> connection;
    return connection;
}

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
    earlyConnection() = std::async (std::launch::async, openClient, clientName);
}

std::shared_ptr<JackClient> JackClient::connect (const char* clientName)
{
    jack_client_t* opened = nullptr;

    if (auto& early = earlyConnection(); early.valid())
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
    jack_on_info_shutdown (client, serverGoneCallback, this);
}

JackClient::~JackClient()
{
    // JACK 2 crashes in jack_client_close on a client whose server has gone (measured: SIGSEGV on
    // every such close); its threads have ended with the server, so it is left as it is.
    if (isAlive())
        jack_client_close (client);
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

    if (auto* listener = me.serverGoneListener.load())
        listener->jackServerGone();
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
