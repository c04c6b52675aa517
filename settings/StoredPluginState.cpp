// Safe decoding of the stored instrument state.

#include "StoredPluginState.h"

#include <cstring>

namespace quillotron
{
// Turns the instrument's sound into settings text and back, and hashes its raw bytes so that two
// sounds can be compared without encoding either. The decoder checks the size prefix against the
// characters that follow before a block is allocated, then checks the decoded size; the encoder
// writes the same layout directly into the string's own storage.
std::optional<juce::MemoryBlock> decodeStoredPluginState (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    // Covers no dot (-1) and nothing before it (0); at most ten digits cannot overflow the 64-bit
    // count below.
    if (dot <= 0 || dot > 10)
        return std::nullopt;

    const auto prefix = text.substring (0, dot);

    if (! prefix.containsOnly ("0123456789"))
        return std::nullopt;

    const auto claimedBytes = static_cast<juce::uint64> (prefix.getLargeIntValue());

    // Only characters in the encoding's alphabet carry bits; JUCE's decoder skips the others.
    juce::uint64 bitsCarried = 0;

    for (auto p = text.getCharPointer() + dot + 1; ! p.isEmpty(); ++p)
    {
        const auto c = static_cast<int> (*p);

        // The range runs from '+' (43) to 'z' (122).
        if (juce::isPositiveAndBelow (c - 43, 80))
            bitsCarried += 6;
    }

    // A claim of 4 bytes needs six characters: 36 bits / 8 gives 4, while five give only 3.
    if (claimedBytes == 0 || claimedBytes > bitsCarried / 8)
        return std::nullopt;

    juce::MemoryBlock block;

    if (! block.fromBase64Encoding (text) || block.getSize() != claimedBytes)
        return std::nullopt;

    return block;
}

juce::String encodeStoredPluginState (const juce::MemoryBlock& sound)
{
    static constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto* bytes = static_cast<const juce::uint8*> (sound.getData());
    const auto size = sound.getSize();
    const auto numChars = (size * 8 + 5) / 6;

    // The size, a dot, then six bits a character, taken from the lowest bit of the first byte up.
    juce::String text (static_cast<unsigned int> (size));
    const auto prefixBytes = text.getNumBytesAsUTF8();
    // Room for the dot and the terminating zero too; this may move the text, so the write pointer
    // is taken afterwards.
    text.preallocateBytes (prefixBytes + 2 + numChars);
    auto* out = text.getCharPointer().getAddress() + prefixBytes;
    *out++ = '.';

    size_t i = 0;

    for (; i + 3 <= size; i += 3)
    {
        // Bytes 1, 0, 0 give the characters "A...".
        const auto bits = static_cast<juce::uint32> (bytes[i]) | static_cast<juce::uint32> (bytes[i + 1]) << 8
                          | static_cast<juce::uint32> (bytes[i + 2]) << 16;
        *out++ = alphabet[bits & 63];
        *out++ = alphabet[(bits >> 6) & 63];
        *out++ = alphabet[(bits >> 12) & 63];
        *out++ = alphabet[(bits >> 18) & 63];
    }

    // One or two bytes left: as many characters as their bits need, the missing bits zero.
    if (i < size)
    {
        auto bits = static_cast<juce::uint32> (bytes[i]);

        if (i + 1 < size)
            bits |= static_cast<juce::uint32> (bytes[i + 1]) << 8;

        // For 4 bytes, i is 3 and numChars 6, so characters 4 and 5 are written here.
        for (auto c = (i * 8) / 6; c < numChars; ++c, bits >>= 6)
            *out++ = alphabet[bits & 63];
    }

    *out = 0;
    return text;
}

juce::uint64 fingerprintOfSound (const juce::MemoryBlock& sound) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (sound.getData());
    const auto size = sound.getSize();
    // Starting from the size separates sounds that differ only in trailing zero bytes, which the
    // zero-padded tail would hide.
    auto hash = static_cast<juce::uint64> (size) * 0x9e3779b97f4a7c15ull;

    const auto mix = [&hash] (juce::uint64 word) {
        hash ^= word;
        hash *= 0xff51afd7ed558ccdull;
        hash ^= hash >> 32;
    };

    size_t i = 0;

    for (; i + 8 <= size; i += 8)
    {
        juce::uint64 word;
        // Copied because the bytes may not be aligned for a 64-bit read.
        std::memcpy (&word, bytes + i, 8);
        mix (word);
    }

    juce::uint64 tail = 0;

    for (size_t k = 0; i + k < size; ++k)
        tail |= static_cast<juce::uint64> (bytes[i + k]) << (8 * k);

    mix (tail);
    return hash;
}
} // namespace quillotron
