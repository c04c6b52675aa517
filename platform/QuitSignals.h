// Turns the system's quit signals into the application's quit request, on the message thread, and
// makes sure that a quit signal ends the process even when the message thread can't answer it.
#pragma once

#include <functional>

namespace quillotron
{
/** How long after the first quit signal the process is ended, whatever the message thread is
    doing. A normal quit, with the settings stored, takes well under a second. */
constexpr int quitSignalDeadlineMs = 4000;

/** Routes SIGTERM, SIGINT and SIGHUP to the handler, which runs on the message thread. The signal
    handler itself only writes a byte to a pipe and wakes a watchdog thread: if the process is
    still running quitSignalDeadlineMs after the first signal (the message thread is stuck, or
    the quit itself hangs), the watchdog says so on standard error and ends the process by that
    signal. A second quit signal ends it at once. Call once, on the message thread, before
    anything slow runs there; does nothing on platforms whose quit requests arrive through the
    application menu. */
void routeQuitSignalsToMessageThread (std::function<void()> onQuitRequested);

/** Stops listening and restores the default signal actions, so that a signal from now on ends the
    process at once. A deadline already started still runs. */
void stopRoutingQuitSignals();

/** Starts the same deadline for a quit that began otherwise (the close button, the system's quit
    request): if the process is still running quitSignalDeadlineMs later, the watchdog says so on
    standard error and ends it with status 1. Does nothing if a deadline already runs, or before
    routeQuitSignalsToMessageThread. Any thread. */
void startQuitDeadline();
} // namespace quillotron
