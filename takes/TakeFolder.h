// Where an instance keeps its takes: the desktop's music folder, or under a session manager the
// session's own storage for this client. Any thread.
#pragma once

#include <juce_core/juce_core.h>

namespace quillotron::takes
{
/** The folder that holds every instance's folder of takes: "Quillotron takes" in the music folder
    that the desktop names as xdg-user-dir reads it (XDG_MUSIC_DIR in $XDG_CONFIG_HOME/user-dirs.dirs,
    else in the environment), else in ~/Music. */
juce::File takesRootFolder();

/** One instance's folder. Under a session manager the client keeps its state in the session's
    path plus ".settings"; its takes go beside that, in the session's path plus ".takes". */
juce::File instanceTakesFolder (const juce::String& instanceName, const juce::File& sessionFile);

/** The take's file stem: its first event's local date and time, with " 2", " 3"... when files of
    that stem are in the folder already. */
juce::String takeStemFor (const juce::File& folder, juce::Time firstEvent);
} // namespace quillotron::takes
