// Loading of the installed plug-in, with the boxes that say why it failed.

#include "PluginLoading.h"
#include "InstalledPlugin.h"
#include "WarningBoxes.h"

#include <cstdio>

namespace quillotron
{
namespace
{
constexpr const char* boxTitle = "Quillotron";

constexpr const char* missingInstallationMessage =
    "Critical error!\nYour installation is damaged!\nAn important file is missing.\n\n"
    "Solution: You must run the installer to fix it.\nDo not delete or move files after you installed the plugin!";

constexpr const char* creationFailureMessage = "Critical error!\nThe Wrapper instance could not be created!";

// Rate and block size go to the instance at creation only; nothing in this function reads the
// audio device.
constexpr double creationSampleRate = 44100.0;
constexpr int creationBlockSize = 512;
} // namespace

juce::String getInstalledPluginPath()
{
    return findInstrument (InstrumentSearch::forThisProcess()).getFullPathName();
}

std::unique_ptr<juce::AudioPluginInstance> loadInstalledPlugin (const juce::String& path)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // An open for reading, not a regular-file test: a macOS bundle is a directory and passes.
    if (auto* file = std::fopen (path.toRawUTF8(), "rb"))
        std::fclose (file);
    else
        MessBox (boxTitle, missingInstallationMessage);

    // Owns the descriptions the scans find. The first one is passed on by reference below, so this
    // array has to outlive the creation call.
    juce::OwnedArray<juce::PluginDescription> foundTypes;
    juce::KnownPluginList pluginList;
    juce::AudioPluginFormatManager formatManager;
    // The order of registration is the order of the scans, so the VST 2 type comes first when both
    // formats recognise the path.
    formatManager.addFormat (new juce::VSTPluginFormat());
    formatManager.addFormat (new juce::VST3PluginFormat());

    // The scan also runs after the missing-file box. A path that does not exist yields no type, so
    // the creation box follows the first one.
    for (auto* format : formatManager.getFormats())
        pluginList.scanAndAddFile (path, true, foundTypes, *format);

    std::unique_ptr<juce::AudioPluginInstance> instance;

    if (! foundTypes.isEmpty())
    {
        juce::String ignoredError;
        instance = formatManager.createPluginInstance (*foundTypes.getFirst(), creationSampleRate, creationBlockSize, ignoredError);
    }

    // Null covers both an empty scan and a failed creation. Both show the same text, because
    // ignoredError is dropped.
    if (instance == nullptr)
        MessBox (boxTitle, creationFailureMessage);

    return instance;
}
} // namespace quillotron
