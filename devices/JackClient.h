// One connection to the JACK server, shared by the device type's scans and the device it opens,
// so that a start connects to the server once.
#pragma once

#include "JackCallbackTarget.h"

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

    /** The rate and period of the server the early connection reached, waiting for it if need be;
        zeros when it reached none, or when there was no early connection. Message thread. */
    struct ServerFigures
    {
        double sampleRate = 0.0;
        int period = 0;
    };
    static ServerFigures getServerFiguresOfEarlyConnection();

    /** Disconnects; JACK's threads have stopped when this returns. A client whose server has gone
        is closed as well, so that its threads and memory go with it: it must be closed before the
        process opens another client (JACK 2's libjack frees such leftovers at the next open, and a
        later close of one would free it twice). Message thread. */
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

    /** The listener is borrowed: set it back to null before it goes. Once that returns, the
        listener is no longer being told. Any thread but JACK's. */
    void setServerGoneListener (ServerGoneListener* listener) noexcept;

    //==============================================================================
    /** The ports of other clients, by JACK's name pattern, type and flags. Message thread. */
    juce::StringArray getPorts (const char* typePattern, unsigned long flags) const;

    /** What the client's callbacks are to be handed, in place of the device they serve: it lives
        as long as the client, as JACK may call them until the client is closed. */
    JackCallbackTarget& getCallbackTarget() noexcept { return callbackTarget; }

private:
    explicit JackClient (jack_client_t* openedClient);
    static void serverGoneCallback (jack_status_t, const char* reason, void* self);
    static void plainServerGoneCallback (void* self);

    jack_client_t* const client;
    std::atomic<bool> serverGone { false };
    std::atomic<ServerGoneListener*> serverGoneListener { nullptr };
    std::atomic<bool> tellingListener { false };
    JackCallbackTarget callbackTarget;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JackClient)
};
} // namespace quillotron
