// Makes the Quillotron instrument ask its host for something, through its test opcode.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillotron::test
{
/** effVendorSpecific with index 'QtSz' makes the instrument ask its host for an editor size, from
    whichever thread calls this. */
inline juce::pointer_sized_int askHostForSize (juce::AudioPluginInstance& instance, long long width, long long height)
{
    constexpr int vendorSpecificOpcode = 50;
    constexpr int sizeRequestIndex = 0x5174537A;

    struct
    {
        long long width, height;
    } request { width, height };

    return juce::VSTPluginFormat::dispatcher (&instance, vendorSpecificOpcode, sizeRequestIndex, 0, &request, 0.0f);
}
} // namespace quillotron::test
