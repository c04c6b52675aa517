// The room an instance's takes may take.

#include "TakeBudget.h"

#include <algorithm>
#include <map>
#include <vector>

namespace quillotron::takes
{
// Gathers the folder's files into takes by stem, then deletes from the oldest on. Because the list
// is sorted by age, the first take that is too young proves that the rest are too, and the loop
// can stop.
juce::StringArray removeOldTakes (const juce::File& folder, juce::int64 budgetBytes, juce::Time now)
{
    struct Take
    {
        juce::String stem;
        juce::Time time, midiTime;
        juce::int64 bytes = 0;
        juce::Array<juce::File> files;
    };

    std::map<juce::String, Take> byStem;
    juce::int64 total = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.mid;*.fxp;*.wav", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        auto& take = byStem[file.getFileNameWithoutExtension()];
        take.stem = file.getFileNameWithoutExtension();
        take.bytes += entry.getFileSize();
        take.files.add (file);
        total += entry.getFileSize();

        // A default Time is the epoch, so a real file date wins the jmax below, and an epoch
        // midiTime means that no MIDI file was seen.
        if (file.hasFileExtension ("mid"))
            take.midiTime = entry.getModificationTime();
        else
            take.time = juce::jmax (take.time, entry.getModificationTime());
    }

    std::vector<Take> takes;

    // A take's age is its MIDI file's, written to the take's end; without one, its newest file's.
    for (auto& [stem, take] : byStem)
    {
        if (take.midiTime != juce::Time())
            take.time = take.midiTime;

        takes.push_back (take);
    }

    std::sort (takes.begin(), takes.end(), [] (const Take& a, const Take& b) { return a.time < b.time; });

    juce::StringArray removed;
    const auto youngest = now - juce::RelativeTime::days (1);

    for (const auto& take : takes)
    {
        // A folder exactly at its budget is left alone. With a budget of 100 and old takes of 60,
        // 50 and 40, the total of 150 falls to 90 after the first, and the other two stay.
        if (total <= budgetBytes || take.time > youngest)
            break;

        for (const auto& file : take.files)
            file.deleteFile();

        total -= take.bytes;
        removed.add (take.stem);
    }

    return removed;
}
} // namespace quillotron::takes
