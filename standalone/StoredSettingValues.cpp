// Strict readers for the stored settings.

#include "StoredSettingValues.h"
#include "XmlDepthGuard.h"

namespace quillotron
{
// Each reader fetches the value as text, tests its form and converts it only then, because JUCE's
// own conversions turn stray text into a number or false with no sign of failure.
std::optional<bool> readStoredBool (const juce::PropertySet& settings, juce::StringRef key)
{
    const auto text = settings.getValue (key);

    if (text == "1" || text.equalsIgnoreCase ("true"))
        return true;

    if (text == "0" || text.equalsIgnoreCase ("false"))
        return false;

    return std::nullopt;
}

std::optional<int> readStoredInt (const juce::PropertySet& settings, juce::StringRef key, int minValue, int maxValue)
{
    const auto text = settings.getValue (key);
    // "-12" leaves "12" to be checked; a lone minus leaves nothing and is refused.
    const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

    // Ten digits reach past the int range without overflowing the 64-bit value below.
    if (digits.isEmpty() || digits.length() > 10 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    // "3000000000" has ten digits and gets this far, then fails the range check, as no int limit
    // reaches it.
    const auto value = text.getLargeIntValue();

    if (value < minValue || value > maxValue)
        return std::nullopt;

    return static_cast<int> (value);
}

std::unique_ptr<juce::XmlElement> readStoredXml (const juce::PropertySet& settings, juce::StringRef key)
{
    const auto text = settings.getValue (key);

    if (text.isEmpty() || ! canParseXmlSafely (text))
        return nullptr;

    return juce::XmlDocument::parse (text);
}
} // namespace quillotron
