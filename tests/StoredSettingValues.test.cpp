// The guard in front of JUCE's XML parser, and the reader of stored XML values.

#include <StoredSettingValues.h>
#include <XmlDepthGuard.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// Bytes, not juce::String: some cases are not valid UTF-8.
std::string repeated (const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

bool accepted (const std::string& text)
{
    return quillotron::isPlainXmlWithinLimits (text.data(), text.size());
}

juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

// As JUCE reads a file's bytes into text: text that is not valid UTF-8 is read as Windows-1252.
juce::String readAsAFile (const std::string& bytes)
{
    return juce::String::createStringFromData (bytes.data(), static_cast<int> (bytes.size()));
}
} // namespace

TEST (XmlDepthGuard, AcceptsWhatJuceWritesAndCountsNestingTheWayTheParserMeetsIt)
{
    // A document as PropertiesFile writes it, with every character the writer escapes.
    juce::XmlElement root ("PROPERTIES");
    auto* v = root.createNewChildElement ("VALUE");
    v->setAttribute ("name", utf8 ("a <key> & \"quotes\" 'too'\n\t\x01 caf\xc3\xa9 \xf0\x9f\x8e\xb9"));
    v->createNewChildElement ("DEVICESETUP")->createNewChildElement ("MIDIINPUT")->addTextElement (utf8 ("<text> & more \xc3\xa9"));
    const auto written = root.toString();
    ASSERT_NE (juce::XmlDocument::parse (written), nullptr);
    EXPECT_TRUE (accepted (written.toStdString()));

    const std::vector<std::pair<const char*, std::string>> acceptedCases {
        { "256 deep", repeated ("<a>", 256) + repeated ("</a>", 256) },
        { "empty elements add no depth", "<r>" + repeated ("<a/>", 10000) + "</r>" },
        { "markup inside comments, instructions and CDATA is text",
          "<?xml version=\"1.0\"?><?pi <a>?><!-- <a><a> --><r><![CDATA[<a><a>]]><!--<a>--></r>" },
        { "what follows the outer element is never read", "<r/>" + repeated ("<a>", 1000) + "\xff" },
        { "character references below U+110000", "<r a=\"&#1114111;&#x10FFFF;&#60;\">&#38;&lt;a&gt;</r>" },
    };

    for (const auto& [name, text] : acceptedCases)
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (accepted (text));
        EXPECT_NE (juce::XmlDocument::parse (readAsAFile (text)), nullptr);
    }
}

TEST (XmlDepthGuard, RefusesTextThatWouldNestDeeperInTheParserThanItLooks)
{
    const std::vector<std::pair<const char*, std::string>> cases {
        { "257 deep", repeated ("<a>", 257) + repeated ("</a>", 257) },
        { "100,000 deep", repeated ("<a>", 100000) + repeated ("</a>", 100000) },
        { "\"/>\" inside a quoted attribute doesn't close", "<r>" + repeated ("<a x=\"/>\">", 300) },
        { "\"</\" inside a quoted attribute doesn't close", "<r>" + repeated ("<a x=\"</a></a>\">", 300) },
        // JUCE's UTF-8 pointer steps over three bytes after 0xF1, close tag included.
        { "a bad UTF-8 lead byte hides a close tag", "<r>" + repeated ("<a>\xf1</a>", 300) + "</r>" },
        // An unknown entity comes back as its name, which the parser then reads as markup.
        { "an unknown entity carrying markup", "<r>&<a><a><a>;</r>" },
        { "an entity whose name runs past the closing quote", "<r><a x=\"&e\">" + repeated ("<a>", 300) + ";\"></a></r>" },
        { "a DOCTYPE, whose entities expand into markup and may name files",
          "<!DOCTYPE r [<!ENTITY e \"<a>&e;</a>\">]><r>&e;</r>" },
        { "a character reference beyond Unicode", "<r>&#1114112;</r>" },
        // JUCE's single-line writer, used when PropertiesFile loads such a value, dereferences a
        // null newline for an element with children that follows text.
        { "text and elements sharing a parent", "<r>t<b><c/></b></r>" },
        { "elements and CDATA sharing a parent", "<r><b/><![CDATA[]]></r>" },
        { "markup inside a tag", "<r <!-- x -->></r>" },
        // JUCE's parser takes these as names and then asserts that they are not valid ones.
        { "an element name that starts with a digit", "<r><1a/></r>" },
        { "an attribute name that starts with '-'", "<r -a=\"1\"/>" },
        { "unterminated", "<r><a></a>" },
        { "an unterminated comment", "<r><!-- </r>" },
        { "not XML", "this is not a settings file <" },
        { "empty", "" },
    };

    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (accepted (text));
    }

    EXPECT_FALSE (quillotron::isPlainXmlWithinLimits ("<r>\0</r>", 8));
}

