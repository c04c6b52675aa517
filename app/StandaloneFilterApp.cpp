// Start-up, shutdown and the quit request of the application. Message thread only.

#include "StandaloneFilterApp.h"
#include "InstanceIdentity.h"
#include "PluginEditor.h"
#include "QuitSignals.h"
#include "SessionManagerClient.h"
#include "StartGuard.h"
#include "StoredKeys.h"
#include "WarningBoxes.h"
#include "WindowPlacementHints.h"
#include "PluginProcessor.h"
#include "XErrorHandlers.h"

#include <iostream>

#include <unistd.h>

StandaloneFilterApp::StandaloneFilterApp()
{
    // The instrument's editor restyles the main window only for this wrapper type.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST;

    // Each running instance keeps a settings file of its own; under a session manager, the session's.
    appProperties.setStorageParameters (getSettingsOptions (quillotron::currentInstance().settingsName));

    // The session's file holds what the session last saved: it is written when the manager asks.
    if (quillotron::currentInstance().sessionFile != juce::File())
    {
        appProperties.setUserFile (quillotron::currentInstance().sessionFile);
        appProperties.writeOnlyOnRequest();
    }

    appProperties.onUserFileWritten = [this] { userFileWritten(); };
}

void StandaloneFilterApp::userFileWritten()
{
    if (testChannel != nullptr)
        quillotron::TestChannel::send ("settings-written", [this] { return quillotron::TestChannel::field ("generation", juce::String (++settingsWrites)); });
}

bool StandaloneFilterApp::isInSession() { return quillotron::currentInstance().sessionFile != juce::File(); }

void StandaloneFilterApp::storeState (StandalonePluginHolder::SoundAsking asking)
{
    mainWindow->pluginHolder->savePluginState (asking);
    mainWindow->storeSettings();

    if (isInSession())
        appProperties.getUserSettings()->setValue (quillotron::storedKeys::windowVisible, mainWindow->isVisible());
}

bool StandaloneFilterApp::windowShownAtStart()
{
    // A session's client appears when the musician asks for it: hidden unless the session saved it
    // shown, and so always at the first open after it was added.
    if (! isInSession())
        return true;

    const auto* settings = appProperties.getUserSettings();
    return settings != nullptr && appProperties.getUserFile().existsAsFile() && settings->getBoolValue (quillotron::storedKeys::windowVisible, false);
}

bool StandaloneFilterApp::saveForSession()
{
    if (mainWindow == nullptr)
        return false;

    storeState();

    // A file that has gone (its folder moved away, say) is written again whole, even with nothing
    // changed since the last save; a failed write leaves the changes to be written at the next.
    if (! appProperties.getUserFile().existsAsFile())
        appProperties.getUserSettings()->setNeedsToBeSaved (true);

    return appProperties.saveNow() && appProperties.getUserFile().existsAsFile();
}

bool StandaloneFilterApp::joinSession (quillotron::SessionManagerClient& session, bool soundSetAside)
{
    // A new session's file is written at once, so that it holds what the session opened with; an
    // existing one is left as the session saved it, and what was read from it counts as saved,
    // unless a sound that crashed the instrument was set aside: the session has not saved that.
    if (appProperties.getUserFile().existsAsFile())
    {
        storeState();

        if (! soundSetAside)
            appProperties.markSaved();
    }
    else if (! saveForSession())
    {
        // A session we could never save is refused as a held file is: running on, we would play
        // under the session's name while every save lost the musician's work, and the manager
        // would count on us. Ended, the client shows as failed, and starts again once its folder
        // can be written.
        const auto problem = "The session's settings file could not be written: " + appProperties.getUserFile().getFullPathName();
        session.replyToOpen (false, problem);
        std::cerr << "quillotron: the session cannot be opened: " << problem << "\n";
        return false;
    }

    const auto showWindow = [this, &session] (bool show) {
        if (mainWindow != nullptr)
        {
            mainWindow->setVisible (show);

            // Shown, the instrument's editor opens its window again.
            if (show)
                quillotron::restoreJuceXErrorHandlers();
        }

        session.setGuiShown (show);
    };

    session.onSave = [this] { return saveForSession(); };
    session.onShowGui = showWindow;

    // The manager's optional GUI: a close hides the window, and the session's unsaved work stays
    // for its save.
    mainWindow->onClose = [showWindow] {
        juce::Logger::writeToLog ("The window was closed: hidden, as the session manager's hide does");
        showWindow (false);
    };

    session.replyToOpen (true, "Opened");
    session.setDirty (appProperties.hasUnsavedChanges());
    session.setGuiShown (mainWindow->isVisible());
    return true;
}

StandaloneFilterApp::~StandaloneFilterApp() = default;

