// Self-pipe from the quit signals to the message thread, and the watchdog that ends a quit which
// cannot finish.

#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <thread>
#include <unistd.h>
#endif

namespace quillotron
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
int pipeFds[2] = { -1, -1 };
std::function<void()> quitHandler;
constexpr int routedSignals[] = { SIGTERM, SIGINT, SIGHUP };

// What the signal handler touches: a lock-free atomic and a semaphore, both safe there. The first
// quit signal, or quitWithoutSignal for a quit that began otherwise.
std::atomic<int> firstQuitSignal { 0 };
constexpr int quitWithoutSignal = -1;
sem_t deadlineStarted;
std::atomic<bool> watchdogRunning { false };

static_assert (std::atomic<int>::is_always_lock_free);

void writeToStandardError (const char* text)
{
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, std::strlen (text));
}

// Ends the process the way the signal's default action would, so that whoever sent it sees it.
// Async-signal-safe: it also runs inside the signal handler.
[[noreturn]] void endBySignal (int sig)
{
    ::signal (sig, SIG_DFL);
    sigset_t set;
    sigemptyset (&set);
    sigaddset (&set, sig);
    ::sigprocmask (SIG_UNBLOCK, &set, nullptr);
    ::raise (sig);
    ::_exit (128 + sig);
}

extern "C" void onQuitSignal (int sig)
{
    auto expected = 0;

    if (! firstQuitSignal.compare_exchange_strong (expected, sig))
    {
        writeToStandardError ("Quillotron: a second quit signal; ending at once.\n");
        endBySignal (sig);
    }

    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (pipeFds[1], &byte, 1);
    ::sem_post (&deadlineStarted);
}

// Runs on a thread of its own for the life of the process; wakes only for a quit signal.
void watchQuitDeadline()
{
    while (::sem_wait (&deadlineStarted) != 0 && errno == EINTR)
    {
    }

    timespec remaining { quitSignalDeadlineMs / 1000, (quitSignalDeadlineMs % 1000) * 1000000L };

    while (::nanosleep (&remaining, &remaining) != 0 && errno == EINTR)
    {
    }

    writeToStandardError ("Quillotron: the quit did not finish in time; ending now.\n");

    if (const auto sig = firstQuitSignal.load(); sig > 0)
        endBySignal (sig);

    ::_exit (1);
}

void drainPipeAndQuit (int fd)
{
    char bytes[64];
    while (::read (fd, bytes, sizeof (bytes)) > 0)
    {
    }

    if (quitHandler)
        quitHandler();
}
} // namespace

void routeQuitSignalsToMessageThread (std::function<void()> onQuitRequested)
{
    JUCE_ASSERT_MESSAGE_THREAD
    quitHandler = std::move (onQuitRequested);

    if (pipeFds[0] < 0)
    {
        if (::pipe (pipeFds) != 0)
            return;

        for (auto fd : pipeFds)
        {
            ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
            ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        }

        juce::LinuxEventLoop::registerFdCallback (pipeFds[0], drainPipeAndQuit);
    }

    if (! watchdogRunning && ::sem_init (&deadlineStarted, 0, 0) == 0)
    {
        // Detached: it must outlive everything else, static destructors included, since a quit
        // can hang there too.
        std::thread (watchQuitDeadline).detach();
        watchdogRunning = true;
    }

    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (auto sig : routedSignals)
        sigaction (sig, &action, nullptr);
}

void startQuitDeadline()
{
    auto expected = 0;

    if (watchdogRunning && firstQuitSignal.compare_exchange_strong (expected, quitWithoutSignal))
        ::sem_post (&deadlineStarted);
}

void stopRoutingQuitSignals()
{
    for (auto sig : routedSignals)
        std::signal (sig, SIG_DFL);

    if (pipeFds[0] >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
        ::close (pipeFds[0]);
        ::close (pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
    }

    quitHandler = nullptr;
}
#else
void routeQuitSignalsToMessageThread (std::function<void()>)
{
}
void stopRoutingQuitSignals() {}
void startQuitDeadline() {}
#endif
} // namespace quillotron
