// The test channel: an events file, a command socket and a watch over the desktop's windows, all
// on the message thread.

#include "TestChannel.h"
#include "EditorChildWindow.h"
#include "WindowSystemSync.h"

#if JUCE_LINUX || JUCE_BSD
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quillotron
{
namespace
{
TestChannel* openChannel = nullptr; // set while the one channel of the process exists

// Fast enough that a window's appearance is told within a frame or two; a sync looks at once.
constexpr int windowWatchIntervalMs = 20;
// lookAtWindows counts these from the moment it first saw the menu, which is after the menu was
// made, so takes-release can come late but not early. The subtraction is unsigned and survives the
// counter's wrap: first seen at 4294967200 and now 200 gives 296, which is past 250.
constexpr juce::uint32 menuIgnoresReleaseMs = 250;

juce::String kindOf (juce::Component& window)
{
    if (dynamic_cast<juce::AlertWindow*> (&window) != nullptr)
        return "box";

    // A DialogWindow is a DocumentWindow too, so this test must come before the next one, or
    // dialogs would be told as "main" and screenBoundsOf could take one for the main window.
    if (dynamic_cast<juce::DialogWindow*> (&window) != nullptr)
        return "dialog";

    if (dynamic_cast<juce::DocumentWindow*> (&window) != nullptr)
        return "main";

    if (dynamic_cast<EditorChildWindow*> (&window) != nullptr)
        return "editor";

    // JUCE's popup menus name their window so.
    if (window.getName() == "menu")
        return "menu";

    return "other";
}

// Where a window lies on the screen. JUCE gives an embedded window's place within its parent
// window; the editor's window is kept exactly over the main window's content.
juce::Rectangle<int> screenBoundsOf (juce::Component& window)
{
    if (dynamic_cast<EditorChildWindow*> (&window) == nullptr)
        return window.getScreenBounds();

    auto& desktop = juce::Desktop::getInstance();

    // The first main window that has content decides. While the content is being replaced there
    // may be none, and the window's own bounds are given instead.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* main = dynamic_cast<juce::DocumentWindow*> (desktop.getComponent (i)); main != nullptr && kindOf (*main) == "main")
            if (auto* content = main->getContentComponent())
                return content->getScreenBounds();

    return window.getScreenBounds();
}

// Hidden and empty children are left out here, once, so that the rectangles in "items" and the
// number from highlightedEntryOf count the same entries. The pointers are borrowed from the menu
// and are good only for immediate use.
std::vector<juce::Component*> menuItemsOf (juce::Component& menu)
{
    std::vector<juce::Component*> items;

    for (auto* child : menu.getChildren())
        if (child->isVisible() && ! child->getBounds().isEmpty())
            items.push_back (child);

    return items;
}

// The entry a menu highlights, counted from 1 as menuItemsOf lists them; 0 for none. JUCE gives a
// highlighted entry the accessibility focus, the one sign of it outside the menu's own code.
int highlightedEntryOf (juce::Component& menu)
{
    const auto items = menuItemsOf (menu);

    // hasFocus (false) leaves out focus held by a child of the entry. Separators count: in the
    // Options menu, "Reset to default state" comes after one entry and a separator, so it is entry
    // 3, although its menu id is 4.
    for (size_t i = 0; i < items.size(); ++i)
        if (auto* handler = items[i]->getAccessibilityHandler(); handler != nullptr && handler->hasFocus (false))
            return static_cast<int> (i) + 1;

    return 0;
}

// Where a script's gesture must go: the title bar's buttons of a main window, the entries of a menu
// (top to bottom, separators among them).
juce::String describeTargets (juce::Component& window)
{
    // Each target brings its own leading space, so the result can be appended to the "shown" line
    // as it is, and is empty for a window without targets.
    juce::String targets;

    if (auto* main = dynamic_cast<juce::DocumentWindow*> (&window))
    {
        if (auto* close = main->getCloseButton())
            targets << " " << TestChannel::field ("close", close->getScreenBounds());

        // The button is found by name among the window's direct children. It must stay a child of
        // the window itself; inside the content it would not be found.
        for (auto* child : main->getChildren())
            if (child->getName() == "Options")
                targets << " " << TestChannel::field ("options", child->getScreenBounds());
    }

    if (window.getName() == "menu")
    {
        juce::StringArray items;

        // An empty key gives "=10,20,100,22", and substring (1) drops the equals sign. Two entries
        // become items=10,20,100,22;10,42,100,8.
        for (auto* child : menuItemsOf (window))
            items.add (TestChannel::field ("", child->getScreenBounds()).substring (1));

        targets << " " << TestChannel::field ("items", items.joinIntoString (";"));
    }

    return targets;
}

// Falls back from name to component ID to a fixed word, so an event's component field has a value
// even for no component at all.
juce::String describe (const juce::Component* component)
{
    if (component == nullptr)
        return "none";

    if (component->getName().isNotEmpty())
        return component->getName();

    if (component->getComponentID().isNotEmpty())
        return component->getComponentID();

    return "unnamed";
}
} // namespace

//==============================================================================
std::unique_ptr<TestChannel> TestChannel::openIfAsked()
{
#if JUCE_LINUX || JUCE_BSD
    JUCE_ASSERT_MESSAGE_THREAD

    const auto path = juce::SystemStats::getEnvironmentVariable ("QUILLOTRON_TEST_CHANNEL", {});

    // The constructor sets openChannel and the destructor clears it, so a second call while a
    // channel lives gets null and leaves the first one's socket file alone.
    if (path.isEmpty() || openChannel != nullptr)
        return nullptr;

    const juce::File folder (path);
    const auto socketFile = folder.getChildFile ("socket");
    const auto eventsPath = folder.getChildFile ("events").getFullPathName();

    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    // The comparison is >= because the terminating zero needs a byte too: with a sun_path of 108
    // bytes, a path of 107 fits and one of 108 is refused. Cut short, the path would name another
    // file.
    if (socketFile.getFullPathName().getNumBytesAsUTF8() >= sizeof (address.sun_path))
    {
        std::fprintf (stderr, "Quillotron: the test channel's path is too long: %s\n", path.toRawUTF8());
        return nullptr;
    }

    // bind fails when the name already exists, as it does after a run that ended without the
    // destructor, so the old socket file is removed first. There being none is no error.
    socketFile.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    ::unlink (address.sun_path);

    const auto listening = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Events are appended, so what an earlier run wrote to the same folder stays in front of ours.
    const auto events = ::open (eventsPath.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    // The tests run in order: bind and listen are tried only once both descriptors are valid. A
    // failure can leave either one open, so each is checked and closed on its own below.
    if (listening < 0 || events < 0
        || ::bind (listening, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listening, 8) != 0)
    {
        std::fprintf (stderr, "Quillotron: could not open the test channel in %s: %s\n", path.toRawUTF8(), std::strerror (errno));

        if (listening >= 0)
            ::close (listening);

        if (events >= 0)
            ::close (events);

        return nullptr;
    }

    // From here the channel owns both descriptors, and its destructor closes them.
    return std::unique_ptr<TestChannel> (new TestChannel (folder, listening, events));
#else
    return nullptr;
#endif
}

TestChannel::TestChannel (const juce::File& f, int listening, int events)
    : folder (f), listeningSocket (listening), eventsFile (events)
{
    openChannel = this;
    setOpenChannel (this);

#if JUCE_LINUX || JUCE_BSD
    // The callback holds this, so the destructor has to unregister it before the channel goes.
    juce::LinuxEventLoop::registerFdCallback (listeningSocket, [this] (int) { acceptConnection(); });
#endif

    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    startTimer (windowWatchIntervalMs);

    addCommand ("sync", [this] (const juce::String&) {
        lookAtWindows();
        syncWithWindowSystem();
        return "synced " + juce::String (eventNumber);
    });
}

TestChannel::~TestChannel()
{
    // The timer and the listeners stop before the events file is closed, since each of them leads
    // to write.
    stopTimer();
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);

#if JUCE_LINUX || JUCE_BSD
    // closeConnection would erase from the map this loop is walking, so its steps are done here
    // without the erase. Each descriptor is unregistered before it is closed, or the loop could go
    // on polling a number that the system has given to another file.
    for (const auto& connection : connections)
    {
        juce::LinuxEventLoop::unregisterFdCallback (connection.first);
        ::close (connection.first);
    }

    juce::LinuxEventLoop::unregisterFdCallback (listeningSocket);
    ::close (listeningSocket);
    ::close (eventsFile);
    // Not File::deleteFile: JUCE tests S_IFDIR as a mask, which a socket's mode also holds.
    ::unlink (folder.getChildFile ("socket").getFullPathName().toRawUTF8());
#endif

    setOpenChannel (nullptr);
    openChannel = nullptr;
}

//==============================================================================
juce::String TestChannel::field (const juce::String& key, juce::Rectangle<int> bounds)
{
    // Position, then size, not the right and bottom edges: "close" at 10,20 and 30 by 40 large
    // gives close=10,20,30,40.
    return key + "=" + juce::String (bounds.getX()) + "," + juce::String (bounds.getY()) + "," + juce::String (bounds.getWidth()) + ","
           + juce::String (bounds.getHeight());
}

void TestChannel::write (const juce::String& event)
{
#if JUCE_LINUX || JUCE_BSD
    // One write a line: a reader never sees half an event.
    const auto line = juce::String (++eventNumber) + " " + event + "\n";
    [[maybe_unused]] const auto written = ::write (eventsFile, line.toRawUTF8(), line.getNumBytesAsUTF8());
#else
    juce::ignoreUnused (event);
#endif
}

// A name registered again replaces the earlier command. It must hold no space, as answer takes
// only the text before the first one as the name.
void TestChannel::addCommand (const juce::String& name, Command command)
{
    commands[name] = std::move (command);
}

//==============================================================================
void TestChannel::acceptConnection()
{
#if JUCE_LINUX || JUCE_BSD
    // On Linux an accepted socket does not inherit the listening one's non-blocking mode, so it is
    // asked for again; a blocking read would hold up the message thread.
    const auto fd = ::accept4 (listeningSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);

    if (fd < 0)
        return;

    // The system reuses descriptor numbers, so the text gathered for this one must start empty.
    connections[fd] = {};
    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int readable) { readFrom (readable); });
