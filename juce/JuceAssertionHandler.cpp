// What a failed jassert does in a debug build: it ends the run, so that a test cannot pass through
// it, unless it is one of JUCE's own mistakes named here with the reason it is accepted.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
struct AcceptedAssertion
{
    const char* file;
    int line;
    const char* reason;
};

// JUCE 7.0.5's line numbers; a JUCE update moves them, and then the run says so.
constexpr AcceptedAssertion acceptedAssertions[] = {
    // AudioProcessorPlayer gives a processor the device's channel counts even when the processor
    // refuses them (its search for a suitable layout falls back to the device's), and
    // setPlayConfigDetails then asserts at each step. The processor keeps the buses it has, and the
    // player's buffer has room for both counts. Met when a device has inputs and the instrument
    // has no input bus.
    { "juce_AudioProcessor.cpp", 199, "player forces an unsupported layout" },
    { "juce_AudioProcessor.cpp", 349, "player forces an unsupported layout" },
    { "juce_AudioProcessor.cpp", 355, "player forces an unsupported layout" },
    { "juce_AudioProcessor.cpp", 359, "player forces an unsupported layout" },
    { "juce_AudioProcessor.cpp", 362, "player forces an unsupported layout" },
    // Settings files come from outside. JUCE compares tag names ignoring case and asserts when only
    // the case differs, then takes the match; and it asserts on an XML declaration that names
    // another encoding than UTF-8, then reads the text as UTF-8 anyway (which the settings guard
    // has checked it is).
    { "juce_XmlElement.cpp", 476, "a tag name that differs only in case" },
    { "juce_XmlDocument.cpp", 254, "an XML declaration naming another encoding" },
};

const char* fileNameOf (const char* path) noexcept
{
    const auto* slash = std::strrchr (path, '/');
    return slash != nullptr ? slash + 1 : path;
}
} // namespace

void quillotronOnJuceAssertion (const char* file, int line) noexcept
{
#if JUCE_DEBUG || JUCE_LOG_ASSERTIONS
    juce::logAssertion (file, line);
#endif

    const auto* name = fileNameOf (file);

    for (const auto& accepted : acceptedAssertions)
        if (accepted.line == line && std::strcmp (accepted.file, name) == 0)
            return;

    std::fprintf (stderr, "A JUCE assertion failed (%s:%d): a debug build stops here.\n", name, line);
    std::abort();
}
