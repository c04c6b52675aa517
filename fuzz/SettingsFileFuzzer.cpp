// The settings file: the bytes are written as the per-user file, opened through SettingsFiles and
// read key by key as the holder and the window read them, then saved and opened again.

#include <SettingsFiles.h>
#include <StandaloneFilterApp.h>
#include <StandaloneFilterWindow.h>
#include <StoredKeys.h>
#include <StoredPluginState.h>
#include <StoredSettingValues.h>

#include <cstdlib>

namespace
{
juce::File& configFolder()
{
    static juce::File folder;
    return folder;
}

juce::PropertiesFile::Options settingsOptions()
{
    auto options = StandaloneFilterApp::getSettingsOptions ("Quillotron");
    options.millisecondsBeforeSaving = -1; // no save timer: nothing dispatches messages here
    return options;
}

juce::StringPairArray readAndSave (const juce::PropertiesFile::Options& options)
{
    quillotron::SettingsFiles files;
    files.setStorageParameters (options);
    files.setLoadAttempts (1, 0); // retries only wait for another instance's save
    auto* settings = files.getUserSettings();

    if (settings == nullptr)
        std::abort();

    if (auto setup = quillotron::readStoredXml (*settings, quillotron::storedKeys::audioSetup))
        (void) setup->getStringAttribute ("audioOutputDeviceName");

    (void) settings->getBoolValue (quillotron::storedKeys::shouldMuteInput, true);
    (void) quillotron::decodeStoredPluginState (settings->getValue (quillotron::storedKeys::filterState));

    const juce::Rectangle<int> area (0, 0, 1920, 1080);
    juce::Displays::Display display;
    display.totalArea = area;
    display.userArea = area.withTrimmedBottom (30);
    display.isMain = true;
    (void) StandaloneFilterWindow::chooseWindowBounds (settings, { 640, 408 }, { display });

    // Saving parses every value as XML once more.
    settings->setNeedsToBeSaved (true);
    files.saveIfNeeded();
    return settings->getAllProperties();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // PropertiesFile is a Timer and a ChangeBroadcaster, which want a message manager. Made
    // complete before it, this static goes first at exit and takes JUCE's singletons with it.
    static const juce::ScopedJuceInitialiser_GUI juceSystems;

    configFolder() = juce::File::createTempFile ("quillotron-fuzz");
    configFolder().createDirectory();
    ::setenv ("XDG_CONFIG_HOME", configFolder().getFullPathName().toRawUTF8(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto options = settingsOptions();
    const auto file = quillotron::SettingsFiles::getUserSettingsFile (options);

    for (const auto& f : configFolder().findChildFiles (juce::File::findFiles, false))
        f.deleteFile();

    if (! file.replaceWithData (data, size))
        std::abort();

    const auto saved = readAndSave (options);

    // What we saved, we can read back whole.
    const auto numFilesBefore = configFolder().getNumberOfChildFiles (juce::File::findFiles);
    const auto reread = readAndSave (options);

    if (configFolder().getNumberOfChildFiles (juce::File::findFiles) != numFilesBefore
        || reread.getAllKeys() != saved.getAllKeys())
        std::abort();

    return 0;
}
