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

/** The text juce::MemoryBlock::toBase64Encoding writes, character for character, three bytes at a
    time instead of six bits: JUCE's own takes a third of a second for a 64 MiB sound. */
juce::String encodeStoredPluginState (const juce::MemoryBlock& sound);

/** A 64-bit fingerprint of a sound's bytes, eight at a time: tells a sound from the one stored last
    without encoding it (a sampler's sound may be tens of megabytes). */
juce::uint64 fingerprintOfSound (const juce::MemoryBlock& sound) noexcept;
} // namespace quillotron
