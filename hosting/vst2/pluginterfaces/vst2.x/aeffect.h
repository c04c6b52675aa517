// Our own statement of the VST 2.4 binary interface, core part: the AEffect record, its
// callbacks and the basic opcodes. Values and layouts are the public, documented ones.
//
// No #include here on purpose: JUCE includes this file from inside `namespace Vst2`.

#ifndef QUILLOTRON_VST2_AEFFECT_H
#define QUILLOTRON_VST2_AEFFECT_H

#ifndef VSTCALLBACK
 #if defined (_WIN32)
  #define VSTCALLBACK __cdecl
 #else
  #define VSTCALLBACK
 #endif
#endif

//==============================================================================
// Builtin types only, so this works inside a namespace without <cstdint>.
typedef short      VstInt16;
typedef int        VstInt32;
typedef long long  VstInt64;

// Must be long long on 64-bit targets: JUCE's pointer_sized_int is int64 (long long),
// and it casts its host callback to audioMasterCallback.
#if defined (_WIN64) || defined (__LP64__) || (defined (__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8)
typedef long long  VstIntPtr;
#else
typedef int        VstIntPtr;
#endif

//==============================================================================
struct AEffect;

typedef VstIntPtr (VSTCALLBACK *audioMasterCallback)   (AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                        VstIntPtr value, void* ptr, float opt);
typedef VstIntPtr (VSTCALLBACK *AEffectDispatcherProc) (AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                        VstIntPtr value, void* ptr, float opt);
typedef void  (VSTCALLBACK *AEffectProcessProc)        (AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
typedef void  (VSTCALLBACK *AEffectProcessDoubleProc)  (AEffect* effect, double** inputs, double** outputs, VstInt32 sampleFrames);
typedef void  (VSTCALLBACK *AEffectSetParameterProc)   (AEffect* effect, VstInt32 index, float parameter);
typedef float (VSTCALLBACK *AEffectGetParameterProc)   (AEffect* effect, VstInt32 index);

enum
{
    kVstVersion  = 2400,
    kEffectMagic = 0x56737450   // 'VstP' read as a big-endian four-character code
};

//==============================================================================
// Natural alignment; on x86-64 this gives 192 bytes, on 32-bit targets 144.
struct AEffect
{
    VstInt32 magic;                                  // kEffectMagic

    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;                      // accumulating process, obsolete since 2.4
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;

    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;                                  // effFlags* bits

    VstIntPtr resvd1;                                // host's own use
    VstIntPtr resvd2;                                // host's own use (JUCE keeps its instance here)

    VstInt32 initialDelay;                           // latency in samples
    VstInt32 realQualities;                          // unused
    VstInt32 offQualities;                           // unused
    float ioRatio;                                   // unused

    void* object;                                    // plug-in's own instance pointer
    void* user;                                      // free for the host

    VstInt32 uniqueID;
    VstInt32 version;

    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;

    char future[56];
};

//==============================================================================
enum VstAEffectFlags
{
    effFlagsHasEditor          = 1 << 0,
    effFlagsHasClip            = 1 << 1,   // obsolete
    effFlagsHasVu              = 1 << 2,   // obsolete
    effFlagsCanMono            = 1 << 3,   // obsolete
    effFlagsCanReplacing       = 1 << 4,
    effFlagsProgramChunks      = 1 << 5,
    effFlagsIsSynth            = 1 << 8,
    effFlagsNoSoundInStop      = 1 << 9,
    effFlagsExtIsAsync         = 1 << 10,  // obsolete
    effFlagsExtHasBuffer       = 1 << 11,  // obsolete
    effFlagsCanDoubleReplacing = 1 << 12
};

//==============================================================================
// Host -> plug-in opcodes, first group (the rest are in aeffectx.h).
enum AEffectOpcodes
{
    effOpen = 0,
    effClose,               // 1
    effSetProgram,          // 2
    effGetProgram,          // 3
    effSetProgramName,      // 4
    effGetProgramName,      // 5
    effGetParamLabel,       // 6
    effGetParamDisplay,     // 7
    effGetParamName,        // 8
    effGetVu,               // 9, obsolete
    effSetSampleRate,       // 10
    effSetBlockSize,        // 11
    effMainsChanged,        // 12
    effEditGetRect,         // 13
    effEditOpen,            // 14
    effEditClose,           // 15
    effEditDraw,            // 16, obsolete
    effEditMouse,           // 17, obsolete
    effEditKey,             // 18, obsolete
    effEditIdle,            // 19
    effEditTop,             // 20, obsolete
    effEditSleep,           // 21, obsolete
    effIdentify,            // 22, obsolete
    effGetChunk,            // 23
    effSetChunk,            // 24
    effNumOpcodes           // 25
};

// Plug-in -> host opcodes, first group.
enum AudioMasterOpcodes
{
    audioMasterAutomate = 0,
    audioMasterVersion,     // 1
    audioMasterCurrentId,   // 2
    audioMasterIdle,        // 3
    audioMasterPinConnected // 4, obsolete
};

//==============================================================================
// Buffer sizes the host provides, counted without the terminating zero.
enum VstStringConstants
{
    kVstMaxProgNameLen   = 24,
    kVstMaxParamStrLen   = 8,
    kVstMaxVendorStrLen  = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32
};

//==============================================================================
// Editor bounds, in pixels (effEditGetRect).
struct ERect
{
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

#endif // QUILLOTRON_VST2_AEFFECT_H
