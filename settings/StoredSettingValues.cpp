// Reading stored XML values only when JUCE can parse them safely.

#include "StoredSettingValues.h"
#include "XmlDepthGuard.h"

namespace quillotron
{
std::unique_ptr<juce::XmlElement> readStoredXml (const juce::PropertySet& settings, juce::StringRef key)
{
    const auto text = settings.getValue (key);

    if (text.isEmpty() || ! canParseXmlSafely (text))
        return nullptr;

    return juce::XmlDocument::parse (text);
}
} // namespace quillotron
