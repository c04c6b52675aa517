// Project-wide JUCE configuration, included by every JUCE module before its own code.
#pragma once

// JUCE's VST 2 host calls a plug-in's entry point through this macro. We hand the plug-in
// our own host callback, which records what the rest of JUCE does not keep (the editor
// size a plug-in asks for) and then passes every request on to JUCE's own callback.
namespace Vst2
{
struct AEffect;
}

namespace quillotron::hosting
{
using JuceHostCallback = long long (*) (Vst2::AEffect*, int, int, long long, void*, float);

/** Remembers JUCE's own host callback and returns ours, which wraps it. */
JuceHostCallback wrapJuceHostCallback (JuceHostCallback juceCallback) noexcept;

/** Called as soon as a plug-in's entry point has returned its effect (which may be null). */
void vstEffectCreated (Vst2::AEffect* effect) noexcept;
} // namespace quillotron::hosting

#define JUCE_VST_WRAPPER_INVOKE_MAIN                                                                          \
    effect = module->moduleMain ((Vst2::audioMasterCallback) quillotron::hosting::wrapJuceHostCallback (&audioMaster)); \
    quillotron::hosting::vstEffectCreated (effect);

// A failed jassert (debug builds only) goes to our handler, which makes it fail the run unless it
// is one of JUCE's own mistakes that we accept by name.
void quillotronOnJuceAssertion (const char* file, int line) noexcept;
#define JUCE_LOG_CURRENT_ASSERTION ::quillotronOnJuceAssertion (__FILE__, __LINE__);
