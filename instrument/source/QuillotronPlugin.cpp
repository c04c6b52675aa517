// The host's opcodes answered, and the audio callbacks: MIDI queued by effProcessEvents and played
// by the next process call, both on the audio thread.

#include "QuillotronPlugin.h"
#include "DspHelpers.h"
#include "X11Editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quill
{

namespace
{
// Answers the host's opcodes through dispatch, renders audio from queued MIDI, and serves the
// editor through the EditorController methods. Parameter changes from the host, the editor, a
// program or a saved state all meet in params, which the synth is given with every process call.
// MIDI waits in a time-ordered queue that a process call hands to the synth and then empties.
// Editor sizes are held in pixels and usually recorded before the host is asked to resize, then
// confirmed or rolled back by its answer.
const char* const productName = "Quillotron";

// These limits must stay equal to those tested in handleEditorSizeRequest, so that a size accepted
// there is stored unchanged.
int clampEditorDimension (int v) noexcept
{
    return std::clamp (v, 64, 16384);
}
}

QuillotronPlugin::QuillotronPlugin (audioMasterCallback hostCallback)
    : host (hostCallback)
{
    // The host reads this struct directly, so the counts and flags must agree with what dispatch
    // and the process methods support.
    effect.magic = kEffectMagic;
    effect.numPrograms = kNumPrograms;
    effect.numParams = kNumParams;
    effect.numInputs = 0;
    effect.numOutputs = 2;
    effect.flags = effFlagsIsSynth | effFlagsCanReplacing | effFlagsCanDoubleReplacing
                   | effFlagsHasEditor | effFlagsProgramChunks;
    effect.uniqueID = kUniqueId;
    effect.version = 1000;
    effect.ioRatio = 1.0f;
    effect.object = this;

    // The names are copied because effSetProgramName and a loaded state overwrite them, while the
    // factory table is constant.
    for (int i = 0; i < kNumPrograms; ++i)
        copyString (programNames[i], getFactoryProgram (i).name, kProgramNameSize);

    // Replaces the defaults that ParameterSet started with by the first program's values. The
    // synth is then prepared at 44100 Hz until the host sends another rate.
    setProgram (0);
    synth.prepare (sampleRate);
}

QuillotronPlugin::~QuillotronPlugin()
{
    // The editor was given a reference to this object, so it goes first, while every member it
    // could reach is still alive.
    editor.reset();
}

VstIntPtr QuillotronPlugin::callHost (VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Without a host callback the result is 0, which the resize code treats as a refusal.
    return host != nullptr ? host (&effect, opcode, index, value, ptr, opt) : 0;
}

//==============================================================================
VstIntPtr QuillotronPlugin::dispatch (VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Can be null. copyString ignores a null destination, which is why the name opcodes below can
    // copy first and test ptr only for their result.
    auto* text = static_cast<char*> (ptr);

    switch (opcode)
    {
        case effOpen:
            return 0;

        case effClose:
            editor.reset();
            return 1;

        case effSetProgram:
            // Checked here because setProgram stores the index as it is and currentProgram later
            // selects a row of programNames.
            if (value >= 0 && value < kNumPrograms)
                setProgram ((int) value);
            return 0;

        case effGetProgram:
            return currentProgram;

        case effSetProgramName:
            if (ptr != nullptr)
                copyString (programNames[currentProgram], static_cast<const char*> (ptr), kProgramNameSize);
            return 0;

        case effGetProgramName:
            copyString (text, programNames[currentProgram], kVstMaxProgNameLen);
            return ptr != nullptr ? 1 : 0;

        case effGetProgramNameIndexed:
            if (ptr == nullptr || index < 0 || index >= kNumPrograms)
                return 0;
            copyString (text, programNames[index], kVstMaxProgNameLen);
            return 1;

        case effGetParamName:
        case effGetParamLabel:
        case effGetParamDisplay:
        {
            if (ptr == nullptr || ! ParameterSet::isValidIndex (index))
                return 0;

            // The host's buffers are only guaranteed to hold kVstMaxParamStrLen bytes.
            if (opcode == effGetParamName)
            {
                copyString (text, getParamInfo (index).shortName, kVstMaxParamStrLen);
            }
            else
            {
                // formatValue writes the value and the unit together, so both get a local buffer
                // and only the one asked for is copied out.
                char display[kVstMaxParamStrLen], unit[kVstMaxParamStrLen];
                formatValue (index, params.get (index), display, sizeof (display), unit, sizeof (unit));
                copyString (text, opcode == effGetParamDisplay ? display : unit, kVstMaxParamStrLen);
            }
            return 1;
        }

        case effCanBeAutomated:
            return ParameterSet::isValidIndex (index) ? 1 : 0;

        case effSetSampleRate:
            // Also rejects zero, negative and NaN rates, leaving the previous rate in use.
            if (opt > 1000.0f)
            {
                sampleRate = static_cast<double> (opt);
                synth.prepare (sampleRate);
            }
            return 0;

        case effSetBlockSize:
            return 0; // any block size works; nothing is sized by it

        case effMainsChanged:
            // Switching on prepares the synth again. In both directions waiting MIDI is dropped,
            // so no events from before the switch are played after it.
            if (value != 0)
                synth.prepare (sampleRate);
            numQueued = 0;
            return 0;

        case effEditGetRect:
            if (ptr == nullptr)
                return 0;
            // The host receives a pointer to this member, so it stays valid after the call. With
            // top and left at 0, bottom and right are the height and width, limited to what 16
            // bits can hold.
            editorRect.top = 0;
            editorRect.left = 0;
            editorRect.bottom = (VstInt16) std::min (editorHeight.load(), 32767);
            editorRect.right = (VstInt16) std::min (editorWidth.load(), 32767);
            *static_cast<ERect**> (ptr) = &editorRect;
            return 1;

        case effEditOpen:
            // An editor still open is destroyed before the new one is built, so two never exist at
            // once. Here ptr carries the number of the parent X window, not an address to read
            // from.
            editor.reset();
            editor = std::make_unique<X11Editor> (static_cast<EditorController&> (*this), (Window) reinterpret_cast<std::uintptr_t> (ptr),
                                                  editorWidth.load(), editorHeight.load());
            // A failed editor is dropped at once, so elsewhere a non-null editor means one that
            // opened.
            if (! editor->isOpen())
            {
                editor.reset();
                return 0;
            }
            return 1;

        case effEditClose:
            editor.reset();
            return 1;

        case effEditIdle:
            if (editor != nullptr)
                editor->idle();
            return 0;

        case effGetChunk:
        {
            if (ptr == nullptr)
                return 0;

            // Bank (index 0) and program (index 1) both carry the full state.
            const auto size = writeStateChunk (captureState(), chunk, sizeof (chunk));
            *static_cast<void**> (ptr) = chunk;
            return (VstIntPtr) size;
        }

        case effSetChunk:
        {
            // The chunk is read into a local state first, so one that is refused leaves the
            // program, name and parameters untouched.
            PluginState state;

            if (value <= 0 || ! readStateChunk (ptr, (std::size_t) value, state))
                return 0;

            // The program number is set first because it picks the slot that receives the saved
            // name. Setting the parameters goes through params.set, which clamps each value and
            // skips NaN.
            currentProgram = state.program;
            std::memcpy (programNames[currentProgram], state.programName, kProgramNameSize);

            for (int i = 0; i < kNumParams; ++i)
                params.set (i, state.values[i]);

            return 1;
        }

        case effProcessEvents:
            return queueEvents (static_cast<const VstEvents*> (ptr));

        case effGetInputProperties:
            return 0;

        case effGetOutputProperties:
            return getPinProperties (index, static_cast<VstPinProperties*> (ptr));

        case effGetPlugCategory:
            return kPlugCategSynth;

        case effGetEffectName:
            copyString (text, productName, kVstMaxEffectNameLen);
            return ptr != nullptr ? 1 : 0;

        case effGetVendorString:
            copyString (text, productName, kVstMaxVendorStrLen);
            return ptr != nullptr ? 1 : 0;

        case effGetProductString:
            copyString (text, productName, kVstMaxProductStrLen);
            return ptr != nullptr ? 1 : 0;

        case effGetVendorVersion:
            return 1000;

        case effVendorSpecific:
            if (index == kEditorSizeRequestOpcode)
                return handleEditorSizeRequest (static_cast<const EditorSizeRequest*> (ptr));
            // Both numbers must match before opt is taken as a scale; other vendor calls return 0.
            if (index == kHostScaleIndex && value == kHostScaleValue)
                return setEditorScale (opt);
            return 0;

        case effCanDo:
            return canDo (static_cast<const char*> (ptr));

        case effGetVstVersion:
            return kVstVersion;

        case effGetNumMidiInputChannels:
            return 16;

        case effGetNumMidiOutputChannels:
            return 0;

        case effSetProcessPrecision:
            return 1; // both precisions are supported

        default:
            return 0;
    }
}

//==============================================================================
// Audio thread.
void QuillotronPlugin::processReplacing (float** outputs, VstInt32 numSamples) noexcept
{
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return;

    // Very small floats, as in decaying tails, can slow the processor a lot; this guard covers the
    // rest of the scope.
    const dsp::ScopedNoDenormals noDenormals;
    // A negative sample count is treated as zero. The queue is emptied afterwards because its
    // offsets only have meaning within this call.
    synth.process (params, queued, numQueued, outputs[0], outputs[1], std::max (0, numSamples));
    numQueued = 0;
}

// Audio thread.
void QuillotronPlugin::processDoubleReplacing (double** outputs, VstInt32 numSamples) noexcept
{
    renderThroughScratch (outputs, numSamples, false);
}

// Audio thread.
void QuillotronPlugin::processAccumulating (float** outputs, VstInt32 numSamples) noexcept
{
    renderThroughScratch (outputs, numSamples, true);
}

// Audio thread. Renders in float through scratch buffers, splitting the queued MIDI by chunk.
template<typename Sample>
void QuillotronPlugin::renderThroughScratch (Sample** outputs, VstInt32 numSamples, bool accumulate) noexcept
{
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return;

    const dsp::ScopedNoDenormals noDenormals;
    const int total = std::max (0, numSamples);
    int done = 0, firstEvent = 0;

    // The body runs at least once, so with zero samples the queued events still reach the synth
    // before the queue is cleared.
    do
    {
        const int length = std::min (scratchSize, total - done);
        const int end = done + length;
        int lastEvent = firstEvent;

        // Takes the events that fall before the end of this chunk; the last chunk takes all that
        // remain, even with offsets past the block. With 600 samples the chunks are 256, 256 and
        // 88, and an event at 300 belongs to the second. This relies on the queue being sorted.
        while (lastEvent < numQueued && (end == total || queued[lastEvent].offset < end))
        {
            // Offsets become relative to the chunk: 300 in the chunk starting at 256 becomes 44.
            queued[lastEvent].offset -= done;
            ++lastEvent;
        }

        synth.process (params, queued + firstEvent, lastEvent - firstEvent, scratch[0], scratch[1], length);

        for (int ch = 0; ch < 2; ++ch)
        {
            Sample* out = outputs[ch] + done;

            // Accumulating adds to what the host's buffer holds; otherwise the old content is
            // never read.
            for (int i = 0; i < length; ++i)
                out[i] = (accumulate ? out[i] : Sample (0)) + (Sample) scratch[ch][i];
        }

        firstEvent = lastEvent;
        done = end;
    } while (done < total);

    numQueued = 0;
}

// Audio thread: hosts send events right before the process call they belong to.
VstIntPtr QuillotronPlugin::queueEvents (const VstEvents* events) noexcept
{
    if (events == nullptr)
        return 0;

    // The host's list runs past the two entries the struct declares; read it through a pointer.
    const VstEvent* const* list = events->events;

    // Once the queue holds maxQueuedEvents, the rest of the list is dropped. Several calls before
    // one process call add to the same queue.
    for (int i = 0; i < events->numEvents && numQueued < maxQueuedEvents; ++i)
    {
        const VstEvent* e = list[i];

        // Other event types, such as system exclusive, have a different layout and must be skipped
        // before the cast below.
        if (e == nullptr || e->type != kVstMidiType)
            continue;

        const auto* midi = reinterpret_cast<const VstMidiEvent*> (e);
        MidiMessage m;
        m.offset = std::max (0, midi->deltaFrames);

        for (int b = 0; b < 3; ++b)
            m.data[b] = (std::uint8_t) midi->midiData[b];

        // Keep time order even if a host delivers events unsorted.
        int j = numQueued++;

        // Insertion from the back: later events move up one place until the new one fits. The
        // strict comparison keeps events with equal offsets in arrival order, so a note-off sent
        // before a note-on at the same sample stays before it.
        for (; j > 0 && queued[j - 1].offset > m.offset; --j)
            queued[j] = queued[j - 1];

        queued[j] = m;
    }

    return 1;
}

//==============================================================================
void QuillotronPlugin::setProgram (int index)
{
    // Callers must pass an index within range. Loading a program overwrites all parameter values,
    // including edits, but keeps a changed program name.
    currentProgram = index;
    const auto& program = getFactoryProgram (index);

    for (int i = 0; i < kNumParams; ++i)
        params.set (i, program.values[i]);
}

PluginState QuillotronPlugin::captureState() const
{
    PluginState s;
    s.program = currentProgram;
    std::memcpy (s.programName, programNames[currentProgram], kProgramNameSize);

    for (int i = 0; i < kNumParams; ++i)
        s.values[i] = params.get (i);

    return s;
}

VstIntPtr QuillotronPlugin::getPinProperties (VstInt32 index, VstPinProperties* pin) const
{
    if (pin == nullptr || index < 0 || index > 1)
        return 0;

    // Clears the whole struct first, so fields not set below reach the host as zero.
    std::memset (pin, 0, sizeof (*pin));
    copyString (pin->label, index == 0 ? "Quillotron L" : "Quillotron R", kVstMaxLabelLen);
    copyString (pin->shortLabel, index == 0 ? "Qltn L" : "Qltn R", kVstMaxShortLabelLen);
    pin->flags = kVstPinIsActive | kVstPinIsStereo;
    pin->arrangementType = kSpeakerArrStereo;
    return 1;
}

VstIntPtr QuillotronPlugin::canDo (const char* what)
{
    if (what == nullptr)
        return 0;

    // The answer is 1 for a listed ability, -1 for one ruled out, and 0 for a text in neither
    // list, meaning not known.
    static const char* const yes[] = { "receiveVstEvents", "receiveVstMidiEvent", "supportsViewDpiScaling" };
    static const char* const no[] = { "sendVstEvents", "sendVstMidiEvent", "receiveVstTimeInfo", "offline",
                                      "bypass", "midiProgramNames", "MPE",
                                      "plugAsChannelInsert", "plugAsSend", "mixDryWet", "noRealTime" };

    for (auto* s : yes)
        if (std::strcmp (s, what) == 0)
            return 1;

    for (auto* s : no)
        if (std::strcmp (s, what) == 0)
            return -1;

    return 0;
}

//==============================================================================
void QuillotronPlugin::setEditorSize (int width, int height)
{
    editorWidth = clampEditorDimension (width);
    editorHeight = clampEditorDimension (height);
}

// The full 64-bit height goes to the host untouched, so tests can probe how it copes with
// out-of-range sizes. Only a size the host accepts and we can draw is adopted.
VstIntPtr QuillotronPlugin::handleEditorSizeRequest (const EditorSizeRequest* request)
{
    if (request == nullptr)
        return 0;

    // Tested on the 64-bit values, before the casts to int could turn a huge size into one that
    // looks valid.
    const bool usable = request->width >= 64 && request->width <= 16384
                        && request->height >= 64 && request->height <= 16384;
    // Kept so that a refusal by the host can restore the size from before the request.
    const int oldWidth = editorWidth, oldHeight = editorHeight;

    // Recorded first, in case the host reads effEditGetRect from inside the callback.
    if (usable)
        setEditorSize ((int) request->width, (int) request->height);

    const auto answer = callHost (audioMasterSizeWindow, (VstInt32) request->width,
                                  (VstIntPtr) request->height, nullptr, 0.0f);

    if (usable)
    {
        // Any answer but 0 counts as accepted. The flag leaves the new size to be collected
        // through takePendingEditorSize instead of resizing the editor from here.
        if (answer != 0)
            editorSizePending = true;
        else
            setEditorSize (oldWidth, oldHeight);
    }

    return answer;
}

// The editor keeps its size in layout units: at the new scale it takes as many pixels more or
// fewer, and asks the host for them.
VstIntPtr QuillotronPlugin::setEditorScale (float newScale)
{
    // Written as a negated range test so that NaN is rejected too.
    if (! (newScale >= 0.25f && newScale <= 8.0f))
        return 0;

    const float oldScale = editorScale.exchange (newScale);

    if (newScale == oldScale)
        return 1;

    // Scales by the ratio of new to old: 600 pixels at scale 1 become 900 at 1.5. Rounding to the
    // nearest pixel avoids always losing the fraction.
    const auto rescale = [&] (int pixels) { return (int) std::lround ((float) pixels / oldScale * newScale); };
    const int width = rescale (editorWidth), height = rescale (editorHeight);

    // With no window open there is nothing to ask the host for; the next effEditGetRect reports
    // the new size.
    if (editor == nullptr)
    {
        setEditorSize (width, height);
        return 1;
    }

    // A host that refuses the new size keeps our window as it is; the layout fits whatever it gets.
    const int oldWidth = editorWidth, oldHeight = editorHeight;
    // Recorded before the call, since the host may ask for the rectangle from inside it. A refusal
    // restores only the size; the new scale stays and the opcode still reports success.
    setEditorSize (width, height);

    if (callHost (audioMasterSizeWindow, width, height, nullptr, 0.0f) != 0)
        editorSizePending = true;
    else
        setEditorSize (oldWidth, oldHeight);

    return 1;
}

void QuillotronPlugin::requestEditorSize (int width, int height)
{
    setEditorSize (width, height);
    callHost (audioMasterSizeWindow, width, height, nullptr, 0.0f);
}

bool QuillotronPlugin::takePendingEditorSize (int& width, int& height)
{
    // Reading and clearing in one step hands each pending size out once. When nothing is pending,
    // width and height are left untouched.
    if (! editorSizePending.exchange (false))
        return false;

    width = editorWidth;
    height = editorHeight;
    return true;
}

// Only stores the size. The host is not asked again, so a resize cannot start another one.
void QuillotronPlugin::editorWasResized (int width, int height)
{
    setEditorSize (width, height);
}

//==============================================================================
void QuillotronPlugin::beginParameterGesture (int index)
{
    callHost (audioMasterBeginEdit, index, 0, nullptr, 0.0f);
}

void QuillotronPlugin::setParameterFromEditor (int index, float value)
{
    // The value is stored first and read back for the host, so the host is told the clamped one:
    // 1.2 is reported as 1. For NaN it hears the unchanged old value.
    params.set (index, value);
    callHost (audioMasterAutomate, index, 0, nullptr, params.get (index));
}

void QuillotronPlugin::endParameterGesture (int index)
{
    callHost (audioMasterEndEdit, index, 0, nullptr, 0.0f);
}

void QuillotronPlugin::getCurrentProgramName (char* dest, std::size_t destSize)
{
    copyString (dest, programNames[currentProgram], destSize);
}

void QuillotronPlugin::selectProgramFromEditor (int index)
{
    if (index < 0 || index >= kNumPrograms)
        return;

    setProgram (index);
    // A program change alters many parameters at once without a separate automation call for each,
    // so the host is told to refresh what it shows.
    callHost (audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
}

} // namespace quill
