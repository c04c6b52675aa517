// Where an instance keeps its takes.

#include "TakeFolder.h"

namespace quillotron::takes
{
namespace
{
// Tries the user-dirs file, then the environment, then Music in the home folder; a relative path
// is passed over at each step.
juce::File musicFolder()
{
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", juce::File ("~").getFullPathName()));
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto config = configHome.startsWithChar ('/') ? juce::File (configHome) : home.getChildFile (".config");

    juce::StringArray lines;
    // A missing file leaves no lines, so the search moves on to the environment.
    config.getChildFile ("user-dirs.dirs").readLines (lines);

    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();

        if (! trimmed.startsWith ("XDG_MUSIC_DIR="))
            continue;

        // With a home of /home/user, the line XDG_MUSIC_DIR="$HOME/Musik" loses its quotes, and
        // its first five characters give way to the home path: /home/user/Musik.
        const auto value = trimmed.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
        const auto path = value.startsWith ("$HOME") ? home.getFullPathName() + value.substring (5) : value;

        // As xdg-user-dir: a folder set to the home itself means none.
        if (path.startsWithChar ('/') && juce::File (path) != home)
            return juce::File (path);
    }

    // xdg-user-dir takes the variable from the environment when the file does not set it.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("XDG_MUSIC_DIR", {});

    if (fromEnvironment.startsWithChar ('/'))
        return juce::File (fromEnvironment);

    return home.getChildFile ("Music");
}
} // namespace

juce::File takesRootFolder() { return musicFolder().getChildFile ("Quillotron takes"); }

juce::File instanceTakesFolder (const juce::String& instanceName, const juce::File& sessionFile)
{
    // A session file named song.settings gives song.takes beside it.
    if (sessionFile != juce::File())
        return sessionFile.getParentDirectory().getChildFile (sessionFile.getFileNameWithoutExtension() + ".takes");

    return takesRootFolder().getChildFile (instanceName);
}

// Only finds a free name and reserves nothing; TakeMidiFile::create refuses a file that has
// appeared since.
juce::String takeStemFor (const juce::File& folder, juce::Time firstEvent)
{
    const auto base = firstEvent.formatted ("%Y-%m-%d %H-%M-%S");

    for (int n = 1;; ++n)
    {
        const auto stem = n == 1 ? base : base + " " + juce::String (n);

        // Any one of the three files makes the stem taken. removeOldTakes groups files by stem, so
        // two takes sharing one would be aged and deleted together.
        if (! folder.getChildFile (stem + ".mid").exists() && ! folder.getChildFile (stem + ".fxp").exists()
            && ! folder.getChildFile (stem + ".wav").exists())
            return stem;
    }
}
} // namespace quillotron::takes
