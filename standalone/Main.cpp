// The program's entry: the command line first, then JUCE's application start with our application
// object. Main thread.

#include "CommandLine.h"
#include "CrashStack.h"
#include "InstanceIdentity.h"
#include "SettingsFiles.h"
#include "StandaloneFilterApp.h"

#if JUCE_LINUX
#include "JackAudioDeviceType.h"
#endif

#include <csignal>
#include <iostream>

namespace
{
juce::JUCEApplicationBase* createApplication() { return new StandaloneFilterApp(); }

/** Drops JUCE's log lines ("Attempting to load VST: ...") unless the musician asked for them. */
class QuietLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};
} // namespace

int main (int argc, char* argv[])
{
    const auto choice = quillotron::readCommandLine ({ argv + 1, argv + argc }, std::cout, std::cerr);

    if (choice.exitStatus.has_value())
        return *choice.exitStatus;

    quillotron::printStackOnCrash();

    // The instance's settings file is held from here to the process's end, before anything reads it.
    const auto settingsFileFor = [] (const juce::String& settingsName) {
        return quillotron::SettingsFiles::getUserSettingsFile (StandaloneFilterApp::getSettingsOptions (settingsName));
    };
    const auto musiciansName = juce::String::fromUTF8 (choice.instanceName.c_str());
    auto instance = quillotron::takeInstance ("Quillotron", musiciansName, settingsFileFor);

    if (! instance.has_value())
    {
        std::cerr << (musiciansName.isNotEmpty() ? "quillotron: an instance named '" + choice.instanceName + "' is already running\n"
                                                 : std::string ("quillotron: too many instances are already running\n"));
        return 1;
    }

    quillotron::setCurrentInstance (std::move (*instance));

    // Never deleted: JUCE may log until the very end of the process.
    if (! choice.verbose)
        juce::Logger::setCurrentLogger (new QuietLogger());

#if JUCE_LINUX
    // A write to the socket of a JACK server that has died must fail with EPIPE and let the device
    // report the loss, not end the program silently by SIGPIPE.
    std::signal (SIGPIPE, SIG_IGN);

    // The JACK server's round trips overlap JUCE's start-up; the device takes this connection.
    quillotron::JackAudioDeviceType::setClientName (quillotron::currentInstance().clientName);
    quillotron::JackClient::startConnectingEarly (quillotron::currentInstance().clientName.toRawUTF8());
#endif

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
