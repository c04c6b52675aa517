// Safe decoding of the stored instrument state.

#include "StoredPluginState.h"

namespace quillotron
{
std::optional<juce::MemoryBlock> decodeStoredPluginState (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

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

        if (juce::isPositiveAndBelow (c - 43, 80))
            bitsCarried += 6;
    }

    if (claimedBytes == 0 || claimedBytes > bitsCarried / 8)
        return std::nullopt;

    juce::MemoryBlock block;

    if (! block.fromBase64Encoding (text) || block.getSize() != claimedBytes)
        return std::nullopt;

    return block;
}
} // namespace quillotron
