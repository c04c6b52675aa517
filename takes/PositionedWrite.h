// Writes at a file's position through the system, with the system's reason when it refuses: a
// take's files are rewritten in place, and a full disk must be told, not buffered away.
// Take writer thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace quillotron::takes
{
inline bool writeAllAt (int fd, std::uint64_t position, const void* bytes, size_t size, juce::String& error)
{
    auto* data = static_cast<const std::uint8_t*> (bytes);

    while (size > 0)
    {
        const auto written = ::pwrite (fd, data, size, (off_t) position);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            error = "cannot write a take: " + juce::String (std::strerror (written < 0 ? errno : ENOSPC));
            return false;
        }

        data += written;
        size -= (size_t) written;
        position += (std::uint64_t) written;
    }

    return true;
}
} // namespace quillotron::takes
