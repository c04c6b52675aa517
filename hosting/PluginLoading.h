// Finding the installed instrument and loading it through JUCE's VST 2 and VST 3 hosts. Message thread.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quillotron
{
/** Where the instrument is: the first that exists of $QUILLOTRON_PLUGIN_PATH when set and not
    empty, the copy installed with the program (Linux) and the system-wide one; when none exists,
    the variable's when set, else the system-wide one. */
juce::String getInstalledPluginPath();

/** Loads the plug-in at the path as the program does: an existence test, the VST 2 then the VST 3
    scan, the first type found, created at 44100 Hz and 512 samples. Shows the boxes on failure and
    returns null then. Message thread only. */
std::unique_ptr<juce::AudioPluginInstance> loadInstalledPlugin (const juce::String& path);
} // namespace quillotron