TEST (XmlDepthGuard, RefusesProcessingInstructionsInsideElementsAtEveryDepth)
{
    // JUCE's parser loops for ever on an instruction inside an element that text follows; the
    // fuzzer found the first of these. Inside an element we refuse every instruction, terminated
    // or not, followed by text or not.
    const std::vector<std::pair<const char*, std::string>> instructions {
        { "the fuzzer's input", "<PROPERTIES><?>TIES><?>LU>;</VRTIAS>" },
        { "followed by text", "<?pi?>text" },
        { "followed by white space and text", "<?pi x?>  \n text" },
        { "after a comment, followed by text", "<!-- c --><?pi?>text" },
        { "after text, followed by text", "text<?pi?>more" },
        { "followed by an element", "<?pi?><b/>" },
        { "followed by a close tag", "<?pi?>" },
        { "an XML declaration", "<?xml version=\"1.0\"?>text" },
        { "unterminated", "<?pi text" },
        { "unterminated, '<?' alone", "<?" },
    };

    for (const auto& [name, instruction] : instructions)
    {
        for (const int depth : { 1, 2, 3, 100, 256 })
        {
            SCOPED_TRACE (std::string (name) + ", at depth " + std::to_string (depth));
            const auto text = repeated ("<a>", depth) + instruction + repeated ("</a>", depth);
            EXPECT_FALSE (accepted (text));
            EXPECT_FALSE (quillotron::canParseXmlFileSafely (text.data(), text.size()));
            EXPECT_FALSE (quillotron::canParseXmlSafely (utf8 (text)));
        }
    }

    const std::string found = "<PROPERTIES><?>TIES><?>LU>;</VRTIAS>";
    EXPECT_FALSE (quillotron::canParseXmlFileSafely (found.data(), found.size()));

    // A file is parsed a first time from its opening 8 KB only, where a cut character would make
    // the parser read past its buffer.
    const auto longOuterTag = "<r a=\"" + repeated ("\xc3\xa9", 5000) + "\"/>";
    EXPECT_TRUE (accepted (longOuterTag));
    EXPECT_FALSE (quillotron::canParseXmlFileSafely (longOuterTag.data(), longOuterTag.size()));
}

TEST (XmlDepthGuard, TextWithoutMarkupIsAlwaysSafeToParse)
{
    EXPECT_TRUE (quillotron::canParseXmlSafely ({}));
    EXPECT_TRUE (quillotron::canParseXmlSafely ("24.UVtN5.fWh.0FdV"));
    EXPECT_TRUE (quillotron::canParseXmlSafely ("&lt;&#60;"));
    EXPECT_FALSE (quillotron::canParseXmlSafely (utf8 (repeated ("<a>", 100000))));
}

TEST (StoredSettingValues, StoredXmlIsParsedOnlyWhenItIsSafeTo)
{
    juce::PropertySet settings;
    settings.setValue ("setup", "<DEVICESETUP deviceType=\"JACK\"/>");
    settings.setValue ("deep", utf8 (repeated ("<a>", 100000) + repeated ("</a>", 100000)));
    settings.setValue ("text", "not xml");

    const auto setup = quillotron::readStoredXml (settings, "setup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (quillotron::readStoredXml (settings, "deep"), nullptr);
    EXPECT_EQ (quillotron::readStoredXml (settings, "text"), nullptr);
    EXPECT_EQ (quillotron::readStoredXml (settings, "missing"), nullptr);
}
