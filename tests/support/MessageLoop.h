// Runs the message loop in tests until a condition holds or a deadline passes.
#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The message loop's own step (JUCE's, not in its headers): dispatches what is due, or sleeps in
// the loop's poll until something is.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace quillotron::test
{
/** Dispatches messages until the condition holds (true) or the time is up (false). */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Dispatches messages as the application's loop does, blocking in its poll between them, until
    the condition holds (true) or the time is up (false). A timer wakes the loop every 20 ms to
    look at the condition; it reads nothing, so an event that only the window system holds stays
    where it is. */
inline bool runBlockingMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    struct Waker final : juce::Timer
    {
        Waker() { startTimer (20); }
        ~Waker() override { stopTimer(); }
        void timerCallback() override {}
    } waker;

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::dispatchNextMessageOnSystemQueue (false);
    }

    return true;
}

/** Dispatches messages for the given time. */
inline void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace quillotron::test
