// What the application tells an end-to-end test it has done, and the commands such a test may
// give it. Off unless QUILLOTRON_TEST_CHANNEL names a folder. Message thread only.
#pragma once

#include "TestEvents.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

namespace quillotron
{
/** A test drives the real application from outside and must never guess when something has
    happened. With QUILLOTRON_TEST_CHANNEL set to a folder, the application appends one line to
    <folder>/events after each thing it has done, "<number> <event> key=value ...", and answers one
    line to each command line sent to the Unix socket <folder>/socket. Everything runs on the
    message thread, watched by JUCE's event loop; nothing here touches the audio thread, and nothing
    runs at all while no channel is open.

    Events about windows come from a watch over the desktop's windows: "shown" once the X server
    shows a window (the window is viewable, so a click there reaches it), "moved", "active" and
    "hidden"; "focus", "mouse-down" and "mouse-up" for what JUCE received. The other events are
    sent where they happen, through send(). The command "sync" is answered once every event before
    it has been written and every request to the X server made before it has reached the server. */
class TestChannel final : public TestEvents,
                          private juce::Timer,
                          private juce::FocusChangeListener,
                          private juce::MouseListener,
                          private juce::AudioProcessorListener
{
public:
    /** The channel the environment asks for, or null. The folder must exist. */
    static std::unique_ptr<TestChannel> openIfAsked();
    ~TestChannel() override;

    /** One "key=value" field of an event: a text as TestEvents gives it, or a window's bounds. */
    using TestEvents::field;
    static juce::String field (const juce::String& key, juce::Rectangle<int> bounds);

    /** A command's answer: a line without its newline. */
    using Command = std::function<juce::String (const juce::String& argument)>;
    void addCommand (const juce::String& name, Command command);

    /** Tells of the processor's parameter changes and gestures; call again for each new processor.
        The processor must outlive the channel or be deleted without removing us (JUCE's listener
        lists go with their processor). */
    static void watchParameters (juce::AudioProcessor& processor);

private:
    TestChannel (const juce::File& folder, int listeningSocket, int eventsFile);

    void write (const juce::String& event) override;
    void acceptConnection();
    void readFrom (int fd);
    juce::String answer (const juce::String& line);
    void closeConnection (int fd);
    void lookAtWindows();
    struct Window;
    Window* find (juce::Component& window);
    int idOf (juce::Component& window);

    void timerCallback() override;
    void globalFocusChanged (juce::Component* focusedComponent) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    struct Window
    {
        int id;
        juce::Component::SafePointer<juce::Component> component;
        juce::Rectangle<int> bounds;
        bool active;
        int highlighted;        // a menu's entry, from 1; 0 for none
        juce::uint32 shownAtMs; // a menu's, by juce::Time::getMillisecondCounter
        bool takesRelease;      // a menu's: past the time in which it ignores a button's release
    };

    const juce::File folder;
    const int listeningSocket, eventsFile;
    std::map<int, juce::String> connections; // each one's unanswered input, by descriptor
    std::map<juce::String, Command> commands;
    std::vector<Window> windows;
    int nextWindowId = 1;
    juce::int64 eventNumber = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestChannel)
};
} // namespace quillotron