juce::PropertiesFile::Options StandaloneFilterApp::getSettingsOptions (const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = {};
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

StandaloneFilterWindow* StandaloneFilterApp::createWindow()
{
    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    const juce::Array<PluginInOuts> channels { PluginInOuts { 0, 2 } };

    return new StandaloneFilterWindow (getApplicationName(), background, appProperties.getUserSettings(), channels);
}

void StandaloneFilterApp::initialise (const juce::String&)
{
    openTestChannel();

    quillotron::routeQuitSignalsToMessageThread ([this] {
        quillotron::TestChannel::send ("quit-begun how=signal");
        systemRequestedQuit();
    });
    quillotron::rememberJuceXErrorHandlers();

    // Loading the instrument, restoring its sound and opening its editor run the plug-in's code; a
    // start that died there must not die the same way at every start after it.
    StartGuard startGuard (appProperties.getUserFile(), quillotron::currentInstance().sideFiles);
    const auto lastStartDied = startGuard.begin();
    const auto keptSound = lastStartDied ? setAsideStoredSound (startGuard) : juce::File();

    mainWindow.reset (createWindow());
    quillotron::hintWindowPlacement (*mainWindow);
    mainWindow->setVisible (windowShownAtStart());

    // Showing the window may have opened the plug-in's editor window.
    quillotron::restoreJuceXErrorHandlers();
    startGuard.end();

    autosaveTimer.startTimer (autosaveIntervalMs);

    if (auto* session = quillotron::sessionManager(); session != nullptr && ! joinSession (*session, keptSound != juce::File()))
    {
        autosaveTimer.stopTimer();
        setApplicationReturnValue (1);
        quit();
        return;
    }

    quillotron::TestChannel::send ("ready", [this] { return describeState(); });

    if (const auto& problem = mainWindow->pluginHolder->getAudioDeviceProblemAtStart(); problem.isNotEmpty())
        tellNoAudioDevice (problem);

    if (keptSound != juce::File())
        quillotron::showWarningBox (getApplicationName(),
                                    "Quillotron stopped during its last start, while the instrument was restoring your last sound. "
                                    "This time the instrument starts with its default sound.\n\n"
                                    "Your settings with that sound are kept in:\n"
                                        + keptSound.getFullPathName());
}

void StandaloneFilterApp::tellNoAudioDevice (const juce::String& problem)
{
    std::cerr << "quillotron: no audio device could be opened (" << problem.toStdString()
              << "): nothing can be heard. Choose a device in Options > Audio/MIDI Settings.\n";

    // A box that leaves the message thread running: the window, its menu and the settings work.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle (getApplicationName())
                                      .withMessage ("No audio device could be opened, so the instrument cannot be heard.\n\n" + problem
                                                    + "\n\nChoose a device in Options > Audio/MIDI Settings.")
                                      .withButton ("OK")
                                      .withAssociatedComponent (mainWindow.get()),
                                  nullptr);
}

void StandaloneFilterApp::openTestChannel()
{
    testChannel = quillotron::TestChannel::openIfAsked();

    if (testChannel == nullptr)
        return;

    testChannel->addCommand ("state", [this] (const juce::String&) { return describeState(); });

    // Arranges a case for a script that tests what happens with the dialog open, not the way there.
    testChannel->addCommand ("open-settings", [this] (const juce::String&) -> juce::String {
        if (mainWindow == nullptr)
            return "error no window";

        mainWindow->pluginHolder->showAudioSettingsDialog();
        return "ok";
    });

    testChannel->addCommand ("close-settings", [this] (const juce::String&) -> juce::String {
        if (mainWindow == nullptr)
            return "error no window";

        mainWindow->pluginHolder->closeAudioSettingsDialog();
        return "ok";
    });

    // Changes the sound the way an automation lane would, for scripts about what follows a change.
    testChannel->addCommand ("set-parameter", [this] (const juce::String& argument) -> juce::String {
        auto* wrapper = mainWindow != nullptr ? dynamic_cast<WrapperProcessor*> (mainWindow->pluginHolder->processor.get()) : nullptr;
        auto* instrument = wrapper != nullptr ? wrapper->hostedPlugin.get() : nullptr;
        const auto index = argument.upToFirstOccurrenceOf (" ", false, false).getIntValue();

        if (instrument == nullptr || index < 0 || index >= instrument->getParameters().size())
            return "error no such parameter";

        instrument->getParameters()[index]->setValueNotifyingHost (argument.fromFirstOccurrenceOf (" ", false, false).getFloatValue());
        return "ok";
    });

    // Hands one short MIDI message ("midi 90 45 64", hex bytes) to the MIDI inputs' receiver, stamped
    // as ALSA's inputs stamp theirs: a keyboard for machines with no MIDI port to send from (no ALSA
    // sequencer, no JACK).
    testChannel->addCommand ("midi", [this] (const juce::String& argument) -> juce::String {
        if (mainWindow == nullptr)
            return "error no window";

        juce::MemoryBlock bytes;
        bytes.loadFromHexString (argument);
        const auto* data = static_cast<const juce::uint8*> (bytes.getData());

        if (bytes.getSize() < 1 || bytes.getSize() > 3 || data[0] < 0x80 || data[0] == 0xf0
            || static_cast<int> (bytes.getSize()) != juce::MidiMessage::getMessageLengthFromFirstByte (data[0]))
            return "error not one short MIDI message";

        const juce::MidiMessage message (data, static_cast<int> (bytes.getSize()), juce::Time::getMillisecondCounterHiRes() * 0.001);
        mainWindow->pluginHolder->getMidiInputCallback().handleIncomingMidiMessage (nullptr, message);
        return "ok";
    });

    // Answers a box as its OK button does, for scripts about what follows the box, not the box.
    testChannel->addCommand ("dismiss-box", [] (const juce::String&) -> juce::String {
        auto& modalManager = *juce::ModalComponentManager::getInstance();

        for (int i = 0; i < modalManager.getNumModalComponents(); ++i)
        {
            if (auto* box = dynamic_cast<juce::AlertWindow*> (modalManager.getModalComponent (i)))
            {
                box->exitModalState (1);
                return "ok";
            }
        }

        return "error no box";
    });

    quillotron::TestChannel::send ("started", [] { return quillotron::TestChannel::field ("pid", juce::String (static_cast<int> (::getpid()))); });
}

