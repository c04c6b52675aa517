// Where the instrument is looked for. Message thread.

#include "InstalledPlugin.h"

#include <cstdlib>

namespace quillotron
{
InstrumentSearch InstrumentSearch::forThisProcess()
{
    InstrumentSearch search;

    if (auto* variable = std::getenv ("QUILLOTRON_PLUGIN_PATH"); variable != nullptr && *variable != 0)
        search.fromEnvironment = juce::String::fromUTF8 (variable);

#if JUCE_LINUX
    // The kernel's own path, every link resolved: started as /bin/quillotron on a merged /usr, the
    // program is /usr/bin/quillotron, and its prefix /usr.
    search.executable = juce::File ("/proc/self/exe").getLinkedTarget();
#else
    search.executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
#endif

#if JUCE_MAC
    search.systemCopy = juce::File ("/Library/Audio/Plug-Ins/VST/Quillotron.vst");
#else
    search.systemCopy = juce::File ("/usr/lib/vst/Quillotron.so");
#endif
    return search;
}

juce::Array<juce::File> instrumentCandidates (const InstrumentSearch& search)
{
    juce::Array<juce::File> candidates;

    if (search.fromEnvironment.isNotEmpty())
        candidates.add (juce::File::getCurrentWorkingDirectory().getChildFile (search.fromEnvironment));

#if JUCE_LINUX
    // A bundle on macOS finds its plug-ins in the system folders; a Linux prefix holds both.
    if (search.executable != juce::File())
    {
        const auto prefix = search.executable.getParentDirectory().getParentDirectory();
        candidates.addIfNotAlreadyThere (prefix.getChildFile ("lib/vst/Quillotron.so"));
    }
#endif

    if (search.systemCopy != juce::File())
        candidates.addIfNotAlreadyThere (search.systemCopy);

    return candidates;
}

juce::File findInstrument (const InstrumentSearch& search)
{
    const auto candidates = instrumentCandidates (search);

    for (const auto& candidate : candidates)
        if (candidate.exists())
            return candidate;

    if (candidates.isEmpty() || search.fromEnvironment.isNotEmpty())
        return candidates.getFirst();

    return candidates.getLast();
}
} // namespace quillotron
