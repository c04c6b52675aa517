// Our VST 2 host callback: records each plug-in's editor-size requests and answers the sample rate
// and the block size of the device, then defers to JUCE's callback.
// Built into the JUCE library, because JUCE's VST 2 host refers to it through QuillotronJuceConfig.h.

#include "DeviceFigures.h"
#include "QuillotronJuceConfig.h"
#include "VstHostRecord.h"

#include <array>
#include <atomic>
#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

namespace Vst2
{
#include <pluginterfaces/vst2.x/aeffect.h>
}

namespace quillotron::hosting
{
namespace
{
// A plug-in may ask for a size from its own GUI thread while the message thread reads the
// record, so every field is atomic and nothing here takes a lock. Slots are reused round-robin;
// a process holds far fewer live VST 2 instances than this.
struct Slot
{
    std::atomic<const void*> effect { nullptr };
    // The width in the upper half, the height in the lower: a reader never sees one request's
    // width with another's height.
    std::atomic<std::uint64_t> size { 0 };

    static std::uint64_t pack (std::int32_t width, std::int32_t height) noexcept
    {
        return (static_cast<std::uint64_t> (static_cast<std::uint32_t> (width)) << 32) | static_cast<std::uint32_t> (height);
    }

    RequestedEditorSize unpack() const noexcept
    {
        const auto both = size.load();
        return { static_cast<std::int32_t> (static_cast<std::uint32_t> (both >> 32)), static_cast<std::int32_t> (static_cast<std::uint32_t> (both)) };
    }
};

static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::size_t numSlots = 128;
std::array<Slot, numSlots> slots;
std::atomic<std::size_t> nextSlot { 0 };
std::atomic<JuceHostCallback> juceHostCallback { nullptr };

Slot* findSlot (const void* effect) noexcept
{
    if (effect == nullptr)
        return nullptr;

    for (auto& slot : slots)
        if (slot.effect.load() == effect)
            return &slot;

    return nullptr;
}

std::atomic<double> deviceSampleRate { 0.0 };
std::atomic<int> deviceBlockSize { 0 };
std::atomic<DeviceFiguresSource> deviceFiguresSource { nullptr };

// JUCE answers 44,100 and 512 to a plug-in that asks from inside its entry point, before JUCE has an
// instance to answer for, and some instruments tune their oscillators from that answer alone.
long long answerDeviceFigure (int opcode) noexcept
{
    auto figures = getDeviceFigures();

    if (figures.sampleRate <= 0.0)
        if (auto* source = deviceFiguresSource.exchange (nullptr))
            setDeviceFigures (figures = source());

    if (opcode == getSampleRateOpcode)
        return static_cast<long long> (figures.sampleRate + 0.5);

    return figures.blockSize;
}

long long recordingHostCallback (Vst2::AEffect* effect, int opcode, int index, long long value, void* ptr, float opt)
{
    if (opcode == getSampleRateOpcode || opcode == getBlockSizeOpcode)
        if (const auto answer = answerDeviceFigure (opcode); answer > 0)
            return answer;

    // The height arrives in a pointer-sized integer: its low 32 bits, as the plug-in's int.
    if (opcode == sizeWindowOpcode)
        recordSizeRequest (effect, index, static_cast<std::int32_t> (static_cast<std::uint32_t> (value)));

    if (auto* juce = juceHostCallback.load())
        return juce (effect, opcode, index, value, ptr, opt);

    return 0;
}
} // namespace

void setDeviceFigures (DeviceFigures figures) noexcept
{
    deviceBlockSize.store (figures.blockSize > 0 ? figures.blockSize : 0);
    deviceSampleRate.store (figures.sampleRate > 0.0 ? figures.sampleRate : 0.0);
}

DeviceFigures getDeviceFigures() noexcept
{
    return { deviceSampleRate.load(), deviceBlockSize.load() };
}

void setDeviceFiguresSource (DeviceFiguresSource source) noexcept
{
    deviceFiguresSource.store (source);
}

JuceHostCallback wrapJuceHostCallback (JuceHostCallback juceCallback) noexcept
{
    juceHostCallback.store (juceCallback);
    return &recordingHostCallback;
}

namespace
{
// A plug-in library, once it has made an effect, stays loaded until the process ends: JUCE unloads
// it when its last instance goes (after the scan at start, at every reset), and a library that
// registers types with a toolkit (GLib's type registry outlives it) crashes when it is loaded
// again. RTLD_NOLOAD finds the library already loaded; RTLD_NODELETE makes every later dlclose
// leave it in place. The handle is kept on purpose, for the life of the process.
void keepLibraryLoaded (Vst2::AEffect& effect) noexcept
{
#if defined(__unix__) || defined(__APPLE__)
    Dl_info info {};

    if (effect.dispatcher == nullptr || dladdr (reinterpret_cast<const void*> (effect.dispatcher), &info) == 0 || info.dli_fname == nullptr)
        return;

    [[maybe_unused]] auto* pinned = dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#else
    (void) effect;
#endif
}
} // namespace

void vstEffectCreated (Vst2::AEffect* effect) noexcept
{
    if (effect == nullptr)
        return;

    keepLibraryLoaded (*effect);

    // A new effect may sit where a deleted one used to be: it starts with no request either way.
    auto* slot = findSlot (effect);

    if (slot == nullptr)
    {
        slot = &slots[nextSlot.fetch_add (1) % numSlots];
        slot->effect.store (nullptr);
    }

    slot->size.store (0);
    slot->effect.store (effect);
}

void recordSizeRequest (const void* effect, std::int32_t width, std::int32_t height) noexcept
{
    if (auto* slot = findSlot (effect))
        slot->size.store (Slot::pack (width, height));
}

bool isKnownVstEffect (const void* effect) noexcept
{
    return findSlot (effect) != nullptr;
}

RequestedEditorSize getRequestedEditorSize (const void* effect) noexcept
{
    if (auto* slot = findSlot (effect))
        return slot->unpack();

    return {};
}
} // namespace quillotron::hosting
