// The instrument's state as it is kept in the settings: JUCE's base-64 form of a memory block.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillotron
{
/** Decodes text written by juce::MemoryBlock::toBase64Encoding. Returns nothing for text that is
    not in that form, whose size prefix is not a plain decimal count, claims more bytes than its
    characters can carry, or decodes to no bytes at all. JUCE's own decoder trusts the prefix and
    would throw or reserve gigabytes for such text. */
std::optional<juce::MemoryBlock> decodeStoredPluginState (const juce::String& text);
} // namespace quillotron
