// Decoding of the instrument state kept in the settings.

#include "StoredPluginState.h"

#include <gtest/gtest.h>

namespace
{
TEST (StoredPluginState, TextNotWrittenByTheEncoderIsRefused)
{
    struct Case
    {
        const char* name;
        const char* text;
    };

    // The text is a decimal byte count, a dot, then data at six bits per character, so "abcd"
    // carries exactly 3 bytes and the signed, hex and spaced rows can fail only on their size.
    // 4294967299 is 2^32 + 3 and would wrap to that same 3. In "4.abcde", five characters give 30
    // bits, which is 3 whole bytes, one short of 4.
    const Case cases[] = {
        { "empty", "" },
        { "no dot", "12abcdefghijklmnop" },
        { "no size before the dot", ".abcdefgh" },
        { "negative size", "-5.abc" },
        { "size with a sign", "+3.abcd" },
        { "size that is not decimal", "0x3.abcd" },
        { "size with a space", "3 .abcd" },
        { "size that wraps a 32-bit int", "4000000000.x" },
        { "size beyond 32 bits", "4294967299.abcd" },
        { "size with many digits", "100000000000000000003.abcd" },
        { "more bytes than the text carries", "2000000000.x" },
        { "one byte more than carried", "4.abcde" },
        { "characters outside the alphabet", "3.!!!!" },
        { "zero bytes", "0." },
        { "zero bytes with data", "0.abcd" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (quillotron::decodeStoredPluginState (c.text).has_value());
    }
}

// Ours writes JUCE's text exactly, so that a file written by either reads back in both; at every
// remainder of three bytes, and at a size past what one prefix digit holds.
TEST (StoredPluginState, EncodedBlocksDecodeToThemselves)
{
    juce::Random random (20240611);

    for (auto size : { 1, 2, 3, 4, 5, 6, 7, 255, 4096, 1000001 })
    {
        SCOPED_TRACE ("size " + std::to_string (size));

        juce::MemoryBlock original ((size_t) size);

        for (size_t i = 0; i < original.getSize(); ++i)
            original[i] = (char) random.nextInt (256);

        const auto text = quillotron::encodeStoredPluginState (original);
        EXPECT_TRUE (text == original.toBase64Encoding());
        const auto decoded = quillotron::decodeStoredPluginState (text);

        ASSERT_TRUE (decoded.has_value());
        EXPECT_TRUE (*decoded == original);
    }
}
} // namespace
