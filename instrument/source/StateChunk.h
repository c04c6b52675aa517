// The state chunk the host stores for the instrument: its fixed layout, its writer and its reader.
#pragma once

#include "Programs.h"

#include <cstddef>
#include <cstdint>

namespace quill
{

// Everything the host needs to restore the instrument exactly.
struct PluginState
{
    int program = 0;
    char programName[kProgramNameSize] = {};
    float values[kNumParams] = {};
};

// Fixed layout, little-endian:
//   magic "Qltn" | version | total size | program | parameter count
//   | parameter float bits... | program name (24 bytes) | FNV-1a checksum of all before it
enum : std::uint32_t
{
    kStateMagic = 0x516c746e, // 'Qltn'
    kStateVersion = 1
};

constexpr std::size_t kStateChunkSize = 4 * 5 + 4 * kNumParams + kProgramNameSize + 4;

// Returns the number of bytes written, or 0 if dest is too small.
std::size_t writeStateChunk (const PluginState& state, std::uint8_t* dest, std::size_t destSize) noexcept;

// Validates everything before touching `out`; returns false and leaves `out` alone on any fault.
bool readStateChunk (const void* data, std::size_t size, PluginState& out) noexcept;

} // namespace quill
