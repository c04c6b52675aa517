// The session manager's messages: any datagram that reaches the client's OSC port, read as liblo
// reads it for the client's handler, then as the client reads the message and the program uses it.

#include <SessionManagerClient.h>

#include <lo/lo.h>

#include <cstdlib>
#include <vector>

namespace
{
using Message = quillotron::SessionManagerClient::Message;

void use (const Message& message)
{
    if (message.kind == Message::Kind::open)
    {
        // As the program takes the session: its settings file, and its name on JACK.
        const juce::File settingsFile (message.session.path + ".settings");
        (void) settingsFile.getParentDirectory();
        (void) message.session.clientId.toRawUTF8();
    }

    (void) (message.managerName + message.text + message.session.displayName).toRawUTF8();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // liblo reads from writable memory; libFuzzer's input must stay as it is.
    std::vector<std::uint8_t> datagram (data, data + size);
    auto* message = lo_message_deserialise (datagram.data(), datagram.size(), nullptr);

    if (message == nullptr)
        return 0;

    // What liblo's server hands a handler registered for any path and any types.
    const auto* path = lo_get_path (datagram.data(), static_cast<ssize_t> (datagram.size()));
    const auto* types = lo_message_get_types (message);
    const auto numArguments = lo_message_get_argc (message);
    auto** argv = lo_message_get_argv (message);

    if (path == nullptr || types == nullptr)
        std::abort();

    std::vector<const char*> argumentBytes;

    for (int i = 0; i < numArguments; ++i)
        argumentBytes.push_back (reinterpret_cast<const char*> (argv[i]));

    use (quillotron::SessionManagerClient::read (path, types, argumentBytes.data(), numArguments));
    lo_message_free (message);
    return 0;
}
