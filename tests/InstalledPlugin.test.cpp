// Where the instrument is looked for, and what the command line does before anything starts.

#include <CommandLine.h>
#include <InstalledPlugin.h>

#include <gtest/gtest.h>

#include <sstream>

namespace
{
// One row of the search table: which files exist on disk, and the path that must win. The
// executable and mine/Quillotron.so exist in every row, so only the two copies and the variable
// differ.
struct SearchCase
{
    const char* name;
    const char* variable; // relative to the scratch folder; null when unset
    bool installedCopy;
    bool systemCopy;
    // Also given when nothing exists, since the search then still answers with a path.
    const char* expected; // relative to the scratch folder
};

// A prefix (bin/quillotron, lib/vst/Quillotron.so) and a system folder in a scratch folder.
class InstrumentSearchTest : public ::testing::TestWithParam<SearchCase>
{
protected:
    // Runs before each row and makes what all rows share. File::create also makes the missing
    // folders above a file, so prefix/bin and mine need no step of their own.
    void SetUp() override
    {
        ASSERT_TRUE (root.getFile().createDirectory());
        ASSERT_TRUE (root.getFile().getChildFile ("prefix/bin/quillotron").create());
        ASSERT_TRUE (root.getFile().getChildFile ("mine/Quillotron.so").create());
    }

    juce::File at (const char* relative) const { return root.getFile().getChildFile (relative); }

    // TemporaryFile only picks an unused name and creates nothing, which is why SetUp makes the
    // folder itself.
    juce::TemporaryFile root;
};

TEST_P (InstrumentSearchTest, TakesTheFirstThatExistsInOrder)
{
    const auto& c = GetParam();

    if (c.installedCopy)
    {
        ASSERT_TRUE (at ("prefix/lib/vst/Quillotron.so").create());
    }

    if (c.systemCopy)
    {
        ASSERT_TRUE (at ("usr/lib/vst/Quillotron.so").create());
    }

    quillotron::InstrumentSearch search;
    // A null variable never reaches at(). A set one is passed as a full path, so the working
    // directory plays no part here.
    search.fromEnvironment = c.variable != nullptr ? at (c.variable).getFullPathName() : juce::String();
    search.executable = at ("prefix/bin/quillotron");
    search.systemCopy = at ("usr/lib/vst/Quillotron.so");

    // Compares paths, not contents. With mine/None.so set and no copy made, the answer is
    // mine/None.so itself; with the variable unset, it is the system path.
    EXPECT_EQ (quillotron::findInstrument (search), at (c.expected));
}

// The last lambda names each test after its row, so names must be unique and hold only letters and
// digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P (
    EveryPlace, InstrumentSearchTest,
    ::testing::Values (
        SearchCase { "VariableFirst", "mine/Quillotron.so", true, true, "mine/Quillotron.so" },
        SearchCase { "VariableOnly", "mine/Quillotron.so", false, false, "mine/Quillotron.so" },
        SearchCase { "VariablePointingAtNothingThenInstalled", "mine/None.so", true, true, "prefix/lib/vst/Quillotron.so" },
        SearchCase { "VariablePointingAtNothingThenSystem", "mine/None.so", false, true, "usr/lib/vst/Quillotron.so" },
        SearchCase { "VariablePointingAtNothingAndNothingElse", "mine/None.so", false, false, "mine/None.so" },
        SearchCase { "UnsetInstalledBeforeSystem", nullptr, true, true, "prefix/lib/vst/Quillotron.so" },
        SearchCase { "UnsetSystemOnly", nullptr, false, true, "usr/lib/vst/Quillotron.so" },
        SearchCase { "UnsetNothingAnywhere", nullptr, false, false, "usr/lib/vst/Quillotron.so" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Looks at the candidate list rather than the chosen file, so some/Quillotron.so need not exist.
TEST (InstrumentSearch, ARelativeVariableIsReadFromTheWorkingDirectory)
{
    quillotron::InstrumentSearch search;
    search.fromEnvironment = "some/Quillotron.so";
    EXPECT_EQ (quillotron::instrumentCandidates (search).getFirst(),
               juce::File::getCurrentWorkingDirectory().getChildFile ("some/Quillotron.so"));
}

struct CommandLineCase
{
    const char* name;
    // Without the program's name: a bare start is an empty list.
    std::vector<std::string> arguments;
    // Empty when the application is to go on starting; otherwise the status it ends with.
    std::optional<int> exitStatus;
    bool verbose;
    const char* inOut;
    const char* inErr;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P (CommandLineTest, EndsOrGoesOnAsAsked)
{
    const auto& c = GetParam();
    std::ostringstream out, err;
    const auto choice = quillotron::readCommandLine (c.arguments, out, err);

    EXPECT_EQ (choice.exitStatus, c.exitStatus);
    EXPECT_EQ (choice.verbose, c.verbose);
    // An empty expectation is found at position 0 of any text, so this check alone would pass
    // whatever was printed; the equality checks below cover that case.
    EXPECT_NE (out.str().find (c.inOut), std::string::npos) << out.str();
    EXPECT_NE (err.str().find (c.inErr), std::string::npos) << err.str();

    // Nothing on the stream that is not asked for.
    if (*c.inOut == 0)
    {
        EXPECT_EQ (out.str(), "");
    }

    if (*c.inErr == 0)
    {
        EXPECT_EQ (err.str(), "");
    }
}

// The first unknown word decides: "stray" before "--help" gives 2, not 0. Help after "--verbose"
// ends with 0 yet still reports verbose as true.
INSTANTIATE_TEST_SUITE_P (
    EveryForm, CommandLineTest,
    ::testing::Values (
        CommandLineCase { "NoOption", {}, std::nullopt, false, "", "" },
        CommandLineCase { "Help", { "--help" }, 0, false, "Usage: quillotron", "" },
        CommandLineCase { "Version", { "--version" }, 0, false, "Quillotron " QUILLOTRON_VERSION "\n", "" },
        CommandLineCase { "Verbose", { "--verbose" }, std::nullopt, true, "", "" },
        CommandLineCase { "HelpAfterVerbose", { "--verbose", "--help" }, 0, true, "Usage: quillotron", "" },
        CommandLineCase { "Unknown", { "--loud" }, 2, false, "", "unknown option '--loud'\nUsage: quillotron" },
        CommandLineCase { "UnknownBeforeHelp", { "stray", "--help" }, 2, false, "", "unknown option 'stray'" },
        CommandLineCase { "Render", { "--render", "take.mid", "--out", "take.wav" }, std::nullopt, false, "", "" },
        CommandLineCase { "RenderWithoutTake", { "--render" }, 2, false, "", "--render needs a file" },
        CommandLineCase { "OutWithoutRender", { "--out", "take.wav" }, 2, false, "", "--out goes with --render" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
