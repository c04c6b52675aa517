// A second instance for the tests of two processes sharing one settings file: opens the settings
// as the application does, checks that nothing was lost, changes a value and saves, over and over.
// Arguments: a name for its own key, the number of rounds. Exit code: the number of rounds whose
// read found the settings gone (0 when all is well).

#include <SettingsFiles.h>
#include <StandaloneFilterApp.h>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 100;

    const juce::String name (argv[1]);
    const auto rounds = juce::String (argv[2]).getIntValue();
    juce::ScopedJuceInitialiser_GUI juceSystems;

    int lostReads = 0;

    for (int round = 1; round <= rounds; ++round)
    {
        quillotron::SettingsFiles files;
        files.setStorageParameters (StandaloneFilterApp::getSettingsOptions ("Quillotron"));
        auto* settings = files.getUserSettings();

        if (settings->getValue ("marker") != "kept")
            ++lostReads;

        // The file grows and shrinks from save to save: JUCE's FileInputStream takes its length from
        // the path, not from what it opened, so a read that races a save of a shorter file stops
        // short.
        settings->setValue (name, juce::String::repeatedString ("x", 1 + (round * 37) % 500));
        files.saveIfNeeded();
    }

    return juce::jmin (lostReads, 99);
}
