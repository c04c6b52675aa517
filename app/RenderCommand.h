// `quillotron --render`: a take rendered to a WAV file before, and instead of, the application's
// start. Main thread, which becomes JUCE's message thread; no window and no audio device.
#pragma once

#include <ostream>
#include <string>

namespace quillotron
{
/** Renders the take to the output (empty: beside the take), says what it wrote on `out` and why it
    could not on `err`, and returns the program's exit status: 0, or 1 on any failure. A progress bar
    goes to standard error when it is a terminal. */
int runRenderCommand (const std::string& take, const std::string& output, std::ostream& out, std::ostream& err);
} // namespace quillotron
