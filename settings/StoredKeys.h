// The keys of the settings file: every value the application keeps between runs, in one table.
// The end-to-end scripts read their keys from this file too (tests/e2e/stored_keys.sh), so each
// line must stay of the form  inline constexpr const char* name = "key";
// A key is part of the file format: a new name would lose every musician's stored value.
#pragma once

namespace quillotron::storedKeys
{
/** The device manager's setup: device type, devices, rate, period, channels, MIDI inputs (XML). */
inline constexpr const char* audioSetup = "audioSetup";
/** Whether the audio input is muted, for a processor that takes audio in. */
inline constexpr const char* shouldMuteInput = "shouldMuteInput";
/** The instrument's state, as its own chunk in Base64. */
inline constexpr const char* filterState = "filterState";
/** The main window's top-left corner on the desktop. */
inline constexpr const char* windowX = "windowX";
inline constexpr const char* windowY = "windowY";
/** Under a session manager, whether the main window is shown ("1") or hidden ("0"). */
inline constexpr const char* windowVisible = "windowVisible";
/** The JACK connections the musician made, per device choice (XML). */
inline constexpr const char* jackConnections = "jackConnections";
/** The MIDI inputs the musician unticked, by name, one a line: the others play as they appear. */
inline constexpr const char* midiInputsUnticked = "midiInputsUnticked";
/** Whether what is played is kept as takes ("1", the default) or not ("0"). */
inline constexpr const char* keepTakes = "keepTakes";
/** Whether a take keeps the instrument's output as a WAV file too ("1") or not ("0", the default). */
inline constexpr const char* keepTakesAudio = "keepTakesAudio";
/** The size in MiB an instance's takes may take before the oldest go (1024 by default). */
inline constexpr const char* takesBudgetMiB = "takesBudgetMiB";
} // namespace quillotron::storedKeys
