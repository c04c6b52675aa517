// Replaces the allocator entry points and the blocking pthread and libc calls for this test
// program (and the plug-in it loads), forwarding each to glibc and counting the calls made inside
// the audio callback. Nothing here may allocate or lock while counting.

#include "AudioThreadProbe.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// glibc's own names for its allocator. The replacements below must call these: calling malloc or
// free by its plain name from here would come straight back into the replacement.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace quillotron::realtime
{
namespace
{
// Per thread, so a message or worker thread that allocates while the audio thread is in its
// callback leaves the counts alone.
thread_local bool insideCallback = false;
thread_local bool recording = false; // stops counting inside the probe's own stack capture

std::atomic<std::size_t> counters[static_cast<int> (Call::numCalls)] {};

// Fixed tables, because the code that fills them runs inside the allocator and may not allocate. A
// slot in mutexAddresses is free while it holds null, and mutexCounts at the same index belongs to
// it.
constexpr std::size_t maxMutexes = 32;
std::atomic<const void*> mutexAddresses[maxMutexes] {};
std::atomic<std::size_t> mutexCounts[maxMutexes] {};

// These arrays are filled from the front: the first numStacks entries are valid. Six frames
// include the innermost ones, which can be the probe's own, so fewer than six may belong to the
// caller.
constexpr int maxStacks = 32, maxFrames = 6;
void* stacks[maxStacks][maxFrames] {};
int stackDepths[maxStacks] {};
std::atomic<int> numStacks { 0 };

// Called by every replacement before it forwards, so a call is counted even if it then waits or
// fails. Outside the callback it returns at once.
void count (Call call) noexcept
{
    if (! insideCallback || recording)
        return;

    counters[static_cast<int> (call)].fetch_add (1, std::memory_order_relaxed);

    // Mutex locks by the framework are expected; their stacks would crowd out the real faults.
    if (call == Call::mutexLock)
        return;

    const auto slot = numStacks.load (std::memory_order_relaxed);

    // Counting goes on when the stacks are full: with 40 counted mallocs the counter reads 40, but
    // only slots 0 to 31 hold a stack.
    if (slot < maxStacks)
    {
        // If backtrace reaches a replaced function, that call enters count again on this thread.
        // The flag makes it return early; otherwise it would take another stack from within the
        // first and recurse.
        recording = true;
        stackDepths[slot] = backtrace (stacks[slot], maxFrames);
        numStacks.store (slot + 1, std::memory_order_relaxed);
        recording = false;
    }
}

// Finds the mutex's slot by a linear search. Slots fill from the front and are emptied only by
// takeLockedMutexes, so reaching a null slot means the mutex has no entry yet. When all 32 slots
// belong to others, the lock is left out of this table but still appears in the mutexLock counter.
void noteMutex (const void* mutex) noexcept
{
    if (! insideCallback || recording)
        return;

    for (std::size_t i = 0; i < maxMutexes; ++i)
    {
        auto* existing = mutexAddresses[i].load (std::memory_order_relaxed);

        if (existing == nullptr)
        {
            // Another thread may claim the slot between the load and this exchange. On failure
            // existing receives the address now stored there: if it is this same mutex the slot is
            // shared, otherwise the search moves on.
            if (! mutexAddresses[i].compare_exchange_strong (existing, mutex) && existing != mutex)
                continue;
        }
        else if (existing != mutex)
        {
            continue;
        }

        mutexCounts[i].fetch_add (1, std::memory_order_relaxed);
        return;
    }
}

// Looks up the definition that follows this one in the dynamic linker's search order, which is the
// real function behind a replacement.
template<typename Function>
Function next (const char* name) noexcept
{
    void* address = dlsym (RTLD_NEXT, name);
    Function f;
    // Copies the bits because standard C++ does not guarantee a cast from an object pointer to a
    // function pointer.
    std::memcpy (&f, &address, sizeof (f));
    return f;
}

// backtrace() loads libgcc on first use, which allocates: do it once before anything counts.
struct WarmBacktrace
{
    WarmBacktrace()
    {
        void* frames[2];
        backtrace (frames, 2);
    }
} warmBacktrace;
}

// The names stand in the order of the enumerators in Call, so a new kind of call needs its name at
// the same position. numCalls itself has none and must not be passed.
const char* nameOf (Call call) noexcept
{
    static const char* const names[] = { "malloc", "calloc", "realloc", "aligned alloc", "operator new", "free",
                                         "operator delete", "mutex lock", "rwlock lock", "condition wait",
                                         "semaphore wait", "sleep", "read", "write" };
    return names[static_cast<int> (call)];
}

void setInsideAudioCallback (bool inside) noexcept { insideCallback = inside; }

std::size_t Counts::allocations() const noexcept
{
    return (*this)[Call::malloc] + (*this)[Call::calloc] + (*this)[Call::realloc] + (*this)[Call::alignedAlloc] + (*this)[Call::operatorNew];
}

std::size_t Counts::frees() const noexcept { return (*this)[Call::free] + (*this)[Call::operatorDelete]; }

std::size_t Counts::blockingCallsOtherThanMutexes() const noexcept
{
    return (*this)[Call::rwLock] + (*this)[Call::conditionWait] + (*this)[Call::semaphoreWait]
           + (*this)[Call::sleep] + (*this)[Call::read] + (*this)[Call::write];
}

// Each counter is read and zeroed in one atomic step, so an increment lands either in this result
// or in the next, though the counters are not taken as one snapshot. The stacks and the mutex
// table are not reset here; describeFirstCalls and takeLockedMutexes clear those.
Counts takeCounts() noexcept
{
    Counts result;

    for (int i = 0; i < static_cast<int> (Call::numCalls); ++i)
        result.calls[i] = counters[i].exchange (0);

    return result;
}

std::size_t takeLockedMutexes (LockedMutex* destination, std::size_t capacity) noexcept
{
    std::size_t found = 0;

    // Visits every slot even when destination is full, so the whole table is cleared. Entries
    // beyond capacity are dropped: with 5 mutexes and a capacity of 3, two are lost.
    for (std::size_t i = 0; i < maxMutexes; ++i)
    {
        auto* address = mutexAddresses[i].exchange (nullptr);
        const auto lockCount = mutexCounts[i].exchange (0);

        if (address != nullptr && found < capacity)
            destination[found++] = { address, lockCount };
    }

    return found;
}

// Builds strings and so allocates: call it outside the callback. The returned pointer refers to
// the static text and holds only until the next call.
const char* describeFirstCalls()
{
    static std::string text;
    text.clear();
    // Reopens the slots from the first, so callbacks should be idle while the stacks are being
    // read below.
    const auto available = numStacks.exchange (0);

    for (int s = 0; s < available; ++s)
    {
        text += "--- call " + std::to_string (s + 1) + "\n";

        if (auto** symbols = backtrace_symbols (stacks[s], stackDepths[s]))
        {
            for (int f = 0; f < stackDepths[s]; ++f)
                text += std::string ("    ") + symbols[f] + "\n";

            // backtrace_symbols returns one block holding both the array and its strings, so a
            // single free releases everything.
            __libc_free (symbols);
        }
    }

    return text.c_str();
}
} // namespace quillotron::realtime

