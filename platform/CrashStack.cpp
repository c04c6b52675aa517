// Writing the crashing thread's stack from a signal handler, with nothing that allocates or locks.

#include "CrashStack.h"

#include <csignal>
#include <initializer_list>
#include <cstring>

#if defined(__linux__)
#include <execinfo.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLOTRON_HAS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLOTRON_HAS_SANITIZER 1
#endif
#endif

namespace quillotron
{
namespace
{
#if defined(__linux__) && ! defined(QUILLOTRON_HAS_SANITIZER)
void writeText (const char* text)
{
    const auto ignored = ::write (STDERR_FILENO, text, std::strlen (text));
    (void) ignored;
}

void onCrash (int signalNumber)
{
    writeText ("Quillotron crashed (");
    writeText (::strsignal (signalNumber));
    writeText ("); the stack:\n");

    void* frames[64];
    ::backtrace_symbols_fd (frames, ::backtrace (frames, 64), STDERR_FILENO);

    // Ends as it would have without us: by the same signal, with its default action.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}
#endif
} // namespace

void printStackOnCrash()
{
#if defined(__linux__) && ! defined(QUILLOTRON_HAS_SANITIZER)
    // backtrace loads libgcc on its first call, which must not happen inside a handler.
    void* warmUp[1];
    ::backtrace (warmUp, 1);

    for (auto signalNumber : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
        std::signal (signalNumber, onCrash);
#endif
}
} // namespace quillotron
