// On a crash, the stack of the thread that crashed goes to standard error before the process ends
// as it would have, so that a crash seen once (in a test run, on a musician's machine) says where.
#pragma once

namespace quillotron
{
/** Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. Builds with a sanitizer
    keep the sanitizer's own report instead. Main thread, at the start. */
void printStackOnCrash();
} // namespace quillotron
