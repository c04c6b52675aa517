// The sending end of the test channel: what the application tells an end-to-end test it has done.
// Any room may tell; the channel itself (app/TestChannel.h) opens the events file and watches the
// windows. Message thread only.
#pragma once

#include <juce_core/juce_core.h>

namespace quillotron
{
/** Appends one event line to the open test channel's events file. Without an open channel, or
    off the message thread, an event costs a test of a pointer and is dropped. */
class TestEvents
{
public:
    virtual ~TestEvents() = default;

    /** Appends an event when a channel is open; does nothing otherwise. Message thread; an event
        from another thread is dropped. */
    static void send (const char* event)
    {
        send (event, [] { return juce::String(); });
    }

    /** The same with details after the event's name, which are made only when a channel is open. */
    template<typename MakeDetails>
    static void send (const char* event, MakeDetails&& makeDetails)
    {
        if (auto* channel = getOpenChannel())
        {
            const auto details = makeDetails();
            channel->write (details.isEmpty() ? juce::String (event) : juce::String (event) + " " + details);
        }
    }

    /** One "key=value" field of an event, quoted when the value has spaces. */
    static juce::String field (const juce::String& key, const juce::String& value);

protected:
    /** The channel open in this process, when called on the message thread; otherwise null. */
    static TestEvents* getOpenChannel() noexcept;

    /** The one open channel registers itself while it exists. */
    static void setOpenChannel (TestEvents* channel) noexcept;

    virtual void write (const juce::String& event) = 0;
};
} // namespace quillotron
