// Keeps JUCE's X error handlers in place, whatever a plug-in's toolkit installs.
#pragma once

namespace quillotron
{
/** Remembers the X error handlers JUCE installed when it opened its display, and from then on
    refuses every other handler: a program that exports this library's XSetErrorHandler and
    XSetIOErrorHandler receives the plug-ins' calls to them. Message thread, once, before any
    plug-in is loaded. */
void rememberJuceXErrorHandlers();

/** Puts JUCE's handlers back if something has replaced them: GTK, for one, installs handlers that
    end the process on any X error, and JUCE itself provokes errors that its own handlers ignore.
    Call whenever a plug-in may have run GUI code: after loading one, after its editor opens or
    closes, and now and then. Message thread; does nothing where there is no X. */
void restoreJuceXErrorHandlers();
} // namespace quillotron
