// The instrument's plug-in object: the AEffect a host sees, its opcodes, and the audio callbacks.
#pragma once

#include "EditorController.h"
#include "Parameters.h"
#include "Programs.h"
#include "StateChunk.h"
#include "Synth.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace quill
{

class X11Editor;

enum : VstInt32
{
    kUniqueId = 0x516c746e,                // 'Qltn'
    kEditorSizeRequestOpcode = 0x5174537a, // 'QtSz', with effVendorSpecific
    // The desktop scale a host tells its editor, with effVendorSpecific: index 'PreS', value
    // 'AeCs', the scale in opt.
    kHostScaleIndex = 0x50726553,
    kHostScaleValue = 0x41654373
};

// Layout of ptr for the 'QtSz' vendor-specific request.
struct EditorSizeRequest
{
    long long width;
    long long height;
};

// One instance of the instrument: owns the AEffect the host sees and answers its opcodes.
class QuillotronPlugin final : private EditorController
{
public:
    explicit QuillotronPlugin (audioMasterCallback hostCallback);
    ~QuillotronPlugin() override;

    AEffect* getEffect() noexcept { return &effect; }

    VstIntPtr dispatch (VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // Audio thread.
    void processReplacing (float** outputs, VstInt32 numSamples) noexcept;
    void processDoubleReplacing (double** outputs, VstInt32 numSamples) noexcept;
    void processAccumulating (float** outputs, VstInt32 numSamples) noexcept;

    void setParameter (VstInt32 index, float value) noexcept { params.set (index, value); }
    float getParameter (VstInt32 index) const noexcept { return params.get (index); }

private:
    static constexpr int maxQueuedEvents = 1024;
    static constexpr int scratchSize = 256;

    template<typename Sample>
    void renderThroughScratch (Sample** outputs, VstInt32 numSamples, bool accumulate) noexcept;

    VstIntPtr callHost (VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    void setProgram (int index);
    PluginState captureState() const;
    VstIntPtr handleEditorSizeRequest (const EditorSizeRequest* request);
    VstIntPtr queueEvents (const VstEvents* events) noexcept;
    VstIntPtr getPinProperties (VstInt32 index, VstPinProperties* pin) const;
    static VstIntPtr canDo (const char* what);
    void setEditorSize (int width, int height);
    VstIntPtr setEditorScale (float newScale);

    // EditorController
    float getParameterValue (int index) override { return params.get (index); }
    void beginParameterGesture (int index) override;
    void setParameterFromEditor (int index, float value) override;
    void endParameterGesture (int index) override;
    int getCurrentProgram() override { return currentProgram.load(); }
    void getCurrentProgramName (char* dest, std::size_t destSize) override;
    void selectProgramFromEditor (int index) override;
    void requestEditorSize (int width, int height) override;
    bool takePendingEditorSize (int& width, int& height) override;
    void editorWasResized (int width, int height) override;
    float getEditorScale() override { return editorScale.load(); }

    AEffect effect {};
    audioMasterCallback host = nullptr;
    ParameterSet params;
    Synth synth;
    double sampleRate = 44100.0;

    std::atomic<int> currentProgram { 0 };
    char programNames[kNumPrograms][kProgramNameSize] = {};
    std::uint8_t chunk[kStateChunkSize] = {};

    std::unique_ptr<X11Editor> editor;
    ERect editorRect {};
    std::atomic<int> editorWidth { kCompactEditorWidth }, editorHeight { kCompactEditorHeight };
    std::atomic<bool> editorSizePending { false };
    // Our pixels per layout unit, as the host tells it; the editor's size above is in pixels.
    std::atomic<float> editorScale { 1.0f };

    // Filled by effProcessEvents, drained by the next process call (both on the audio thread).
    MidiMessage queued[maxQueuedEvents];
    int numQueued = 0;
    float scratch[2][scratchSize] = {};
};

} // namespace quill
