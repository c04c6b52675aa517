// A linear scan that follows juce::XmlDocument's reading of the plain XML it accepts.

#include "XmlDepthGuard.h"

#include <cstring>
#include <vector>

namespace quillotron
{
namespace
{
class PlainXmlScanner
{
public:
    PlainXmlScanner (const char* text, std::size_t size) noexcept
        : start (reinterpret_cast<const unsigned char*> (text)), p (start), end (start + size)
    {
    }

    bool scan (XmlLimits limits)
    {
        if (startsWith ("\xef\xbb\xbf"))
            p += 3;

        if (! skipWhitespaceCommentsAndInstructions() || ! atElementStart())
            return false;

        int depth = 0;
        std::vector<unsigned char> content (static_cast<std::size_t> (juce::jmax (0, limits.maxDepth)) + 2, 0);

        for (;;)
        {
            // At the '<' of a start tag; elements and text may not share a parent.
            if (depth > 0 && ! addContent (content[static_cast<std::size_t> (depth)], hasElements))
                return false;

            ++p;
            skipName();

            bool hasContent = false;

            if (! readRestOfStartTag (hasContent))
                return false;

            if (depth == 0 && static_cast<std::size_t> (p - start) > limits.outerStartTagWithin)
                return false;

            if (! hasContent)
            {
                if (depth == 0)
                    return true;
            }
            else if (++depth > limits.maxDepth)
            {
                return false;
            }
            else
            {
                content[static_cast<std::size_t> (depth)] = 0;
            }

            auto* here = &content[static_cast<std::size_t> (depth)];

            // Content up to the next start tag; close tags may end the outer element first.
            for (;;)
            {
                if (p == end || *p == 0)
                    return false;

                if (*p == '&')
                {
                    if (! skipReference() || ! addContent (*here, hasText))
                        return false;
                }
                else if (*p != '<')
                {
                    if ((! isSpace (*p) && ! addContent (*here, hasText)) || ! skipCharacter())
                        return false;
                }
                else if (startsWith ("<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (! addContent (*here, hasText) || ! skipPast (9, "]]>"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    // Inside an element JUCE skips an instruction as if it were white space, and
                    // when text follows, goes back to it to read that text and finds none: it
                    // loops for ever. We never write one there.
                    return false;
                }
                else if (startsWith ("</"))
                {
                    // JUCE doesn't compare the name; the first '>' ends the tag.
                    if (! skipPast (2, ">"))
                        return false;

                    if (--depth == 0)
                        return true;

                    here = &content[static_cast<std::size_t> (depth)];
                }
                else if (atElementStart())
                {
                    break;
                }
                else
                {
                    return false;
                }
            }
        }
    }

private:
    // JUCE writes an element that follows text, inside a value, with its children on new lines
    // but with no newline characters (a null pointer) when it makes the value's string.
    static constexpr unsigned char hasText = 1, hasElements = 2;

    static bool addContent (unsigned char& levelContent, unsigned char kind) noexcept
    {
        levelContent = static_cast<unsigned char> (levelContent | kind);
        return levelContent != (hasText | hasElements);
    }

    static bool isNameChar (unsigned char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    static bool isSpace (unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return static_cast<std::size_t> (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    // JUCE's parser reads digits, '-' and '.' as the start of a name too, and then asserts that
    // the name it made is valid.
    static bool isNameStartChar (unsigned char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }

    bool atElementStart() const noexcept { return end - p >= 2 && p[0] == '<' && isNameStartChar (p[1]); }

    void skipName() noexcept
    {
        while (p != end && isNameChar (*p))
            ++p;
    }

    void skipSpaces() noexcept
    {
        while (p != end && isSpace (*p))
            ++p;
    }

    // Moves past the terminator, searching from `offset` bytes on; every byte skipped must be
    // text that JUCE steps over the same way.
    bool skipPast (std::size_t offset, const char* terminator) noexcept
    {
        p += offset;

        while (p != end && *p != 0)
        {
            if (startsWith (terminator))
            {
                p += std::strlen (terminator);
                return true;
            }

            if (! skipCharacter())
                return false;
        }

        return false;
    }

    // One complete UTF-8 sequence: JUCE steps over as many bytes as the lead byte announces,
    // whatever they are.
    bool skipCharacter() noexcept
    {
        const auto lead = *p;
        int extra = 0;

        if (lead < 0x80)
            extra = 0;
        else if ((lead & 0xe0) == 0xc0)
            extra = 1;
        else if ((lead & 0xf0) == 0xe0)
            extra = 2;
        else if ((lead & 0xf8) == 0xf0)
            extra = 3;
        else
            return false;

        if (end - p <= extra)
            return false;

        for (int i = 1; i <= extra; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += extra + 1;
        return true;
    }

    // At '&': the five predefined entities and character references below U+110000.
    bool skipReference() noexcept
    {
        for (auto* entity : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        {
            if (startsWith (entity))
            {
                p += std::strlen (entity);
                return true;
            }
        }

        if (! startsWith ("&#"))
            return false;

        p += 2;
        const bool hex = p != end && *p == 'x';

        if (hex)
            ++p;

        long code = 0;
        int digits = 0;

        for (; p != end && *p != ';'; ++p, ++digits)
        {
            int value = -1;
            const auto c = *p;

            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                value = c - 'A' + 10;

            if (value < 0 || digits >= 7)
                return false;

            code = code * (hex ? 16 : 10) + value;
        }

        if (p == end || digits == 0 || code > 0x10ffff)
            return false;

        ++p;
        return true;
    }

    // After the tag name: attributes, then '>' (hasContent) or "/>".
    bool readRestOfStartTag (bool& hasContent) noexcept
    {
        for (;;)
        {
            skipSpaces();

            if (p == end)
                return false;

            if (*p == '>')
            {
                ++p;
                hasContent = true;
                return true;
            }

            if (*p == '/')
            {
                if (end - p < 2 || p[1] != '>')
                    return false;

                p += 2;
                hasContent = false;
                return true;
            }

            if (! isNameStartChar (*p))
                return false;

            skipName();
            skipSpaces();

            if (p == end || *p != '=')
                return false;

            ++p;
            skipSpaces();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            const auto quote = *p++;

            for (;;)
            {
                if (p == end || *p == 0)
                    return false;

                if (*p == quote)
                {
                    ++p;
                    break;
                }

                if (! (*p == '&' ? skipReference() : skipCharacter()))
                    return false;
            }
        }
    }

    // Before the outer element: what juce::XmlDocument skips as white space.
    bool skipWhitespaceCommentsAndInstructions() noexcept
    {
        for (;;)
        {
            skipSpaces();

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    const unsigned char* const start;
    const unsigned char* p;
    const unsigned char* const end;
};
} // namespace

bool isPlainXmlWithinLimits (const char* utf8, std::size_t numBytes, XmlLimits limits)
{
    if (utf8 == nullptr)
        return false;

    return PlainXmlScanner (utf8, numBytes).scan (limits);
}

bool canParseXmlFileSafely (const void* data, std::size_t numBytes)
{
    XmlLimits limits;
    limits.outerStartTagWithin = 8192; // XmlDocument's first read
    return isPlainXmlWithinLimits (static_cast<const char*> (data), numBytes, limits);
}

bool canParseXmlSafely (const juce::String& text, int maxDepth)
{
    if (! text.containsChar ('<'))
        return true;

    XmlLimits limits;
    limits.maxDepth = maxDepth;
    return isPlainXmlWithinLimits (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}
} // namespace quillotron
