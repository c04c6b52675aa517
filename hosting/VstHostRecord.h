// What our VST 2 host callback records per plug-in instance: the editor size each plug-in last asked for.
#pragma once

#include <cstdint>

namespace quillotron::hosting
{
struct RequestedEditorSize
{
    long long width = 0;
    long long height = 0;
};

/** True when the effect was created through JUCE's VST 2 host in this process and has not been
    replaced by another effect at the same address since. Thread-safe. */
bool isKnownVstEffect (const void* effect) noexcept;

/** The last size-window request of that effect, {0, 0} until it makes one or when the effect is
    unknown. Both of one request: never the width of one with the height of another. Thread-safe. */
RequestedEditorSize getRequestedEditorSize (const void* effect) noexcept;

/** Records a size-window request of a known effect, as our host callback does; any thread. */
void recordSizeRequest (const void* effect, std::int32_t width, std::int32_t height) noexcept;

/** The host-callback opcode with which a VST 2 plug-in asks its host to resize its editor. */
constexpr int sizeWindowOpcode = 15;
} // namespace quillotron::hosting
