// Settings files as a musician's disk may hold them: missing, cut short, not ours, absurdly deep,
// large, or with values of the wrong kind. The application starts with defaults for what it can't
// read, keeps what it can, and never loses an unreadable file without keeping a copy.

#include "AppInTemporaryFolder.h"
#include "MessageLoop.h"

#include <StandaloneFilterApp.h>
#include <StoredSettingValues.h>
#include <XmlDepthGuard.h>

#include <gtest/gtest.h>

using namespace quillotron::test;

namespace
{
juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

juce::String settingsDocument (const juce::String& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

juce::String value (const char* name, const juce::String& text)
{
    return "  <VALUE name=\"" + juce::String (name) + "\" val=\"" + text + "\"/>\n";
}

const juce::String savedPosition = value ("windowX", "100") + value ("windowY", "120");

struct FileCase
{
    const char* name;
    std::optional<juce::MemoryBlock> content; // nothing: no file at all
    bool keepsACopy;                          // the file is unreadable and kept aside as it was
    bool positionRestored;                    // windowX 100, windowY 120 came through
    bool inputMuted;
};

juce::MemoryBlock bytesOf (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

std::vector<FileCase> uglySettingsFiles()
{
    const auto good = settingsDocument (savedPosition + value ("shouldMuteInput", "0"));
    const auto missingDevice = "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"Scripted\" "
                               "audioOutputDeviceName=\"No Such Device\" audioDeviceRate=\"48000.0\"/>\n  </VALUE>\n";

    juce::MemoryBlock fiftyMegabytes;
    {
        juce::MemoryOutputStream out (fiftyMegabytes, false);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
            << savedPosition << "  <VALUE name=\"filterState\" val=\"";
        out.writeRepeatedByte ('A', 50 * 1024 * 1024);
        out << "\"/>\n</PROPERTIES>\n";
    }

    const juce::MemoryBlock compressedBinary ("CPRP\x1f\x8b\x08\x00\x00\x00\x00\x00", 12);

    return {
        { "missing", std::nullopt, false, false, true },
        { "empty", juce::MemoryBlock(), false, false, true },
        { "readable: everything restored", bytesOf (good), false, true, false },
        { "truncated", bytesOf (good.substring (0, good.length() / 2)), true, false, true },
        { "not XML", bytesOf ("this is not a settings file <"), true, false, true },
        { "JUCE's compressed binary form, which expands without bound", compressedBinary, true, false, true },
        { "elements nested 100,000 deep",
          bytesOf (settingsDocument (savedPosition + "  <VALUE name=\"audioSetup\">" + repeated ("<a>", 100000)
                                     + repeated ("</a>", 100000) + "</VALUE>\n")),
          true, false, true },
        // As large as a sampler's sound makes a file, and well-formed: read, and only the value that
        // is no sound dropped.
        { "50 MB large", fiftyMegabytes, false, true, true },
        // Found by the fuzzer: JUCE's single-line writer crashed loading this value.
        { "a value with text before an element that has children",
          bytesOf (settingsDocument (savedPosition + "  <VALUE name=\"audioSetup\"><a>t<b><c/></b></a></VALUE>\n")),
          true, false, true },
        // Found by the fuzzer: JUCE's parser looped for ever on these, and the start never ended.
        { "the fuzzer's 36 bytes: an instruction, then text, inside an element",
          bytesOf ("<PROPERTIES><?>TIES><?>LU>;</VRTIAS>"), true, false, true },
        { "an instruction followed by text inside a value",
          bytesOf (settingsDocument (savedPosition + "  <VALUE name=\"audioSetup\"><DEVICESETUP><?pi?>text</DEVICESETUP></VALUE>\n")),
          true, false, true },
        { "an unterminated instruction deep inside a value",
          bytesOf (settingsDocument (savedPosition + "  <VALUE name=\"audioSetup\">" + repeated ("<a>", 50) + "<?pi text"
                                     + repeated ("</a>", 50) + "</VALUE>\n")),
          true, false, true },
        { "audioSetup holding an instruction followed by text: only that value goes",
          bytesOf (settingsDocument (savedPosition + value ("audioSetup", "&lt;DEVICESETUP&gt;&lt;?pi?&gt;text&lt;/DEVICESETUP&gt;"))),
          true, true, true },
        { "a value holding markup nested 100,000 deep: only that value goes",
          bytesOf (settingsDocument (savedPosition + value ("audioSetup", repeated ("&lt;a&gt;", 100000)))),
          true, true, true },
        // Read as JUCE reads them: "maybe" counts as 0, so the input is not muted; -100 is a
        // position never saved.
        { "values of the wrong kind",
          bytesOf (settingsDocument (value ("windowX", "abc") + value ("windowY", "-100") + value ("shouldMuteInput", "maybe")
                                     + value ("filterState", "-5.abc") + value ("audioSetup", "not xml"))),
          false, false, false },
        { "audioSetup naming a device that does not exist",
          bytesOf (settingsDocument (savedPosition + missingDevice + value ("shouldMuteInput", "0"))), false, true, false },
    };
}

juce::Array<juce::File> copiesBeside (const juce::File& settingsFile)
{
    return settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.unreadable");
}
} // namespace

TEST (SettingsFaults, TheApplicationStartsWithDefaultsForWhatItCannotReadAndKeepsTheRest)
{
    for (const auto& c : uglySettingsFiles())
    {
        SCOPED_TRACE (c.name);
        AppInTemporaryFolder test ({}, c.content.has_value() ? &*c.content : nullptr);
        const auto file = AppInTemporaryFolder::settingsFile();

        // Running: the instrument loaded and playing on the device (the default one if the saved
        // one is gone).
        ASSERT_NE (test.holder().processor, nullptr);
        auto* device = test.holder().deviceManager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getName(), "Scripted Device");
        EXPECT_TRUE (device->isPlaying());
        EXPECT_EQ (static_cast<bool> (test.holder().muteInputValue.getValue()), c.inputMuted);

        const auto& window = *test.app->mainWindow;
        const auto centred = StandaloneFilterWindow::chooseWindowBounds (nullptr, { window.getWidth(), window.getHeight() },
                                                                         juce::Desktop::getInstance().getDisplays().displays);
        EXPECT_EQ (window.getPosition(), c.positionRestored ? juce::Point<int> (100, 120) : centred.getPosition());

        // The unreadable file is kept exactly as it was, and only then replaced.
        const auto copies = copiesBeside (file);
        EXPECT_EQ (copies.size(), c.keepsACopy ? 1 : 0);

        if (c.keepsACopy && copies.size() == 1)
        {
            juce::MemoryBlock kept;
            ASSERT_TRUE (copies[0].loadFileAsData (kept));
            EXPECT_TRUE (kept == *c.content);
        }

        test.quit();

        const auto saved = juce::XmlDocument::parse (file);
        ASSERT_NE (saved, nullptr);
        EXPECT_TRUE (saved->hasTagName ("PROPERTIES"));

        for (auto* key : { "audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY" })
            EXPECT_NE (saved->getChildByAttribute ("name", key), nullptr) << key;

        EXPECT_EQ (copiesBeside (file).size(), copies.size());
    }
}

TEST (SettingsFaults, AnEarlierCopyOfAnUnreadableFileIsNeverOverwritten)
{
    juce::TemporaryFile folder;
    ::setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    const auto file = AppInTemporaryFolder::settingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    for (auto* content : { "unreadable one", "unreadable two" })
    {
        ASSERT_TRUE (file.replaceWithText (content));
        quillotron::SettingsFiles files;
        files.setStorageParameters (StandaloneFilterApp::getSettingsOptions ("Quillotron"));
        files.getUserSettings()->setValue ("windowX", 5);
        EXPECT_TRUE (files.saveIfNeeded());
    }

    juce::StringArray kept;
    for (const auto& copy : copiesBeside (file))
        kept.add (copy.loadFileAsString());

    kept.sort (false);
    EXPECT_EQ (kept, juce::StringArray ({ "unreadable one", "unreadable two" }));
    EXPECT_TRUE (file.loadFileAsString().contains ("windowX"));

    folder.getFile().deleteRecursively();
    ::unsetenv ("XDG_CONFIG_HOME");
}

TEST (SettingsFaults, TwoInstancesSavingAtOnceNeverReadEmptySettingsNorLoseTheFile)
{
    juce::TemporaryFile folder;
    ::setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    const auto file = AppInTemporaryFolder::settingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (settingsDocument (value ("marker", "kept") + savedPosition)));

