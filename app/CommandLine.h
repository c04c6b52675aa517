// What the program does with its command line before anything else starts: no window, no audio
// device and no instrument for --help and --version. Main thread, before JUCE starts.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillotron
{
struct CommandLineChoice
{
    /** Set when the program must end now, with this status, having printed what it had to say. */
    std::optional<int> exitStatus;

    /** JUCE's and the hosting's log lines reach standard error. */
    bool verbose = false;

    /** --name: the instance the musician named; empty for the first free one. */
    std::string instanceName;

    /** --render TAKE [--out FILE]: the take to render to a WAV file instead of starting, and where. */
    std::string renderTake, renderOutput;

    /** Takes: --no-takes keeps none, --keep-audio keeps their audio too; unset, the settings say.
        --takes prints the folder of the takes and ends the program. */
    std::optional<bool> keepTakes, keepTakesAudio;
};

/** Reads the arguments after the program's name. --help and --version print to `out` and end the
    program with status 0; an unknown argument, or a name no instance can take, prints why to
    `err` and ends it with status 2.
*/
CommandLineChoice readCommandLine (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

/** "Quillotron <version>". */
std::string versionLine();
} // namespace quillotron