#endif
}

void TestChannel::readFrom (int fd)
{
#if JUCE_LINUX || JUCE_BSD
    char buffer[512];
    const auto got = ::read (fd, buffer, sizeof (buffer));

    // Nothing to read yet, or a signal came in between: the connection stays, and the loop calls
    // again when there is more.
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;

    // Zero means the client closed its end. A command still without its newline is dropped
    // unanswered.
    if (got <= 0)
    {
        closeConnection (fd);
        return;
    }

    // A command may arrive in pieces and is gathered here until its newline comes. The reference
    // points into the map, so it must not be used after closeConnection has erased the entry.
    auto& pending = connections[fd];
    pending += juce::String::fromUTF8 (buffer, static_cast<int> (got));

    // One command a connection: answered, then closed, so a client reads to the end.
    if (const auto newline = pending.indexOfChar ('\n'); newline >= 0)
    {
        const auto reply = answer (pending.substring (0, newline).trim()) + "\n";
        [[maybe_unused]] const auto written = ::write (fd, reply.toRawUTF8(), reply.getNumBytesAsUTF8());
        closeConnection (fd);
    }
#else
    juce::ignoreUnused (fd);
#endif
}

void TestChannel::closeConnection (int fd)
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE's loop may still be iterating its callbacks; unregistering from inside one is safe.
    juce::LinuxEventLoop::unregisterFdCallback (fd);
    ::close (fd);
