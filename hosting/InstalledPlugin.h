// Where the instrument is looked for. Message thread.
#pragma once

#include <juce_core/juce_core.h>

namespace quillotron
{
/** What the search for the instrument starts from. */
struct InstrumentSearch
{
    /** $QUILLOTRON_PLUGIN_PATH, read as a shell would: relative to the working directory. Empty
        when unset. */
    juce::String fromEnvironment;

    /** The program itself; the instrument installed with it lies in <prefix>/lib/vst when the
        program is <prefix>/bin/quillotron. */
    juce::File executable;

    /** The copy in the platform's system-wide VST folder. */
    juce::File systemCopy;

    /** This process's environment, executable and platform. */
    static InstrumentSearch forThisProcess();
};

/** The places to look, in order: the variable's, the one installed with the program (Linux), the
    system-wide one. */
juce::Array<juce::File> instrumentCandidates (const InstrumentSearch& search);

/** The first candidate that exists. When none does: the variable's when set, else the system-wide
    one, the places the musician chose or knows. */
juce::File findInstrument (const InstrumentSearch& search);
} // namespace quillotron
