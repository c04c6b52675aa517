// The editor size a hosted plug-in last asked its host for, for any kind of plug-in instance.
#pragma once

#include "VstHostRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillotron::hosting
{
/** True for an instance that JUCE's VST 2 host created in this process: only those have a record. */
bool isVst2Instance (juce::AudioPluginInstance& instance);

/** The last size-window request of a VST 2 instance; {0, 0} before the first request and for
    every other kind of instance. Never reaches the plug-in itself. */
RequestedEditorSize getRequestedEditorSize (juce::AudioPluginInstance& instance);
} // namespace quillotron::hosting
