// Notices a start that died while the instrument loaded or restored its sound, so that the next one
// does not die the same way.
#pragma once

#include <juce_core/juce_core.h>

/** A marker beside the settings file for as long as a start is in its dangerous part: loading the
    instrument, restoring its stored sound and opening its editor. A marker left by a process that
    is gone means that start died there. Message thread. */
class StartGuard
{
public:
    /** The settings file the marker and the copy lie beside; or, when sideFiles is given, the file
        whose sibling the marker is (a session's folder is copied whole when the session is
        duplicated, and a marker there would go along). The copy always lies beside the settings
        file: it holds the musician's sound, which belongs where the settings are kept. */
    explicit StartGuard (const juce::File& settingsFileToGuard, const juce::File& sideFiles = {});

    /** Leaves this start's marker. Returns true if the marker of an earlier start was still there
        and its process is gone: that start died. */
    bool begin();

    /** Removes this start's marker: the start went well. */
    void end();

    /** Keeps the settings file, which holds the stored sound, in a copy beside it that never
        replaces an earlier one, and returns the copy (none if there was nothing to keep). */
    juce::File keepCopyOfSettings() const;

    juce::File getMarkerFile() const { return sideFile (".starting"); }

private:
    static juce::File sibling (const juce::File& file, const juce::String& suffix) { return file.getSiblingFile (file.getFileName() + suffix); }
    juce::File sideFile (const juce::String& suffix) const { return sibling (sideFilesBase, suffix); }

    const juce::File settingsFile, sideFilesBase;
    bool marked = false;
};
