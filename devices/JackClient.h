// One connection to the JACK server, shared by the device type's scans and the device it opens,
// so that a start connects to the server once.
#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <atomic>
#include <memory>

namespace quillotron
{
class JackClient final
{
public:
    /** Connects as clientName (the server makes the name unique) without starting a server.
        Null when no server runs. Message thread. */
    static std::shared_ptr<JackClient> connect (const char* clientName);

    /** Starts connecting as clientName on a thread of its own, so that the server's round trips
        overlap the program's own start-up; the first connect then takes that connection. Call it
        once, at the start of the program, before anything else connects. */
    static void startConnectingEarly (const char* clientName);

    /** Disconnects, if the server is still there; JACK's threads have stopped when this returns.
        Message thread. */
    ~JackClient();

    jack_client_t* get() const noexcept { return client; }

    /** The name the server gave us. */
    juce::String getName() const;

    /** False once the server has gone away; such a client is only good for closing. Any thread. */
    bool isAlive() const noexcept { return ! serverGone.load(); }

    /** Told, once, on the thread JACK reports it on, when the server goes away. */
    struct ServerGoneListener
    {
        virtual ~ServerGoneListener() = default;
        /** Must not block. */
        virtual void jackServerGone() noexcept = 0;
    };

    /** The listener is borrowed: set it back to null before it goes. Any thread. */
    void setServerGoneListener (ServerGoneListener* listener) noexcept { serverGoneListener.store (listener); }

    //==============================================================================
    /** The ports of other clients, by JACK's name pattern, type and flags. Message thread. */
    juce::StringArray getPorts (const char* typePattern, unsigned long flags) const;

private:
    explicit JackClient (jack_client_t* openedClient);
    static void serverGoneCallback (jack_status_t, const char* reason, void* self);

    jack_client_t* const client;
    std::atomic<bool> serverGone { false };
    std::atomic<ServerGoneListener*> serverGoneListener { nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackClient)
};
} // namespace quillotron
