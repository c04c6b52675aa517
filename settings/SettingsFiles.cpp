// Opening, locating and saving the settings files.

#include "SettingsFiles.h"
#include "XmlDepthGuard.h"

#include <cstdlib>

namespace quillotron
{
namespace
{
juce::String settingsFileName (const juce::PropertiesFile::Options& options)
{
    return options.applicationName + options.filenameSuffix;
}
} // namespace

juce::File SettingsFiles::getUserSettingsFile (const juce::PropertiesFile::Options& options)
{
#if JUCE_LINUX || JUCE_BSD
    juce::File configHome;

    if (auto* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        configHome = juce::File (juce::String::fromUTF8 (xdg));
    else
        configHome = juce::File ("~/.config");

    return configHome.getChildFile (options.folderName).getChildFile (settingsFileName (options));
#else
    auto userOptions = options;
    userOptions.commonToAllUsers = false;
    return userOptions.getDefaultFile();
#endif
}

juce::File SettingsFiles::getCommonSettingsFile (const juce::PropertiesFile::Options& options)
{
#if JUCE_LINUX || JUCE_BSD
    return juce::File ("/etc/xdg").getChildFile (options.folderName).getChildFile (settingsFileName (options));
#else
    auto commonOptions = options;
    commonOptions.commonToAllUsers = true;
    return commonOptions.getDefaultFile();
#endif
}

juce::File SettingsFiles::getUnreadableCopyFile (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile (settingsFile.getFileName() + ".unreadable");
}

void SettingsFiles::setStorageParameters (const juce::PropertiesFile::Options& newOptions)
{
    options = newOptions;
    userProps = nullptr;
    commonProps = nullptr;
}

void SettingsFiles::setUserFile (const juce::File& file)
{
    userFileChosen = file;
    userProps = nullptr;
    commonProps = nullptr;
}

juce::File SettingsFiles::getUserFile() const { return userFileChosen != juce::File() ? userFileChosen : getUserSettingsFile (options); }

juce::PropertiesFile* SettingsFiles::getUserSettings()
{
    if (userProps == nullptr)
        openFiles();

    return userProps.get();
}

bool SettingsFiles::isLoadableSettingsFile (const juce::File& file)
{
    if (file.getSize() > maxSettingsFileBytes)
        return false;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // One byte more than allowed tells a file that is too large, whatever its size said before.
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, static_cast<juce::pointer_sized_int> (maxSettingsFileBytes + 1));

    return static_cast<juce::int64> (bytes.getSize()) <= maxSettingsFileBytes
           && canParseXmlFileSafely (bytes.getData(), bytes.getSize());
}

void SettingsFiles::setLoadAttempts (int attempts, int delayMs) noexcept
{
    loadAttempts = juce::jmax (1, attempts);
    loadRetryDelayMs = juce::jmax (0, delayMs);
}

std::unique_ptr<juce::PropertiesFile> SettingsFiles::openUserFile (const juce::File& file, const juce::PropertiesFile::Options& openOptions) const
{
    for (int attempt = 1;; ++attempt)
    {
        // A file that isn't there can't be damaged; JUCE starts empty and writes it on the next save.
        if (! file.exists())
            return std::make_unique<juce::PropertiesFile> (file, openOptions);

        if (isLoadableSettingsFile (file))
        {
            auto props = std::make_unique<juce::PropertiesFile> (file, openOptions);

            if (props->isValidFile())
            {
                keepOnlySafeValues (*props, file);
                return props;
            }
        }

        // Another instance saving at this moment can leave us a partial read; try again before
        // deciding that the file itself is bad.
        if (attempt >= loadAttempts)
            break;

        juce::Thread::sleep (loadRetryDelayMs);
    }

    // Unreadable: keep it under another name so that JUCE never parses it and our next save can't
    // destroy it, then start from defaults. An empty file holds nothing worth keeping.
    if (file.getSize() > 0 && ! file.moveFileTo (chooseUnreadableCopyFile (file)))
    {
        // Without a copy, nothing may be written over it: this session's settings stay in memory.
        auto inMemory = openOptions;
        inMemory.doNotSave = true;
        return std::make_unique<juce::PropertiesFile> (juce::File(), inMemory);
    }

    // The path is free now, or holds an empty file; either loads as no settings at all.
    return std::make_unique<juce::PropertiesFile> (file, openOptions);
}

void SettingsFiles::keepOnlySafeValues (juce::PropertiesFile& props, const juce::File& file)
{
    // JUCE parses every value as XML again when it saves, and writes what parses as elements inside
    // PROPERTIES and VALUE. A value holding markup nested too deep (escaped, so the file itself is
    // shallow) would overflow that parse or make a file we refuse next time; it goes, after the
    // file is kept as it was.
    constexpr auto levelsAroundValues = 2;
    juce::StringArray unsafeKeys;
    const auto& all = props.getAllProperties();

    for (int i = 0; i < all.size(); ++i)
        if (! canParseXmlSafely (all.getAllValues()[i], maxXmlNestingDepth - levelsAroundValues))
            unsafeKeys.add (all.getAllKeys()[i]);

    if (unsafeKeys.isEmpty())
        return;

    file.copyFileTo (chooseUnreadableCopyFile (file));

    for (const auto& key : unsafeKeys)
        props.removeValue (key);
}

juce::File SettingsFiles::chooseUnreadableCopyFile (const juce::File& settingsFile)
{
    // An earlier copy stays: it may be the only one of a setup the musician wants back.
    const auto copy = getUnreadableCopyFile (settingsFile);
    return copy.exists() ? copy.getNonexistentSibling (true) : copy;
}

void SettingsFiles::openFiles()
{
    const auto userFile = getUserFile();
    userFile.getParentDirectory().createDirectory();

    userProps = openUserFile (userFile, options);

    // The machine-wide file is only read, and only if it is as safe to load as ours.
    auto commonOptions = options;
    commonOptions.commonToAllUsers = true;
    const auto commonFile = getCommonSettingsFile (options);
    const auto loadCommon = ! commonFile.exists() || isLoadableSettingsFile (commonFile);
    commonProps = std::make_unique<juce::PropertiesFile> (loadCommon ? commonFile : juce::File(), commonOptions);

    userProps->setFallbackPropertySet (commonProps.get());
}

SettingsFiles::~SettingsFiles()
{
    // JUCE's file saves what it holds as it goes.
    if (writtenOnlyOnRequest && userProps != nullptr)
        userProps->setNeedsToBeSaved (false);
}

void SettingsFiles::writeOnlyOnRequest()
{
    jassert (userProps == nullptr);
    writtenOnlyOnRequest = true;
    // JUCE's own delayed save, which a change starts, never runs.
    options.millisecondsBeforeSaving = -1;
}

bool SettingsFiles::hasUnsavedChanges() { return getUserSettings()->needsToBeSaved(); }

void SettingsFiles::markSaved() { getUserSettings()->setNeedsToBeSaved (false); }

bool SettingsFiles::saveIfNeeded()
{
    if (writtenOnlyOnRequest)
        return true;

    return saveNow();
}

bool SettingsFiles::saveNow()
{
    if (userProps == nullptr)
        return true;

    const auto pending = userProps->needsToBeSaved();

    if (! userProps->saveIfNeeded())
        return false;

    if (pending && onUserFileWritten != nullptr)
        onUserFileWritten();

    return commonProps == nullptr || commonProps->saveIfNeeded();
}
} // namespace quillotron
