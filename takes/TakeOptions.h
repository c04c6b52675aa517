// Whether takes are kept, with audio or not, and the room they may take: the settings' values,
// over which the command line has the last word.
#pragma once

#include "TakeBudget.h"

#include <optional>

namespace quillotron::takes
{
struct TakeOptions
{
    bool keep = true;
    bool keepAudio = false;
    juce::int64 budgetBytes = defaultBudgetBytes;
};

/** What the command line said (--no-takes, --keep-audio); unset where it said nothing. */
struct TakeCommandLine
{
    std::optional<bool> keep;
    std::optional<bool> keepAudio;

    TakeOptions over (TakeOptions stored) const
    {
        stored.keep = keep.value_or (stored.keep);
        stored.keepAudio = keepAudio.value_or (stored.keepAudio);
        return stored;
    }
};

/** Set once by main before the application starts; read on the message thread after. */
TakeCommandLine& takeCommandLine();
} // namespace quillotron::takes