juce::String StandaloneFilterApp::describeState() const
{
    using quillotron::TestChannel;

    juce::String state = TestChannel::field ("instance", quillotron::currentInstance().settingsName) + " "
                         + TestChannel::field ("settings-writes", juce::String (settingsWrites));

    if (mainWindow == nullptr)
        return state + " window=none";

    auto& holder = *mainWindow->pluginHolder;
    auto* device = holder.deviceManager.getCurrentAudioDevice();

    state << " " << TestChannel::field ("instrument", holder.processor != nullptr ? holder.processor->getName() : juce::String ("none"));
    state << " " << TestChannel::field ("device-type", holder.deviceManager.getCurrentAudioDeviceType());
    state << " " << TestChannel::field ("device", device != nullptr ? device->getName() : juce::String ("none"));
    state << " " << TestChannel::field ("device-open", juce::String (device != nullptr && device->isOpen() ? 1 : 0));
    state << " " << TestChannel::field ("window", mainWindow->getScreenBounds());
    return state;
}

juce::File StandaloneFilterApp::setAsideStoredSound (StartGuard& startGuard)
{
    auto* settings = appProperties.getUserSettings();

    if (settings == nullptr || ! settings->containsKey (quillotron::storedKeys::filterState))
        return {};

    const auto copy = startGuard.keepCopyOfSettings();

    // Without a copy the sound stays: losing it would be worse than another try.
    if (copy == juce::File())
        return {};

    settings->removeValue (quillotron::storedKeys::filterState);
    appProperties.saveIfNeeded();
    return copy;
}

void StandaloneFilterApp::autosave()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (mainWindow == nullptr)
        return;

    // Each value marks the file as changed only when it differs from the one stored, so nothing is
    // written while nothing changes; JUCE writes through a temporary file and a rename. The sound
    // is asked for only when it may have changed.
    // A musician working in the instrument's editor may change its sound at any moment.
    if (auto* wrapper = dynamic_cast<WrapperProcessor*> (mainWindow->pluginHolder->processor.get()))
        if (auto* editor = dynamic_cast<MyPluginAudioProcessorEditor*> (wrapper->getActiveEditor()); editor != nullptr && editor->isPointerOverInstrumentEditor())
            wrapper->markSoundMayHaveChanged();

    storeState (StandalonePluginHolder::SoundAsking::whenItMayHaveChanged);
    appProperties.saveIfNeeded();

    if (testChannel != nullptr)
        quillotron::TestChannel::send ("autosave", [this] { return quillotron::TestChannel::field ("n", juce::String (++autosavesRun)); });

    // Under a session nothing was written: the session learns of the changes it has not saved.
    if (auto* session = quillotron::sessionManager(); session != nullptr && appProperties.hasUnsavedChanges())
        session->setDirty (true);
}

void StandaloneFilterApp::shutdown()
{
    quillotron::TestChannel::send ("shutdown");

    autosaveTimer.stopTimer();
    quillotron::stopRoutingQuitSignals();

    if (auto* session = quillotron::sessionManager())
    {
        session->onSave = nullptr;
        session->onShowGui = nullptr;
    }

    quillotron::startQuitDeadline();

    // Closing the devices and the instrument can hang (a frozen audio server) or crash (a plug-in
    // that fails while it closes): what the closing stores reaches the disk before it begins, and
    // again after it.
    if (mainWindow != nullptr)
    {
        mainWindow->storeSettings();
        appProperties.saveIfNeeded();
    }

    mainWindow = nullptr;
    appProperties.saveIfNeeded();
    testChannel = nullptr;
}

void StandaloneFilterApp::systemRequestedQuit()
{
    quillotron::startQuitDeadline();

    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    auto& modalManager = *juce::ModalComponentManager::getInstance();
    const auto numModal = modalManager.getNumModalComponents();

    if (numModal > 0)
    {
        // Oldest first; the boxes close asynchronously, so we look again shortly.
        for (int i = numModal; --i >= 0;)
            if (auto* modal = modalManager.getModalComponent (i))
                modal->exitModalState (0);

        juce::Timer::callAfterDelay (100, [] {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
        return;
    }

    quit();
}
