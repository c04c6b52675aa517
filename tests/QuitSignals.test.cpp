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
        int atLeastMs, atMostMs; // beyond the start of the test's process
    };

    // A new process of this program starts in well under this; a sanitized one, three times slower.
    const auto* scale = std::getenv ("QUILLOTRON_E2E_TIME_SCALE");
    const auto startMs = 1500 * (scale != nullptr ? juce::jmax (1, std::atoi (scale)) : 1);

    // A signal sent to the process may be handled on any of its threads, so of two different
    // signals either may come second; the process ends by the one that does. The README's
    // deadline: 4 s.
    const std::vector<Case> cases {
        { "one signal: the deadline ends it", { SIGTERM }, "the quit did not finish in time", 4000, 4000 },
        { "a second signal ends it at once", { SIGINT, SIGINT }, "a second quit signal", 0, 0 },
        { "any second quit signal does", { SIGHUP, SIGTERM }, "a second quit signal", 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EXIT (
            {
                // A normal quit would end the process with status 0, but the message thread is
                // busy for longer than the deadline and never reads the request.
                quillotron::routeQuitSignalsToMessageThread ([] { std::_Exit (0); });

                for (auto sig : c.signals)
                    ::kill (::getpid(), sig);

                // Stuck for longer than the deadline could be, whatever it is set to.
                std::this_thread::sleep_for (std::chrono::seconds (20));
                std::_Exit (0);
            },
            [&c] (int status) {
                return WIFSIGNALED (status) && std::find (c.signals.begin(), c.signals.end(), WTERMSIG (status)) != c.signals.end();
            },
            c.says);
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - started).count();
        EXPECT_GE (tookMs, c.atLeastMs);
        EXPECT_LE (tookMs, c.atMostMs + startMs);
    }
}
#endif
