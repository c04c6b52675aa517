// Reading the values the application keeps in its settings, where anything of the wrong kind counts
// as never stored: the settings file may have been edited by hand, cut short, or written by
// something else entirely.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace quillotron
{
/** "1" or "true" (as stored by PropertySet::setValue), "0" or "false"; anything else, nothing. */
std::optional<bool> readStoredBool (const juce::PropertySet& settings, juce::StringRef key);

/** A plain decimal integer (optional minus sign, no spaces) within [minValue, maxValue]. */
std::optional<int> readStoredInt (const juce::PropertySet& settings, juce::StringRef key, int minValue, int maxValue);

/** The value parsed as XML, or null when it is absent, not XML, or too deeply nested to parse. */
std::unique_ptr<juce::XmlElement> readStoredXml (const juce::PropertySet& settings, juce::StringRef key);
} // namespace quillotron
