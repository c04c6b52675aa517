// The quit signals end the process even when the message thread never gets to answer them.

#include <QuitSignals.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
TEST (QuitSignals, EndTheProcessWhileTheMessageThreadIsStuck)
{
    // Each case runs in a new process of this test program.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    struct Case
    {
        const char* name;
        std::vector<int> signals;
        const char* says;
    };

    // A signal sent to the process may be handled on any of its threads, so of two different
    // signals either may come second; the process ends by the one that does.
    const std::vector<Case> cases {
        { "one signal: the deadline ends it", { SIGTERM }, "the quit did not finish in time" },
        { "a second signal ends it at once", { SIGINT, SIGINT }, "a second quit signal" },
        { "any second quit signal does", { SIGHUP, SIGTERM }, "a second quit signal" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EXIT (
            {
                // A normal quit would end the process with status 0, but the message thread is
                // busy for longer than the deadline and never reads the request.
                quillotron::routeQuitSignalsToMessageThread ([] { std::_Exit (0); });

                for (auto sig : c.signals)
                    ::kill (::getpid(), sig);

                std::this_thread::sleep_for (std::chrono::milliseconds (quillotron::quitSignalDeadlineMs * 5));
                std::_Exit (0);
            },
            [&c] (int status) {
                return WIFSIGNALED (status) && std::find (c.signals.begin(), c.signals.end(), WTERMSIG (status)) != c.signals.end();
            },
            c.says);
    }
}
#endif