using quillotron::realtime::Call;
using quillotron::realtime::count;

//==============================================================================
extern "C"
{
void* malloc (std::size_t size)
{
    count (Call::malloc);
    return __libc_malloc (size);
}
void* calloc (std::size_t n, std::size_t size)
{
    count (Call::calloc);
    return __libc_calloc (n, size);
}
void* realloc (void* p, std::size_t size)
{
    count (Call::realloc);
    return __libc_realloc (p, size);
}
void free (void* p)
{
    // Freeing null does nothing, so it is not counted.
    if (p != nullptr)
        count (Call::free);
    __libc_free (p);
}
void* aligned_alloc (std::size_t a, std::size_t s)
{
    count (Call::alignedAlloc);
    return __libc_memalign (a, s);
}
void* memalign (std::size_t a, std::size_t s)
{
    count (Call::alignedAlloc);
    return __libc_memalign (a, s);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    count (Call::alignedAlloc);
    *result = __libc_memalign (alignment, size);
    // posix_memalign reports failure by its return value. A null result for size 0 counts as
    // success; a null result for size 64 gives ENOMEM.
    return *result != nullptr || size == 0 ? 0 : ENOMEM;
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // A null initialiser is a constant, so this static needs no initialisation guard, which could
    // itself lock. The lookup happens on the first call instead; the replacements below do the
    // same.
    static decltype (&::pthread_mutex_lock) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::pthread_mutex_lock)> ("pthread_mutex_lock");
    count (Call::mutexLock);
    quillotron::realtime::noteMutex (mutex);
    return real (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    static decltype (&::pthread_rwlock_rdlock) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::pthread_rwlock_rdlock)> ("pthread_rwlock_rdlock");
    count (Call::rwLock);
    return real (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    static decltype (&::pthread_rwlock_wrlock) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::pthread_rwlock_wrlock)> ("pthread_rwlock_wrlock");
    count (Call::rwLock);
    return real (lock);
}

