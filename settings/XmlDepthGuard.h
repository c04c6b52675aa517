// Checks text before juce::XmlDocument sees it: the parser recurses once per nested element and
// overflows the stack at about 40,000 levels, and it trusts its input to be valid UTF-8.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>

namespace quillotron
{
/** Deeper than any settings we write (those nest three or four levels). */
constexpr int maxXmlNestingDepth = 256;

struct XmlLimits
{
    int maxDepth = maxXmlNestingDepth;
    /** The outer element's start tag must end within this many bytes. */
    std::size_t outerStartTagWithin = std::numeric_limits<std::size_t>::max();
};

/** True if the bytes hold a document in the plain XML that juce::XmlElement writes, within the
    limits. The scan reads the text the way juce::XmlDocument does, so the parser meets exactly the
    nesting counted here. It refuses what it cannot follow that exactly: invalid UTF-8 (JUCE's
    UTF-8 pointer steps over the bytes after a bad lead byte, markup and the terminating null
    included), a DOCTYPE (which may name files to read and entities that expand into markup),
    entities other than the five predefined ones and character references, markup inside tags,
    processing instructions inside elements (JUCE loops for ever on one that text follows), and
    a null byte before the outer element is closed. What follows the outer element is ignored, as
    JUCE ignores it. */
bool isPlainXmlWithinLimits (const char* utf8, std::size_t numBytes, XmlLimits limits = {});

/** For a whole file, which JUCE parses twice: first its opening 8 KB for the outer element's name
    (where a character cut in two at the end would make it read past the buffer), then all of it. */
bool canParseXmlFileSafely (const void* data, std::size_t numBytes);

/** True if juce::XmlDocument can be given this text: either it contains no '<', so the parser makes
    no element of it, or it is plain XML nested no deeper than maxDepth. */
bool canParseXmlSafely (const juce::String& text, int maxDepth = maxXmlNestingDepth);
} // namespace quillotron
