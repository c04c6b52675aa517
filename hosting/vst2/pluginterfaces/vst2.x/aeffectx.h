// Our own statement of the VST 2.4 binary interface, extended part: events, time info,
// pins, speakers and the later opcodes. Values and layouts are the public, documented ones.
//
// No system includes here: JUCE includes this file from inside `namespace Vst2`.

#ifndef QUILLOTRON_VST2_AEFFECTX_H
#define QUILLOTRON_VST2_AEFFECTX_H

#include "aeffect.h"

//==============================================================================
// Further buffer sizes, counted without the terminating zero.
enum Vst2StringConstants
{
    kVstMaxNameLen       = 64,
    kVstMaxLabelLen      = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen   = 100
};

//==============================================================================
// Events (effProcessEvents, audioMasterProcessEvents)

// Generic event header; every event is at least this big (32 bytes).
struct VstEvent
{
    VstInt32 type;          // VstEventTypes
    VstInt32 byteSize;      // size of the concrete event struct
    VstInt32 deltaFrames;   // offset into the current block
    VstInt32 flags;
    char data[16];
};

enum VstEventTypes
{
    kVstMidiType      = 1,
    kVstAudioType     = 2,   // obsolete
    kVstVideoType     = 3,   // obsolete
    kVstParameterType = 4,   // obsolete
    kVstTriggerType   = 5,   // obsolete
    kVstSysExType     = 6
};

// Variable-length list: the host allocates room for numEvents pointers.
struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;     // zero
    VstEvent* events[2];
};

enum VstMidiEventFlags
{
    kVstMidiEventIsRealtime = 1 << 0
};

