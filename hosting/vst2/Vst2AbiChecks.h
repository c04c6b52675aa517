// Compile-time checks that our VST 2.4 interface header lays its records out as
// plug-ins and hosts built elsewhere expect. Include it from any of our own files.
//
// By default it checks the global-scope declarations. In a file that sees the header
// only through JUCE's `namespace Vst2`, define QUILLOTRON_VST2_ABI_NAMESPACE as Vst2 first.

#ifndef QUILLOTRON_VST2_ABI_CHECKS_H
#define QUILLOTRON_VST2_ABI_CHECKS_H

#ifndef QUILLOTRON_VST2_ABI_NAMESPACE
#include "pluginterfaces/vst2.x/aeffectx.h"
#define QUILLOTRON_VST2_ABI_NAMESPACE
#endif

namespace quillotron_vst2_abi_checks
{
// __builtin_offsetof needs no <cstddef>, so this file is safe anywhere.
#define QVST2(name) QUILLOTRON_VST2_ABI_NAMESPACE::name
// The type gets the namespace prefix, the member does not. With the prefix macro empty, the type
// expands to ::AEffect; with Vst2 it becomes Vst2::AEffect.
#define QVST2_OFFSET(type, member) __builtin_offsetof(QVST2 (type), member)

//==============================================================================
// Records made only of fixed-size fields: the same on every target.
static_assert (sizeof (QVST2 (VstInt16)) == 2 && sizeof (QVST2 (VstInt32)) == 4 && sizeof (QVST2 (VstInt64)) == 8, "integer widths");
// Dispatcher and host callback pass pointers through this type as values and results, so a
// narrower integer would cut addresses.
static_assert (sizeof (QVST2 (VstIntPtr)) == sizeof (void*), "VstIntPtr must be pointer sized");

// Four 16-bit fields in the order top, left, bottom, right. Swapping two of them keeps the size at
// 8, which is why offsets are checked too.
static_assert (sizeof (QVST2 (ERect)) == 8, "ERect");
static_assert (QVST2_OFFSET (ERect, left) == 2 && QVST2_OFFSET (ERect, right) == 6, "ERect members");

// Four 32-bit fields and 16 data bytes: 16 + 16 = 32.
static_assert (sizeof (QVST2 (VstEvent)) == 32, "VstEvent");
// Six 32-bit fields, four MIDI bytes and four single bytes: 24 + 4 + 4 = 32, the size of the
// generic event that lists point to.
static_assert (sizeof (QVST2 (VstMidiEvent)) == 32, "VstMidiEvent");
// Third field here and in VstEvent, so an event's time can be read through the generic header
// before its type is known.
static_assert (QVST2_OFFSET (VstMidiEvent, deltaFrames) == 8, "VstMidiEvent::deltaFrames");
static_assert (QVST2_OFFSET (VstMidiEvent, midiData) == 24, "VstMidiEvent::midiData");
static_assert (QVST2_OFFSET (VstMidiEvent, detune) == 28, "VstMidiEvent::detune");
static_assert (QVST2_OFFSET (VstMidiEvent, noteOffVelocity) == 29, "VstMidiEvent::noteOffVelocity");

// Eight doubles and six 32-bit integers: 64 + 24 = 88, already a multiple of 8, so there is no
// tail padding.
static_assert (sizeof (QVST2 (VstTimeInfo)) == 88, "VstTimeInfo");
static_assert (QVST2_OFFSET (VstTimeInfo, tempo) == 32, "VstTimeInfo::tempo");
// The integers begin right after the eight doubles; the frame rate is the fourth of them, at 64 +
// 12 = 76, and the flags the sixth, at 64 + 20 = 84.
static_assert (QVST2_OFFSET (VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo::timeSigNumerator");
static_assert (QVST2_OFFSET (VstTimeInfo, smpteFrameRate) == 76, "VstTimeInfo::smpteFrameRate");
static_assert (QVST2_OFFSET (VstTimeInfo, flags) == 84, "VstTimeInfo::flags");

// 64 label bytes, two 32-bit fields, 8 short-label bytes and 48 spare bytes: 64 + 8 + 8 + 48 =
// 128. Changing a string-length constant moves every later member.
static_assert (sizeof (QVST2 (VstPinProperties)) == 128, "VstPinProperties");
static_assert (QVST2_OFFSET (VstPinProperties, flags) == 64, "VstPinProperties::flags");
static_assert (QVST2_OFFSET (VstPinProperties, arrangementType) == 68, "VstPinProperties::arrangementType");
static_assert (QVST2_OFFSET (VstPinProperties, shortLabel) == 72, "VstPinProperties::shortLabel");

// Four floats, a 64-byte name, the type and 28 spare bytes: 16 + 64 + 4 + 28 = 112. This is also
// the stride of the speakers array below.
static_assert (sizeof (QVST2 (VstSpeakerProperties)) == 112, "VstSpeakerProperties");
static_assert (QVST2_OFFSET (VstSpeakerProperties, name) == 16, "VstSpeakerProperties::name");
static_assert (QVST2_OFFSET (VstSpeakerProperties, type) == 80, "VstSpeakerProperties::type");

// JUCE copies and allocates this at full size, so the eight speakers must be inline.
static_assert (sizeof (QVST2 (VstSpeakerArrangement)) == 8 + 8 * 112, "VstSpeakerArrangement");
// Speaker n starts at 8 + 112 * n, so the one at index 2 is at 232.
static_assert (QVST2_OFFSET (VstSpeakerArrangement, speakers) == 8, "VstSpeakerArrangement::speakers");

// The members end at byte 150; 4-byte alignment rounds the record up to 152.
static_assert (sizeof (QVST2 (VstParameterProperties)) == 152, "VstParameterProperties");
static_assert (QVST2_OFFSET (VstParameterProperties, flags) == 76, "VstParameterProperties::flags");
static_assert (QVST2_OFFSET (VstParameterProperties, shortLabel) == 96, "VstParameterProperties::shortLabel");
// The offset follows from 76 + 5 * 4 = 96 for the short label, plus its 8 bytes. The 16-bit index
// then puts the category at 106, and its 24 bytes end at 130.
static_assert (QVST2_OFFSET (VstParameterProperties, displayIndex) == 104, "VstParameterProperties::displayIndex");
static_assert (QVST2_OFFSET (VstParameterProperties, category) == 106, "VstParameterProperties::category");
static_assert (QVST2_OFFSET (VstParameterProperties, numParametersInCategory) == 130, "VstParameterProperties::numParametersInCategory");

// One 32-bit field and two single bytes make 6, padded to 8.
static_assert (sizeof (QVST2 (VstKeyCode)) == 8, "VstKeyCode");

//==============================================================================
// Records with pointers: figures for 64-bit and 32-bit targets.
#if defined(__x86_64__) || defined(__aarch64__) || defined(_WIN64)
static_assert (sizeof (QVST2 (AEffect)) == 192, "AEffect");
// The 4-byte magic is followed by 4 bytes of padding, since pointers need 8-byte alignment here.
static_assert (QVST2_OFFSET (AEffect, dispatcher) == 8, "AEffect::dispatcher");
static_assert (QVST2_OFFSET (AEffect, process) == 16, "AEffect::process");
static_assert (QVST2_OFFSET (AEffect, setParameter) == 24, "AEffect::setParameter");
static_assert (QVST2_OFFSET (AEffect, getParameter) == 32, "AEffect::getParameter");
// Four 8-byte function pointers lie between 8 and 40; five 32-bit fields follow.
static_assert (QVST2_OFFSET (AEffect, numPrograms) == 40, "AEffect::numPrograms");
static_assert (QVST2_OFFSET (AEffect, numParams) == 44, "AEffect::numParams");
static_assert (QVST2_OFFSET (AEffect, numInputs) == 48, "AEffect::numInputs");
static_assert (QVST2_OFFSET (AEffect, numOutputs) == 52, "AEffect::numOutputs");
static_assert (QVST2_OFFSET (AEffect, flags) == 56, "AEffect::flags");
// The five integers end at 60, and padding moves this pointer-sized field to 64.
static_assert (QVST2_OFFSET (AEffect, resvd1) == 64, "AEffect::resvd1");
static_assert (QVST2_OFFSET (AEffect, resvd2) == 72, "AEffect::resvd2");
static_assert (QVST2_OFFSET (AEffect, initialDelay) == 80, "AEffect::initialDelay");
static_assert (QVST2_OFFSET (AEffect, ioRatio) == 92, "AEffect::ioRatio");
// Three integers and a float fill 80 to 96 exactly, so no padding precedes the pointer.
static_assert (QVST2_OFFSET (AEffect, object) == 96, "AEffect::object");
static_assert (QVST2_OFFSET (AEffect, user) == 104, "AEffect::user");
static_assert (QVST2_OFFSET (AEffect, uniqueID) == 112, "AEffect::uniqueID");
static_assert (QVST2_OFFSET (AEffect, version) == 116, "AEffect::version");
static_assert (QVST2_OFFSET (AEffect, processReplacing) == 120, "AEffect::processReplacing");
static_assert (QVST2_OFFSET (AEffect, processDoubleReplacing) == 128, "AEffect::processDoubleReplacing");
// The last member: 136 + 56 spare bytes = 192, the whole record.
static_assert (QVST2_OFFSET (AEffect, future) == 136, "AEffect::future");

static_assert (sizeof (QVST2 (VstEvents)) == 32, "VstEvents");
static_assert (QVST2_OFFSET (VstEvents, reserved) == 8, "VstEvents::reserved");
// The declared array holds two pointers, but a list of n events takes 16 + 8 * n bytes, so code
// must not size a longer list with sizeof.
static_assert (QVST2_OFFSET (VstEvents, events) == 16, "VstEvents::events");

static_assert (sizeof (QVST2 (VstMidiSysexEvent)) == 48, "VstMidiSysexEvent");
static_assert (QVST2_OFFSET (VstMidiSysexEvent, dumpBytes) == 16, "VstMidiSysexEvent::dumpBytes");
// Five 32-bit fields end at 20; padding brings this one to 24, and three 8-byte members then end
// at 48.
static_assert (QVST2_OFFSET (VstMidiSysexEvent, resvd1) == 24, "VstMidiSysexEvent::resvd1");
static_assert (QVST2_OFFSET (VstMidiSysexEvent, sysexDump) == 32, "VstMidiSysexEvent::sysexDump");
static_assert (QVST2_OFFSET (VstMidiSysexEvent, resvd2) == 40, "VstMidiSysexEvent::resvd2");
#elif defined(__i386__) || defined(__arm__) || defined(_M_IX86)
// With 4-byte pointers nothing needs padding: 88 bytes up to the end of processDoubleReplacing,
// plus 56 spare bytes, make 144.
static_assert (sizeof (QVST2 (AEffect)) == 144, "AEffect");
static_assert (QVST2_OFFSET (AEffect, dispatcher) == 4, "AEffect::dispatcher");
// The magic and four pointers take 20 bytes and numPrograms 4 more.
static_assert (QVST2_OFFSET (AEffect, numParams) == 24, "AEffect::numParams");
static_assert (QVST2_OFFSET (AEffect, flags) == 36, "AEffect::flags");
static_assert (QVST2_OFFSET (AEffect, object) == 64, "AEffect::object");
static_assert (QVST2_OFFSET (AEffect, uniqueID) == 72, "AEffect::uniqueID");
static_assert (QVST2_OFFSET (AEffect, processReplacing) == 80, "AEffect::processReplacing");
static_assert (QVST2_OFFSET (AEffect, processDoubleReplacing) == 84, "AEffect::processDoubleReplacing");

static_assert (sizeof (QVST2 (VstEvents)) == 16, "VstEvents");
// Eight 4-byte members, with the dump pointer seventh, at 6 * 4 = 24.
static_assert (sizeof (QVST2 (VstMidiSysexEvent)) == 32, "VstMidiSysexEvent");
static_assert (QVST2_OFFSET (VstMidiSysexEvent, sysexDump) == 24, "VstMidiSysexEvent::sysexDump");
#endif

//==============================================================================
// A few values that the placeholder headers got wrong, and that are easy to mistype.
static_assert (QVST2 (kEffectMagic) == 0x56737450, "kEffectMagic");
// Most of these enumerators are numbered by position, so one entry added or dropped shifts all
// that follow. The checks are spread along the list and end at its last entry, 79, to catch such a
// shift.
static_assert (QVST2 (effProcessEvents) == 25 && QVST2 (effVendorSpecific) == 50 && QVST2 (effCanDo) == 51
                   && QVST2 (effIdle) == 53 && QVST2 (effGetVstVersion) == 58 && QVST2 (effGetSpeakerArrangement) == 69
                   && QVST2 (effSetProcessPrecision) == 77 && QVST2 (effGetNumMidiOutputChannels) == 79,
               "effect opcodes");
// This list counts on from an explicit 6 and ends at 49. The value 15 must also agree with
// sizeWindowOpcode in VstHostRecord.h, which the host callback compares against.
static_assert (QVST2 (audioMasterWantMidi) == 6 && QVST2 (audioMasterIOChanged) == 13 && QVST2 (audioMasterSizeWindow) == 15
                   && QVST2 (audioMasterGetCurrentProcessLevel) == 23 && QVST2 (audioMasterCanDo) == 37
                   && QVST2 (audioMasterGetDirectory) == 41 && QVST2 (audioMasterEndEdit) == 44
                   && QVST2 (audioMasterGetInputSpeakerArrangement) == 49,
               "host opcodes");
// Bit masks, not positions: bit 1 is 2 and bit 2 is 4.
static_assert (QVST2 (kVstPinIsStereo) == 2 && QVST2 (kVstPinUseSpeaker) == 4, "pin flags");
static_assert (QVST2 (kSpeakerArr51) == 15 && QVST2 (kSpeakerArr102) == 28 && QVST2 (kSpeakerLfe2) == 19, "speakers");
// The frame rates skip 8 and 9; numbered without that gap, the last would be 11 instead of 13.
static_assert (QVST2 (kVstSmpte60fps) == 13 && QVST2 (kVstClockValid) == (1 << 15), "time info");

#undef QVST2_OFFSET
#undef QVST2
} // namespace quillotron_vst2_abi_checks

#endif // QUILLOTRON_VST2_ABI_CHECKS_H
