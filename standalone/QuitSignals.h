// Turns the system's quit signals into the application's quit request, on the message thread.
#pragma once

#include <functional>

namespace quillotron
{
/** Routes SIGTERM, SIGINT and SIGHUP to the handler, which runs on the message thread. The signal
    handler itself only writes a byte to a pipe. Call once, after the message loop exists; does
    nothing on platforms whose quit requests arrive through the application menu. */
void routeQuitSignalsToMessageThread (std::function<void()> onQuitRequested);

/** Stops listening and restores the default signal actions. */
void stopRoutingQuitSignals();
} // namespace quillotron