#endif
    connections.erase (fd);
}

juce::String TestChannel::answer (const juce::String& line)
{
    // "name 10 20" gives the name "name" and the argument "10 20"; a line without a space is all
    // name, with an empty argument.
    const auto name = line.upToFirstOccurrenceOf (" ", false, false);
    const auto argument = line.fromFirstOccurrenceOf (" ", false, false);
    const auto command = commands.find (name);

    if (command == commands.end())
        return "error unknown command: " + name;

    return command->second (argument);
}

//==============================================================================
TestChannel::Window* TestChannel::find (juce::Component& window)
{
    // A window that has been deleted reads as null here and matches nothing. The pointer returned
    // is good only until an entry is added to or removed from the list.
    for (auto& known : windows)
        if (known.component.getComponent() == &window)
            return &known;

    return nullptr;
}

int TestChannel::idOf (juce::Component& window)
{
    auto* known = find (window);
    return known != nullptr ? known->id : 0;
}

// Compares the desktop with the list of windows already told and writes an event for each
// difference. Windows that went are handled first, so when one replaces another between two looks,
// "hidden" comes before "shown".
void TestChannel::lookAtWindows()
{
    auto& desktop = juce::Desktop::getInstance();

    // Windows that went.
    for (auto it = windows.begin(); it != windows.end();)
    {
        auto* component = it->component.getComponent();
        auto* peer = component != nullptr ? component->getPeer() : nullptr;

        if (peer == nullptr || ! component->isVisible() || ! isShownByWindowSystem (*peer))
        {
            // The component may already be deleted, so only the stored id is used.
            write ("hidden " + field ("id", juce::String (it->id)));
            it = windows.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* component = desktop.getComponent (i);
        auto* peer = component != nullptr ? component->getPeer() : nullptr;

        if (peer == nullptr || ! component->isVisible())
            continue;

        const auto bounds = screenBoundsOf (*component);
        const auto active = peer->isFocused();

        if (auto* known = find (*component))
        {
            const auto id = juce::String (known->id);
            // Other kinds stay at 0 and so get no highlight events. For a menu, going from entry 1
            // to entry 3 writes entry=3, and leaving the entries writes entry=0.
            const auto highlighted = kindOf (*component) == "menu" ? highlightedEntryOf (*component) : 0;

            if (known->bounds != bounds)
                write ("moved " + field ("id", id) + " " + field ("bounds", bounds));

            if (known->active != active)
                write ("active " + field ("id", id) + " " + field ("active", juce::String (active ? 1 : 0)));

            if (known->highlighted != highlighted)
                write ("highlight " + field ("id", id) + " " + field ("entry", juce::String (highlighted)));

            // Stored only after the comparisons; without this, the same change would be written
            // again at each look.
            known->bounds = bounds;
            known->active = active;
            known->highlighted = highlighted;

            // JUCE's menu ignores a button's release in the first 250 ms after its window was
            // made, which was before we saw it shown.
            if (kindOf (*component) == "menu" && ! known->takesRelease
                && juce::Time::getMillisecondCounter() - known->shownAtMs > menuIgnoresReleaseMs)
            {
                known->takesRelease = true;
                write ("takes-release " + field ("id", id));
            }

            continue;
        }

        // JUCE may count a window as visible before the window system shows it. It is not added
        // yet, so the next look tries it again.
        if (! isShownByWindowSystem (*peer))
            continue;

        const auto id = nextWindowId++;
        // The highlight starts at 0 even if the menu opened with an entry highlighted; the next
        // look then tells it as a change.
        windows.push_back ({ id, component, bounds, active, 0, juce::Time::getMillisecondCounter(), false });
        // The targets are told only here. A later "moved" gives the window's new bounds alone, so
        // a reader must shift them itself.
        write ("shown " + field ("id", juce::String (id)) + " " + field ("kind", kindOf (*component)) + " "
               + field ("title", component->getName()) + " " + field ("bounds", bounds) + " "
               + field ("active", juce::String (active ? 1 : 0)) + " "
               + field ("xid", juce::String (static_cast<juce::int64> (reinterpret_cast<juce::pointer_sized_int> (peer->getNativeHandle()))))
               + describeTargets (*component));
    }
}

void TestChannel::timerCallback()
{
    lookAtWindows();
}

void TestChannel::globalFocusChanged (juce::Component* focused)
{
    auto* top = focused != nullptr ? focused->getTopLevelComponent() : nullptr;
    // When no component has the focus, this writes component=none and window=0. A window that no
    // look has told as shown yet gives 0 as well.
    write ("focus " + field ("component", describe (focused)) + " " + field ("window", juce::String (top != nullptr ? idOf (*top) : 0)));
}

void TestChannel::mouseDown (const juce::MouseEvent& e)
{
    auto* top = e.eventComponent->getTopLevelComponent();
    // Point's toString puts a space after the comma; without it "12, 34" becomes at=12,34, in the
    // same form as bounds.
    write ("mouse-down " + field ("component", describe (e.eventComponent)) + " " + field ("window", juce::String (idOf (*top))) + " "
           + field ("at", e.getScreenPosition().toString().removeCharacters (" ")));
}

void TestChannel::mouseUp (const juce::MouseEvent& e)
{
    // JUCE sends the release to the component that took the press, so after a drag the component
    // and window are those of the press, while the position is where the button came up.
    auto* top = e.eventComponent->getTopLevelComponent();
    write ("mouse-up " + field ("component", describe (e.eventComponent)) + " " + field ("window", juce::String (idOf (*top))) + " "
           + field ("at", e.getScreenPosition().toString().removeCharacters (" ")));
}

//==============================================================================
void TestChannel::watchParameters (juce::AudioProcessor& processor)
{
    // JUCE adds a listener only once, so content rebuilt around the same processor does not double
    // its events.
    if (openChannel != nullptr)
        processor.addListener (openChannel);
}

void TestChannel::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    // JUCE calls this on the thread that set the parameter, which need not be the message thread,
    // so the window list and the event counter must not be touched directly here. Four decimals
    // are written: a half is 0.5000.
    send ("parameter", [&] { return field ("index", juce::String (index)) + " " + field ("value", juce::String (value, 4)); });
}

void TestChannel::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    send ("gesture-begin", [&] { return field ("index", juce::String (index)); });
}

void TestChannel::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    send ("gesture-end", [&] { return field ("index", juce::String (index)); });
}
} // namespace quillotron
