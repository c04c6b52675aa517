// What JACK's callbacks reach our device through: JACK is handed this, never the device, and the
// device is taken out of it before it goes.
#pragma once

#include <atomic>
#include <thread>

namespace quillotron
{
class JackAudioDevice;

/** One for each JACK client, owned by it: JACK may call what it was handed until the client is
    closed, and once the server has gone nothing can unset it. The device is borrowed: it is set
    while the device is open, and cleared before the device closes for good. */
class JackCallbackTarget final
{
public:
    /** A callback's look at the device, on any of JACK's threads, the process thread among them:
        two atomic counts and a load, no lock, no allocation. The device it found stays until it
        ends. */
    class Visit final
    {
    public:
        /** The argument JACK passes the callback: a target, or null. */
        explicit Visit (void* target) noexcept
            : to (static_cast<JackCallbackTarget*> (target))
        {
            if (to == nullptr)
                return;

            // Counted before the device is read, so that clear() sees every visit that found it.
            to->visits.fetch_add (1);
            device = to->device.load();
        }

        ~Visit()
        {
            if (to != nullptr)
                to->visits.fetch_sub (1);
        }

        explicit operator bool() const noexcept { return device != nullptr; }
        JackAudioDevice* operator->() const noexcept { return device; }
        JackAudioDevice& operator*() const noexcept { return *device; }

    private:
        JackCallbackTarget* const to;
        JackAudioDevice* device = nullptr;

        Visit (const Visit&) = delete;
        Visit& operator= (const Visit&) = delete;
    };

    //==============================================================================
    // Message thread.
    void set (JackAudioDevice& newDevice) noexcept { device.store (&newDevice); }

    /** Takes the device out, if it is the one set, and waits for the visits under way. Once this
        returns, no callback is in the device, and none will reach it. */
    void clear (JackAudioDevice& leaving) noexcept
    {
        auto* expected = &leaving;
        device.compare_exchange_strong (expected, nullptr);

        while (visits.load() != 0)
            std::this_thread::yield();
    }

private:
    std::atomic<JackAudioDevice*> device { nullptr };
    std::atomic<int> visits { 0 };

    static_assert (std::atomic<JackAudioDevice*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
};
} // namespace quillotron
