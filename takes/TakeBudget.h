// The room an instance's takes may take: the oldest go when its folder passes the budget, but
// never one younger than a day. Take writer thread.
#pragma once

#include <juce_core/juce_core.h>

namespace quillotron::takes
{
inline constexpr juce::int64 defaultBudgetBytes = (juce::int64) 1 << 30;

/** Removes whole takes (every file of a stem), oldest first by their MIDI file's time, until the
    folder's takes fit in budgetBytes or only takes younger than a day are left. Returns the stems
    removed. */
juce::StringArray removeOldTakes (const juce::File& folder, juce::int64 budgetBytes, juce::Time now);
} // namespace quillotron::takes