// Waits with and without a timeout share one counter.
int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    static decltype (&::pthread_cond_wait) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::pthread_cond_wait)> ("pthread_cond_wait");
    count (Call::conditionWait);
    return real (condition, mutex);
}

int pthread_cond_timedwait (pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* until)
{
    static decltype (&::pthread_cond_timedwait) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::pthread_cond_timedwait)> ("pthread_cond_timedwait");
    count (Call::conditionWait);
    return real (condition, mutex, until);
}

int sem_wait (sem_t* semaphore)
{
    static decltype (&::sem_wait) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::sem_wait)> ("sem_wait");
    count (Call::semaphoreWait);
    return real (semaphore);
}

int nanosleep (const struct timespec* duration, struct timespec* remaining)
{
    static decltype (&::nanosleep) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::nanosleep)> ("nanosleep");
    count (Call::sleep);
    return real (duration, remaining);
}

int usleep (useconds_t microseconds)
{
    static decltype (&::usleep) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::usleep)> ("usleep");
    count (Call::sleep);
    return real (microseconds);
}

ssize_t read (int fd, void* buffer, std::size_t size)
{
    static decltype (&::read) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::read)> ("read");
    count (Call::read);
    return real (fd, buffer, size);
}

ssize_t write (int fd, const void* buffer, std::size_t size)
{
    static decltype (&::write) real = nullptr;
    if (real == nullptr)
        real = quillotron::realtime::next<decltype (&::write)> ("write");
    count (Call::write);
    return real (fd, buffer, size);
}
}

//==============================================================================
void* operator new (std::size_t size)
{
    // Goes to __libc_malloc rather than malloc, so one new expression is counted once, as
    // operatorNew, and not a second time as malloc.
    count (Call::operatorNew);

    // Even a zero-byte new must yield a non-null pointer, so at least one byte is requested.
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

// Counted by the operator new it forwards to; a count here would double it.
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    count (Call::operatorNew);
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    count (Call::operatorNew);
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    count (Call::operatorNew);

    if (auto* p = __libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

// The other forms below all end here, so each deletion is counted once. Size and alignment can be
// ignored because __libc_free accepts blocks from both __libc_malloc and __libc_memalign.
void operator delete (void* p) noexcept
{
    if (p != nullptr)
        count (Call::operatorDelete);
    __libc_free (p);
}
void operator delete[] (void* p) noexcept { operator delete (p); }
void operator delete (void* p, std::size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t) noexcept { operator delete (p); }
void operator delete (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { operator delete (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { operator delete (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { operator delete (p); }
