// The tests' entry: JUCE's message and GUI systems live for the whole run, on this thread.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TakeOptions.h"

#include <cstdlib>
#include <string>

namespace
{
// A skipped test checks nothing, and ctest counts it as passed: a JACK server that failed to start
// would turn every JACK test green. So a skip fails the run unless the test was named in
// QUILLOTRON_ALLOW_SKIP (names as GoogleTest prints them, "Suite.Test", separated by commas or
// spaces; "*" allows every skip).
bool skipAllowed (const std::string& name)
{
    const auto* allowed = std::getenv ("QUILLOTRON_ALLOW_SKIP");

    if (allowed == nullptr)
        return false;

    const std::string list = std::string (" ") + allowed + " ";

    for (size_t start = 0; start < list.size();)
    {
        const auto end = list.find_first_of (", ", start);
        const auto item = list.substr (start, end - start);

        if (item == "*" || item == name)
            return true;

        if (end == std::string::npos)
            break;

        start = end + 1;
    }

    return false;
}

int skipsNotAskedFor()
{
    auto count = 0;
    const auto& unit = *::testing::UnitTest::GetInstance();

    for (int s = 0; s < unit.total_test_suite_count(); ++s)
    {
        const auto& suite = *unit.GetTestSuite (s);

        for (int t = 0; t < suite.total_test_count(); ++t)
        {
            const auto& test = *suite.GetTestInfo (t);
            const auto name = std::string (suite.name()) + "." + test.name();

            if (test.should_run() && test.result()->Skipped() && ! skipAllowed (name))
            {
                std::fprintf (stderr, "FAILED: %s was skipped, and QUILLOTRON_ALLOW_SKIP does not name it\n", name.c_str());
                ++count;
            }
        }
    }

    return count;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Tests run like the application: JUCE then initialises X for threads and installs its X error
    // handlers, without which an X error (common without a window manager) ends the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juceSystems;

    // A holder under test keeps no takes in the musician's music folder; the takes' tests ask for them.
    quillotron::takes::takeCommandLine().keep = false;

    const auto result = RUN_ALL_TESTS();
    return skipsNotAskedFor() > 0 ? 1 : result;
}
