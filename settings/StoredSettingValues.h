// Reading the XML values the application keeps in its settings: the settings file may have been
// edited by hand, cut short, or written by something else entirely.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quillotron
{
/** The value parsed as XML, or null when it is absent, not XML, or too deeply nested to parse. */
std::unique_ptr<juce::XmlElement> readStoredXml (const juce::PropertySet& settings, juce::StringRef key);
} // namespace quillotron