    // Each round of each process opens the file while the other may be saving it, then saves.
    const juce::String rounds ("300");
    juce::ChildProcess first, second;
    ASSERT_TRUE (first.start (juce::StringArray { QUILLOTRON_SETTINGS_WRITER, "first", rounds }, 0));
    ASSERT_TRUE (second.start (juce::StringArray { QUILLOTRON_SETTINGS_WRITER, "second", rounds }, 0));
    ASSERT_TRUE (first.waitForProcessToFinish (120000));
    ASSERT_TRUE (second.waitForProcessToFinish (120000));

    // Exit codes count the reads that found the settings gone.
    EXPECT_EQ (first.getExitCode(), 0u);
    EXPECT_EQ (second.getExitCode(), 0u);

    const auto saved = juce::XmlDocument::parse (file);
    ASSERT_NE (saved, nullptr);
    juce::PropertiesFile reread (file, StandaloneFilterApp::getSettingsOptions ("Quillotron"));
    EXPECT_TRUE (reread.isValidFile());
    EXPECT_EQ (reread.getValue ("marker"), "kept");
    EXPECT_EQ (reread.getValue ("windowX"), "100");
    // The last save wins: each instance's own key holds what it wrote in one of its rounds.
    for (auto* instance : { "first", "second" })
        EXPECT_TRUE (reread.getValue (instance).isNotEmpty() && reread.getValue (instance).containsOnly ("x")) << instance;
    EXPECT_TRUE (copiesBeside (file).isEmpty());

    folder.getFile().deleteRecursively();
    ::unsetenv ("XDG_CONFIG_HOME");
}
