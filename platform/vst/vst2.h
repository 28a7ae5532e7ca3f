#pragma once
// The binary interface between a host and a VST 2 plug-in library, as far as this program uses
// it, laid out for 64-bit Linux. A plug-in is a shared library exporting an entry point
// ("VSTPluginMain", else "main") that takes the host's callback and returns the plug-in's effect
// record; from then on host and plug-in talk through the record's dispatcher and process
// routines and through the host callback, with the opcodes below.
//
// The layouts are fixed by the plug-ins already built against them: the static_asserts below pin
// every size and offset the program relies on. Pointer-sized words are intptr_t, 32-bit words
// int32_t, calls use the platform's C calling convention.
//
// Threads: whatever the caller's. Nothing here does anything; it only declares.

#include <cstddef>
#include <cstdint>

namespace kv::vst2 {

// Four characters packed first character highest, as the interface compares them.
constexpr int32_t fourcc(char a, char b, char c, char d) noexcept {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

struct AEffect;

using HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt);
using DispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                    float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);
// The library's entry point.
using EntryProc = AEffect* (*)(HostCallback host);

inline constexpr const char* entry_name = "VSTPluginMain";
inline constexpr const char* old_entry_name = "main";

// The record a plug-in hands the host; the plug-in owns it.
struct AEffect {
    int32_t magic;             // effect_magic
    DispatcherProc dispatcher; // the plug-in's opcode entry
    ProcessProc process;       // adds its output to the output buffers (old style)
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags; // eff_flags_*
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object; // the plug-in's own
    void* user;   // the host's own
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing; // writes its output over the output buffers
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);

inline constexpr int32_t effect_magic = fourcc('V', 's', 't', 'P');

enum : int32_t {
    eff_flags_has_editor = 1 << 0,
    eff_flags_can_replacing = 1 << 4,
    eff_flags_program_chunks = 1 << 5,
    eff_flags_is_synth = 1 << 8,
};

// Host to plug-in (the dispatcher's opcode).
enum : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effIdle = 53,
    effGetVstVersion = 58,
};

// Plug-in to host (the host callback's opcode).
enum : int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterSetTime = 9,
    audioMasterTempoAt = 10,
    audioMasterGetParameterQuantization = 12,
    audioMasterNeedIdle = 14,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterOpenFileSelector = 45,
};

// The host's transport, as the plug-in reads it (audioMasterGetTime).
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);

enum : int32_t { vst_midi_type = 1 };

// The head every event shares.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames; // samples from the start of the block the events go with
    int32_t flags;
    char data[16];
};
static_assert(sizeof(VstEvent) == 32);

struct VstMidiEvent {
    int32_t type; // vst_midi_type
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4]; // status, data 1, data 2, 0
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);

// A block of events; the array runs on past its declared two entries to numEvents.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];
};
static_assert(offsetof(VstEvents, reserved) == 8);
static_assert(offsetof(VstEvents, events) == 16);

// An editor's rectangle in pixels.
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(ERect) == 8);

// Program and bank files: every header word is big-endian.
inline constexpr int32_t chunk_magic = fourcc('C', 'c', 'n', 'K');
inline constexpr int32_t bank_magic = fourcc('F', 'x', 'B', 'k');
inline constexpr int32_t program_magic = fourcc('F', 'x', 'C', 'k');
inline constexpr int32_t bank_header_size = 156;
inline constexpr int32_t program_header_size = 56;
inline constexpr int32_t program_name_size = 28;

} // namespace kv::vst2
