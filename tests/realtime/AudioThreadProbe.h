// Counts what the audio thread does that a real-time thread must not: heap allocations and frees,
// and calls that can block (mutex and rwlock locks, condition and semaphore waits, sleeps, reads
// and writes). Only calls made while a thread has marked itself as inside the audio callback count.
#pragma once

#include <cstddef>

namespace quillotron::realtime
{
enum class Call
{
    malloc,
    calloc,
    realloc,
    alignedAlloc,
    operatorNew,
    free,
    operatorDelete,
    mutexLock,
    rwLock,
    conditionWait,
    semaphoreWait,
    sleep,
    read,
    write,
    numCalls
};

const char* nameOf (Call call) noexcept;

/** Marks the calling thread as inside (or outside) the audio callback. */
void setInsideAudioCallback (bool inside) noexcept;

struct Counts
{
    std::size_t calls[static_cast<int> (Call::numCalls)] {};

    std::size_t operator[] (Call c) const noexcept { return calls[static_cast<int> (c)]; }
    std::size_t allocations() const noexcept;
    std::size_t frees() const noexcept;
    std::size_t blockingCallsOtherThanMutexes() const noexcept;
};

/** The counts since the last reset, and resets them. */
Counts takeCounts() noexcept;

/** Each mutex locked inside the callback since the last reset, with how often (up to 32 mutexes). */
struct LockedMutex
{
    const void* address = nullptr;
    std::size_t count = 0;
};

std::size_t takeLockedMutexes (LockedMutex* destination, std::size_t capacity) noexcept;

/** Where the first few counted calls since the last reset came from, one symbolised stack each. */
const char* describeFirstCalls();
} // namespace quillotron::realtime