struct VstMidiEvent
{
    VstInt32 type;          // kVstMidiType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;         // VstMidiEventFlags
    VstInt32 noteLength;    // in samples, 0 if unknown
    VstInt32 noteOffset;    // in samples into the note, 0 if unknown
    char midiData[4];       // status and up to two data bytes; the fourth is zero
    char detune;            // -64 to +63 cents
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent
{
    VstInt32 type;          // kVstSysExType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;         // zero
    VstInt32 dumpBytes;     // size of sysexDump
    VstIntPtr resvd1;       // zero
    char* sysexDump;
    VstIntPtr resvd2;       // zero
};

//==============================================================================
// Transport (audioMasterGetTime). Fields other than samplePos and sampleRate are
// only meaningful when their flag in `flags` is set.
struct VstTimeInfo
{
    double samplePos;           // current position in samples
    double sampleRate;
    double nanoSeconds;         // system time, kVstNanosValid
    double ppqPos;              // musical position in quarter notes, kVstPpqPosValid
    double tempo;               // beats per minute, kVstTempoValid
    double barStartPos;         // ppq of the last bar start, kVstBarsValid
    double cycleStartPos;       // ppq, kVstCyclePosValid
    double cycleEndPos;         // ppq, kVstCyclePosValid
    VstInt32 timeSigNumerator;  // kVstTimeSigValid
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;       // in subframes (1/80 of a frame), kVstSmpteValid
    VstInt32 smpteFrameRate;    // VstSmpteFrameRate
    VstInt32 samplesToNextClock;// MIDI clock, kVstClockValid
    VstInt32 flags;             // VstTimeInfoFlags
};

enum VstTimeInfoFlags
{
    kVstTransportChanged     = 1,
    kVstTransportPlaying     = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording   = 1 << 3,
    kVstAutomationWriting    = 1 << 6,
    kVstAutomationReading    = 1 << 7,
    kVstNanosValid           = 1 << 8,
    kVstPpqPosValid          = 1 << 9,
    kVstTempoValid           = 1 << 10,
    kVstBarsValid            = 1 << 11,
    kVstCyclePosValid        = 1 << 12,
    kVstTimeSigValid         = 1 << 13,
    kVstSmpteValid           = 1 << 14,
    kVstClockValid           = 1 << 15
};

// 8 and 9 were never assigned.
enum VstSmpteFrameRate
{
    kVstSmpte24fps    = 0,
    kVstSmpte25fps    = 1,
    kVstSmpte2997fps  = 2,
    kVstSmpte30fps    = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps   = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps   = 10,
    kVstSmpte249fps   = 11,
    kVstSmpte599fps   = 12,
    kVstSmpte60fps    = 13
};

//==============================================================================
// Variable-rate processing (effProcessVarIo); kept for completeness.
struct VstVariableIo
{
    float** inputs;
    float** outputs;
    VstInt32 numSamplesInput;
    VstInt32 numSamplesOutput;
    VstInt32* numSamplesInputProcessed;
    VstInt32* numSamplesOutputProcessed;
};

//==============================================================================
// Plug-in -> host opcodes, continued from AudioMasterOpcodes (5 was never used).
enum AudioMasterOpcodesX
{
    audioMasterWantMidi = 6,                    // obsolete
    audioMasterGetTime,                         // 7: returns VstTimeInfo*, value = wanted flags
    audioMasterProcessEvents,                   // 8: ptr = VstEvents*
    audioMasterSetTime,                         // 9, obsolete
    audioMasterTempoAt,                         // 10, obsolete
    audioMasterGetNumAutomatableParameters,     // 11, obsolete
    audioMasterGetParameterQuantization,        // 12, obsolete
    audioMasterIOChanged,                       // 13
    audioMasterNeedIdle,                        // 14, obsolete
    audioMasterSizeWindow,                      // 15: index = width, value = height
    audioMasterGetSampleRate,                   // 16
    audioMasterGetBlockSize,                    // 17
    audioMasterGetInputLatency,                 // 18
    audioMasterGetOutputLatency,                // 19
    audioMasterGetPreviousPlug,                 // 20, obsolete
    audioMasterGetNextPlug,                     // 21, obsolete
    audioMasterWillReplaceOrAccumulate,         // 22, obsolete
    audioMasterGetCurrentProcessLevel,          // 23: VstProcessLevels
    audioMasterGetAutomationState,              // 24: VstAutomationStates
    audioMasterOfflineStart,                    // 25
    audioMasterOfflineRead,                     // 26
    audioMasterOfflineWrite,                    // 27
    audioMasterOfflineGetCurrentPass,           // 28
    audioMasterOfflineGetCurrentMetaPass,       // 29
    audioMasterSetOutputSampleRate,             // 30, obsolete
    audioMasterGetOutputSpeakerArrangement,     // 31, obsolete
    audioMasterGetVendorString,                 // 32: ptr = char[kVstMaxVendorStrLen]
    audioMasterGetProductString,                // 33: ptr = char[kVstMaxProductStrLen]
    audioMasterGetVendorVersion,                // 34
    audioMasterVendorSpecific,                  // 35
    audioMasterSetIcon,                         // 36, obsolete
    audioMasterCanDo,                           // 37: ptr = C string
    audioMasterGetLanguage,                     // 38: VstHostLanguage
    audioMasterOpenWindow,                      // 39, obsolete
    audioMasterCloseWindow,                     // 40, obsolete
    audioMasterGetDirectory,                    // 41
    audioMasterUpdateDisplay,                   // 42
    audioMasterBeginEdit,                       // 43: index = parameter
    audioMasterEndEdit,                         // 44: index = parameter
    audioMasterOpenFileSelector,                // 45
    audioMasterCloseFileSelector,               // 46
    audioMasterEditFile,                        // 47, obsolete
    audioMasterGetChunkFile,                    // 48, obsolete
    audioMasterGetInputSpeakerArrangement       // 49, obsolete
};

// Host -> plug-in opcodes, continued from AEffectOpcodes.
enum AEffectXOpcodes
{
    effProcessEvents = effSetChunk + 1,         // 25: ptr = VstEvents*
    effCanBeAutomated,                          // 26
    effString2Parameter,                        // 27
    effGetNumProgramCategories,                 // 28, obsolete
    effGetProgramNameIndexed,                   // 29
    effCopyProgram,                             // 30, obsolete
    effConnectInput,                            // 31, obsolete
    effConnectOutput,                           // 32, obsolete
    effGetInputProperties,                      // 33: ptr = VstPinProperties*
    effGetOutputProperties,                     // 34: ptr = VstPinProperties*
    effGetPlugCategory,                         // 35: VstPlugCategory
    effGetCurrentPosition,                      // 36, obsolete
    effGetDestinationBuffer,                    // 37, obsolete
    effOfflineNotify,                           // 38
    effOfflinePrepare,                          // 39
    effOfflineRun,                              // 40
    effProcessVarIo,                            // 41
    effSetSpeakerArrangement,                   // 42: value = input, ptr = output VstSpeakerArrangement*
    effSetBlockSizeAndSampleRate,               // 43, obsolete
    effSetBypass,                               // 44
    effGetEffectName,                           // 45: ptr = char[kVstMaxEffectNameLen]
    effGetErrorText,                            // 46, obsolete
    effGetVendorString,                         // 47
    effGetProductString,                        // 48
    effGetVendorVersion,                        // 49
    effVendorSpecific,                          // 50
    effCanDo,                                   // 51: ptr = C string
    effGetTailSize,                             // 52
    effIdle,                                    // 53, obsolete
    effGetIcon,                                 // 54, obsolete
    effSetViewPosition,                         // 55, obsolete
    effGetParameterProperties,                  // 56: ptr = VstParameterProperties*
    effKeysRequired,                            // 57, obsolete
    effGetVstVersion,                           // 58
    effEditKeyDown,                             // 59
    effEditKeyUp,                               // 60
    effSetEditKnobMode,                         // 61
    effGetMidiProgramName,                      // 62
    effGetCurrentMidiProgram,                   // 63
    effGetMidiProgramCategory,                  // 64
    effHasMidiProgramsChanged,                  // 65
    effGetMidiKeyName,                          // 66
    effBeginSetProgram,                         // 67
    effEndSetProgram,                           // 68
    effGetSpeakerArrangement,                   // 69
    effShellGetNextPlugin,                      // 70
    effStartProcess,                            // 71
    effStopProcess,                             // 72
    effSetTotalSampleToProcess,                 // 73
    effSetPanLaw,                               // 74
    effBeginLoadBank,                           // 75
    effBeginLoadProgram,                        // 76
    effSetProcessPrecision,                     // 77: value = VstProcessPrecision
    effGetNumMidiInputChannels,                 // 78
    effGetNumMidiOutputChannels                 // 79
};

//==============================================================================
enum VstProcessPrecision
{
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1
};

enum VstProcessLevels
{
    kVstProcessLevelUnknown  = 0,
    kVstProcessLevelUser     = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline  = 4
};

enum VstAutomationStates
{
    kVstAutomationUnsupported = 0,
    kVstAutomationOff         = 1,
    kVstAutomationRead        = 2,
    kVstAutomationWrite       = 3,
    kVstAutomationReadWrite   = 4
};

enum VstHostLanguage
{
    kVstLangEnglish  = 1,
    kVstLangGerman   = 2,
    kVstLangFrench   = 3,
    kVstLangItalian  = 4,
    kVstLangSpanish  = 5,
    kVstLangJapanese = 6
};

enum VstPanLawType
{
    kLinearPanLaw     = 0,
    kEqualPowerPanLaw = 1
};

enum VstPlugCategory
{
    kPlugCategUnknown = 0,
    kPlugCategEffect,           // 1
    kPlugCategSynth,            // 2
    kPlugCategAnalysis,         // 3
    kPlugCategMastering,        // 4
    kPlugCategSpacializer,      // 5
    kPlugCategRoomFx,           // 6
    kPlugSurroundFx,            // 7
    kPlugCategRestoration,      // 8
    kPlugCategOfflineProcess,   // 9
    kPlugCategShell,            // 10
    kPlugCategGenerator,        // 11
    kPlugCategMaxCount          // 12
};

//==============================================================================
// Parameter description (effGetParameterProperties), 152 bytes.
struct VstParameterProperties
{
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;                     // VstParameterFlags
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    char category[kVstMaxCategLabelLen];
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char future[16];
};

enum VstParameterFlags
{
    kVstParameterIsSwitch                = 1 << 0,
    kVstParameterUsesIntegerMinMax       = 1 << 1,
    kVstParameterUsesFloatStep           = 1 << 2,
    kVstParameterUsesIntStep             = 1 << 3,
    kVstParameterSupportsDisplayIndex    = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp                 = 1 << 6
};

//==============================================================================
// Input / output pin description (effGetInputProperties, effGetOutputProperties).
struct VstPinProperties
{
    char label[kVstMaxLabelLen];
    VstInt32 flags;                     // VstPinPropertiesFlags
    VstInt32 arrangementType;           // VstSpeakerArrangementType, with kVstPinUseSpeaker
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum VstPinPropertiesFlags
{
    kVstPinIsActive   = 1 << 0,
    kVstPinIsStereo   = 1 << 1,         // this pin is the first of a stereo pair
    kVstPinUseSpeaker = 1 << 2          // arrangementType is valid
};

//==============================================================================
// Speakers (effSetSpeakerArrangement, effGetSpeakerArrangement)

struct VstSpeakerProperties
{
    float azimuth;                      // radians, -pi to pi
    float elevation;                    // radians, -pi/2 to pi/2
    float radius;                       // metres
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;                      // VstSpeakerType
    char future[28];
};

// Eight speakers inline: hosts (JUCE included) allocate and copy it at this size even for
// fewer channels, and extend it past the end for more than eight.
struct VstSpeakerArrangement
{
    VstInt32 type;                      // VstSpeakerArrangementType
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};

enum VstSpeakerType
{
    kSpeakerUndefined = 0x7fffffff,
    kSpeakerM    = 0,
    kSpeakerL    = 1,
    kSpeakerR    = 2,
    kSpeakerC    = 3,
    kSpeakerLfe  = 4,
    kSpeakerLs   = 5,
    kSpeakerRs   = 6,
    kSpeakerLc   = 7,
    kSpeakerRc   = 8,
    kSpeakerS    = 9,
    kSpeakerCs   = kSpeakerS,
    kSpeakerSl   = 10,
    kSpeakerSr   = 11,
    kSpeakerTm   = 12,
    kSpeakerTfl  = 13,
    kSpeakerTfc  = 14,
    kSpeakerTfr  = 15,
    kSpeakerTrl  = 16,
    kSpeakerTrc  = 17,
    kSpeakerTrr  = 18,
    kSpeakerLfe2 = 19
};

// User-defined speaker types count down from -1.
enum VstUserSpeakerType
{
    kSpeakerU32 = -32, kSpeakerU31, kSpeakerU30, kSpeakerU29, kSpeakerU28, kSpeakerU27,
    kSpeakerU26, kSpeakerU25, kSpeakerU24, kSpeakerU23, kSpeakerU22, kSpeakerU21,
    kSpeakerU20, kSpeakerU19, kSpeakerU18, kSpeakerU17, kSpeakerU16, kSpeakerU15,
    kSpeakerU14, kSpeakerU13, kSpeakerU12, kSpeakerU11, kSpeakerU10, kSpeakerU9,
    kSpeakerU8, kSpeakerU7, kSpeakerU6, kSpeakerU5, kSpeakerU4, kSpeakerU3,
    kSpeakerU2, kSpeakerU1      // -1
};

enum VstSpeakerArrangementType
{
    kSpeakerArrUserDefined     = -2,
    kSpeakerArrEmpty           = -1,
    kSpeakerArrMono            = 0,    // M
    kSpeakerArrStereo          = 1,    // L R
    kSpeakerArrStereoSurround  = 2,    // Ls Rs
    kSpeakerArrStereoCenter    = 3,    // Lc Rc
    kSpeakerArrStereoSide      = 4,    // Sl Sr
    kSpeakerArrStereoCLfe      = 5,    // C Lfe
    kSpeakerArr30Cine          = 6,    // L R C
    kSpeakerArr30Music         = 7,    // L R S
    kSpeakerArr31Cine          = 8,    // L R C Lfe
    kSpeakerArr31Music         = 9,    // L R Lfe S
    kSpeakerArr40Cine          = 10,   // L R C S
    kSpeakerArr40Music         = 11,   // L R Ls Rs
    kSpeakerArr41Cine          = 12,   // L R C Lfe S
    kSpeakerArr41Music         = 13,   // L R Lfe Ls Rs
    kSpeakerArr50              = 14,   // L R C Ls Rs
    kSpeakerArr51              = 15,   // L R C Lfe Ls Rs
    kSpeakerArr60Cine          = 16,   // L R C Ls Rs Cs
    kSpeakerArr60Music         = 17,   // L R Ls Rs Sl Sr
    kSpeakerArr61Cine          = 18,   // L R C Lfe Ls Rs Cs
    kSpeakerArr61Music         = 19,   // L R Lfe Ls Rs Sl Sr
    kSpeakerArr70Cine          = 20,   // L R C Ls Rs Lc Rc
    kSpeakerArr70Music         = 21,   // L R C Ls Rs Sl Sr
    kSpeakerArr71Cine          = 22,   // L R C Lfe Ls Rs Lc Rc
    kSpeakerArr71Music         = 23,   // L R C Lfe Ls Rs Sl Sr
    kSpeakerArr80Cine          = 24,   // L R C Ls Rs Lc Rc Cs
    kSpeakerArr80Music         = 25,   // L R C Ls Rs Cs Sl Sr
    kSpeakerArr81Cine          = 26,   // L R C Lfe Ls Rs Lc Rc Cs
    kSpeakerArr81Music         = 27,   // L R C Lfe Ls Rs Cs Sl Sr
    kSpeakerArr102             = 28,   // L R C Lfe Ls Rs Tfl Tfc Tfr Trl Trr Lfe2
    kNumSpeakerArr             = 29
};

//==============================================================================
// Editor keyboard input (effEditKeyDown, effEditKeyUp).
struct VstKeyCode
{
    VstInt32 character;                 // ASCII, or 0 when virt is used
    unsigned char virt;                 // virtual key code
    unsigned char modifier;             // VstModifierKey bits
};

enum VstModifierKey
{
    MODIFIER_SHIFT     = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,        // Alt, or Option on macOS
    MODIFIER_COMMAND   = 1 << 2,        // Ctrl on Windows/Linux, Command on macOS
    MODIFIER_CONTROL   = 1 << 3         // Control key on macOS
};

#endif // QUILLOTRON_VST2_AEFFECTX_H
