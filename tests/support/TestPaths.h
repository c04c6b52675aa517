// Where the build puts the plug-ins the tests host.
#pragma once

#include <juce_core/juce_core.h>

namespace quillotron::test
{
inline juce::File instrumentFile() { return juce::File (QUILLOTRON_TEST_VST_DIR).getChildFile ("Quillotron.so"); }
inline juce::File fixtureFile (const char* name) { return juce::File (QUILLOTRON_TEST_VST_DIR).getChildFile ("fixtures").getChildFile (name); }
} // namespace quillotron::test
