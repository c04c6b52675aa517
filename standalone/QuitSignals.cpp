// Self-pipe from the quit signals to the message thread.

#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quillotron
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// A caught signal puts one byte into a non-blocking pipe; JUCE's event loop, which watches the
// read end, then empties the pipe and calls the stored handler outside signal context. Routing
// sets up the pipe before it installs the signal actions, and stopping puts the default actions
// back before it closes the pipe.
int pipeFds[2] = { -1, -1 };
std::function<void()> quitHandler;
constexpr int routedSignals[] = { SIGTERM, SIGINT, SIGHUP };

extern "C" void onQuitSignal (int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (pipeFds[1], &byte, 1);
}

void drainPipeAndQuit (int fd)
{
    char bytes[64];
    // Reads until nothing is left, so signals that came close together lead to one call. The read
    // end must be non-blocking, or the last read would hang the message thread.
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

    // A repeated call keeps the existing pipe and replaces only the handler.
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

    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (auto sig : routedSignals)
        sigaction (sig, &action, nullptr);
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
#endif
} // namespace quillotron
