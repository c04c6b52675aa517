// The test channel: off without its variable; with it, events in order and one answer a command.

#include "MessageLoop.h"
#include <TestChannel.h>

#include <gtest/gtest.h>

#if JUCE_LINUX || JUCE_BSD
#include <cstdlib>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// What a script does: connect, send one line, read the answer to the end.
std::string ask (const juce::File& socketFile, const std::string& line)
{
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array, so its size is passed as the limit; the copy stops there and
    // still ends in a null, which marks the end of the path.
    socketFile.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));

    std::string answer;

    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0
        && ::write (fd, line.data(), line.size()) == static_cast<ssize_t> (line.size()))
    {
        char buffer[256];

        // read returns 0 once the other end closes, so this loop relies on the channel closing the
        // connection after its answer. A second answer would be appended too and spoil the
        // comparison.
        for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) > 0;)
            answer.append (buffer, static_cast<size_t> (got));
    }

    ::close (fd);
    return answer;
}

// Asks from another thread while this one runs the message loop, as the application's does.
std::string askWhileRunning (const juce::File& socketFile, const std::string& line)
{
    auto answer = std::async (std::launch::async, ask, socketFile, line);
    // The zero-second wait only polls the future, so this thread keeps serving the message loop
    // while the client sits in read.
    quillotron::test::runMessageLoopUntil ([&] { return answer.wait_for (std::chrono::seconds (0)) == std::future_status::ready; });
    return answer.get();
}

// Points the variable at a fresh temporary folder for one test and undoes both on destruction.
// Members are initialised before the constructor's body, so the folder is made by the time its
// path is exported.
struct ChannelFolder
{
    ChannelFolder() { ::setenv ("QUILLOTRON_TEST_CHANNEL", folder.getFullPathName().toRawUTF8(), 1); }
    ~ChannelFolder()
    {
        ::unsetenv ("QUILLOTRON_TEST_CHANNEL");
        folder.deleteRecursively();
    }

    juce::File folder = juce::File::createTempFile ("channel");
    // createTempFile only picks an unused name, so the folder still has to be made. This must stay
    // below folder, because members are initialised in declaration order.
    bool created = folder.createDirectory().wasOk();
};
} // namespace

TEST (TestChannel, IsOffWithoutItsVariableAndSendingThenDoesNothing)
{
    ::unsetenv ("QUILLOTRON_TEST_CHANNEL");
    EXPECT_EQ (quillotron::TestChannel::openIfAsked(), nullptr);

    auto made = false;
    quillotron::TestChannel::send ("ready", [&] {
        made = true;
        return juce::String();
    });
    EXPECT_FALSE (made) << "an event's details were made with no channel open";
}

TEST (TestChannel, WritesEventsInOrderAndAnswersEachCommandOnce)
{
    // Declared before the channel that uses it, so on leaving the test, even by a failed
    // assertion, the channel is destroyed first and its folder deleted afterwards.
    ChannelFolder channel;
    ASSERT_TRUE (channel.created);
    auto opened = quillotron::TestChannel::openIfAsked();
    ASSERT_NE (opened, nullptr);

    opened->addCommand ("echo", [] (const juce::String& argument) { return "echo " + argument; });
    quillotron::TestChannel::send ("first", [] { return quillotron::TestChannel::field ("title", "with spaces"); });
    quillotron::TestChannel::send ("second", [] { return quillotron::TestChannel::field ("bounds", juce::Rectangle<int> (1, 2, 3, 4)); });

    const auto socketFile = channel.folder.getChildFile ("socket");

    struct Case
    {
        std::string line, answer;
    };

    // sync is not registered above, so the channel answers it itself, and the 2 matches the two
    // events sent so far. For "echo a b" the handler gets "a b" as its argument, and the channel
    // adds the newline.
    for (const auto& c : { Case { "sync\n", "synced 2\n" },
                           Case { "echo a b\n", "echo a b\n" },
                           Case { "nonsense\n", "error unknown command: nonsense\n" },
                           // A command that arrives in pieces is answered once it is whole.
                           Case { "echo x", "" } })
    {
        SCOPED_TRACE (c.line);

        if (c.answer.empty())
        {
            // The line never ends: the client sees no answer, and closing it is harmless.
            auto partial = std::async (std::launch::async, [&] {
                const auto fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                socketFile.getFullPathName().copyToUTF8 (address.sun_path, sizeof (address.sun_path));
                const auto ok = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0
                                && ::write (fd, c.line.data(), c.line.size()) == static_cast<ssize_t> (c.line.size());
                ::close (fd);
                return ok;
            });
            quillotron::test::runMessageLoopUntil ([&] { return partial.wait_for (std::chrono::seconds (0)) == std::future_status::ready; });
            EXPECT_TRUE (partial.get());
            continue;
        }

        EXPECT_EQ (askWhileRunning (socketFile, c.line), c.answer);
    }

    // Still answering after a client that left without finishing its line.
    EXPECT_EQ (askWhileRunning (socketFile, "echo after\n"), "echo after\n");

    EXPECT_EQ (channel.folder.getChildFile ("events").loadFileAsString(),
               "1 first title=\"with spaces\"\n2 second bounds=1,2,3,4\n");

    // Destroys the channel while its folder still stands, so a missing socket file is the
    // channel's doing and not the folder's deletion.
    opened = nullptr;
    EXPECT_FALSE (socketFile.exists()) << "the socket outlived the channel";
}
#endif
