#pragma once

// The VST 2.4 binary interface as this host uses it: the effect record, the records passed through the dispatcher
// and the host callback, and the opcode numbers.
//
// Aims
// - Only what the adapter calls or answers is declared; layouts are pinned by static_asserts so that a change of
//   packing or of a field's type fails the build instead of corrupting a plug-in's memory.
//
// Notes
// - The interface is plain C with the platform's natural alignment; pointer-sized fields are intptr_t.
// - Fields the host never touches are kept as reserved bytes of the right size.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine::vst2 {

struct Effect;

/// The host callback: (effect, opcode, index, value, pointer, float) → answer.
using HostCallback = std::intptr_t (*)(Effect* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                       void* pointer, float opt);
/// The effect's dispatcher, same arguments as the host callback.
using DispatcherFunction = std::intptr_t (*)(Effect* effect, std::int32_t opcode, std::int32_t index,
                                             std::intptr_t value, void* pointer, float opt);
/// The accumulating and the replacing process.
using ProcessFunction = void (*)(Effect* effect, float** inputs, float** outputs, std::int32_t frames);
using SetParameterFunction = void (*)(Effect* effect, std::int32_t index, float value);
using GetParameterFunction = float (*)(Effect* effect, std::int32_t index);
/// A module's entry point ("VSTPluginMain" or "main").
using EntryFunction = Effect* (*)(HostCallback callback);

/// "VstP": the magic of every effect record.
constexpr std::int32_t kEffectMagic = 0x56737450;

/// The effect record a module's entry returns.
struct Effect {
    std::int32_t mMagic;                   ///< kEffectMagic
    DispatcherFunction mDispatcher;        ///< every opcode
    ProcessFunction mProcess;              ///< accumulating process (deprecated)
    SetParameterFunction mSetParameter;    ///< normalised value
    GetParameterFunction mGetParameter;    ///< normalised value
    std::int32_t mProgramCount;            ///< programs
    std::int32_t mParameterCount;          ///< parameters
    std::int32_t mInputCount;              ///< audio inputs
    std::int32_t mOutputCount;             ///< audio outputs
    std::int32_t mFlags;                   ///< EffectFlag bits
    std::intptr_t mHostReserved1;          ///< the host's: its instance
    std::intptr_t mHostReserved2;          ///< the host's: unused
    std::int32_t mInitialDelay;            ///< latency in frames
    std::int32_t mReserved[2];             ///< qualities (unused)
    float mIoRatio;                        ///< unused
    void* mObject;                         ///< the plug-in's own object
    void* mUser;                           ///< the plug-in's user pointer
    std::int32_t mUniqueId;                ///< four-character id
    std::int32_t mVersion;                 ///< plug-in version
    ProcessFunction mProcessReplacing;     ///< replacing process
    void* mProcessDoubleReplacing;         ///< not used by this host
    char mFuture[56];                      ///< reserved
};
static_assert(sizeof(void*) != 8 || sizeof(Effect) == 192, "the 64-bit effect record is 192 bytes");
static_assert(sizeof(void*) != 8 || offsetof(Effect, mFlags) == 56);
static_assert(sizeof(void*) != 8 || offsetof(Effect, mHostReserved1) == 64);
static_assert(sizeof(void*) != 8 || offsetof(Effect, mInitialDelay) == 80);
static_assert(sizeof(void*) != 8 || offsetof(Effect, mUniqueId) == 112, "unique id at 112");
static_assert(sizeof(void*) != 8 || offsetof(Effect, mProcessReplacing) == 120, "processReplacing at 120");
static_assert(sizeof(void*) != 4 || sizeof(Effect) == 144, "the 32-bit effect record is 144 bytes");

/// Bits of Effect::mFlags.
enum EffectFlag : std::int32_t {
    kFlagHasEditor = 1 << 0,
    kFlagCanReplace = 1 << 4,
    kFlagProgramChunks = 1 << 5,
    kFlagIsSynth = 1 << 8,
    kFlagNoSoundInStop = 1 << 9,
};

/// Dispatcher opcodes used by the host.
enum EffectOpcode : std::int32_t {
    kOpen = 0,
    kClose = 1,
    kSetProgram = 2,
    kGetProgram = 3,
    kSetProgramName = 4,
    kGetParameterLabel = 6,
    kGetParameterDisplay = 7,
    kGetParameterName = 8,
    kSetSampleRate = 10,
    kSetBlockSize = 11,
    kMainsChanged = 12,
    kEditorGetRect = 13,
    kEditorOpen = 14,
    kEditorClose = 15,
    kEditorIdle = 19,
    kGetChunk = 23,
    kSetChunk = 24,
    kProcessEvents = 25,
    kCanBeAutomated = 26,
    kGetProgramNameIndexed = 29,
    kGetInputProperties = 33,
    kGetOutputProperties = 34,
    kGetCategory = 35,
    kGetEffectName = 45,
    kGetVendorString = 47,
    kGetVendorVersion = 49,
    kVendorSpecific = 50,
    kCanDo = 51,
    kGetTailSize = 52,
    kIdle = 53,
    kGetParameterProperties = 56,
    kGetVstVersion = 58,
    kEditorKeyDown = 59,
    kEditorKeyUp = 60,
    kGetMidiKeyName = 66,
    kBeginSetProgram = 67,
    kEndSetProgram = 68,
    kShellGetNextPlugin = 70,
    kStartProcess = 71,
    kStopProcess = 72,
    kBeginLoadBank = 75,
};

/// Host callback opcodes answered by the host.
enum HostOpcode : std::int32_t {
    kHostAutomate = 0,
    kHostVersion = 1,
    kHostCurrentId = 2,
    kHostGetTime = 7,
    kHostProcessEvents = 8,
    kHostIoChanged = 13,
    kHostNeedIdle = 14,
    kHostSizeWindow = 15,
    kHostGetSampleRate = 16,
    kHostGetBlockSize = 17,
    kHostGetInputLatency = 18,
    kHostGetOutputLatency = 19,
    kHostGetProcessLevel = 23,
    kHostGetVendorString = 32,
    kHostGetProductString = 33,
    kHostGetVendorVersion = 34,
    kHostCanDo = 37,
    kHostGetLanguage = 38,
    kHostUpdateDisplay = 42,
    kHostBeginEdit = 43,
    kHostEndEdit = 44,
    kHostLastOpcode = 46, ///< every opcode above answers 0
};

/// Plug-in categories (kGetCategory).
enum Category : std::int32_t { kCategoryShell = 10, kCategoryGenerator = 11 };

/// The time information handed to the plug-in (kHostGetTime).
struct TimeInfo {
    double mSamplePosition;
    double mSampleRate;
    double mNanoseconds;
    double mQuarterPosition;
    double mTempo;
    double mBarStart;
    double mCycleStart;
    double mCycleEnd;
    std::int32_t mTimeSignatureNumerator;
    std::int32_t mTimeSignatureDenominator;
    std::int32_t mSmpteOffset;
    std::int32_t mSmpteFrameRate;
    std::int32_t mSamplesToNextClock;
    std::int32_t mFlags; ///< TimeInfoFlag bits
};
static_assert(sizeof(TimeInfo) == 88, "the time information record is 88 bytes");

/// Bits of TimeInfo::mFlags.
enum TimeInfoFlag : std::int32_t {
    kTimeTransportChanged = 1,
    kTimePlaying = 2,
    kTimeCycleActive = 4,
    kTimeRecording = 8,
    kTimeAutomationWriting = 64,
    kTimeAutomationReading = 128,
    kTimeNanosecondsValid = 256,
    kTimeQuarterPositionValid = 512,
    kTimeTempoValid = 1024,
    kTimeBarsValid = 2048,
    kTimeCyclePositionValid = 4096,
    kTimeSignatureValid = 8192,
};

/// Event types.
enum EventType : std::int32_t { kEventMidi = 1, kEventSysex = 6 };

/// The common head of every event.
struct Event {
    std::int32_t mType;
    std::int32_t mByteSize;    ///< size after the first two fields
    std::int32_t mDeltaFrames; ///< offset in the block
    std::int32_t mFlags;
    char mData[16];
};
static_assert(sizeof(Event) == 32);

/// A short MIDI message.
struct MidiEvent {
    std::int32_t mType; ///< kEventMidi
    std::int32_t mByteSize;
    std::int32_t mDeltaFrames;
    std::int32_t mFlags;
    std::int32_t mNoteLength;
    std::int32_t mNoteOffset;
    std::uint8_t mMidiData[4];
    std::int8_t mDetune;
    std::uint8_t mNoteOffVelocity;
    std::uint8_t mReserved1;
    std::uint8_t mReserved2;
};
static_assert(sizeof(MidiEvent) == 32, "MIDI events are 32 bytes");

/// A system-exclusive message.
struct SysexEvent {
    std::int32_t mType; ///< kEventSysex
    std::int32_t mByteSize;
    std::int32_t mDeltaFrames;
    std::int32_t mFlags;
    std::int32_t mDumpBytes;
    std::intptr_t mReserved1;
    char* mDump;
    std::intptr_t mReserved2;
};
static_assert(sizeof(void*) != 8 || sizeof(SysexEvent) == 48, "system-exclusive events are 48 bytes");

/// A block of events: a 16-byte head, then the event pointers (declared with two, allocated with more).
struct Events {
    std::int32_t mCount;
    std::intptr_t mReserved;
    Event* mEvents[2];
};
static_assert(sizeof(void*) != 8 || offsetof(Events, mEvents) == 16, "the events block has a 16-byte head");

/// The `index`th event pointer of a block; the pointers run past the declared two, so they are read through the
/// block's bytes rather than by indexing the member array.
inline const Event* eventAt(const Events* events, std::int32_t index) {
    const Event* event = nullptr;
    std::memcpy(&event,
                reinterpret_cast<const std::uint8_t*>(events) + offsetof(Events, mEvents) + index * sizeof event,
                sizeof event);
    return event;
}

/// An editor rectangle (kEditorGetRect).
struct Rect {
    std::int16_t mTop;
    std::int16_t mLeft;
    std::int16_t mBottom;
    std::int16_t mRight;
};
static_assert(sizeof(Rect) == 8);

/// Properties of an input or output pin.
struct PinProperties {
    char mLabel[64];
    std::int32_t mFlags; ///< bit 1: first of a stereo pair
    std::int32_t mArrangement;
    char mShortLabel[8];
    char mFuture[48];
};
static_assert(sizeof(PinProperties) == 128);
constexpr std::int32_t kPinIsStereo = 1 << 1;

/// Properties of a parameter.
struct ParameterProperties {
    float mStep;
    float mSmallStep;
    float mLargeStep;
    char mLabel[64];
    std::int32_t mFlags; ///< ParameterFlag bits
    std::int32_t mMinimum;
    std::int32_t mMaximum;
    std::int32_t mStepInteger;
    std::int32_t mLargeStepInteger;
    char mShortLabel[8];
    std::int16_t mDisplayIndex;
    std::int16_t mCategory;
    std::int16_t mParametersInCategory;
    std::int16_t mReserved;
    char mCategoryLabel[24];
    char mFuture[16];
};
static_assert(sizeof(ParameterProperties) == 152);
static_assert(offsetof(ParameterProperties, mLabel) == 12 && offsetof(ParameterProperties, mMinimum) == 80);
static_assert(offsetof(ParameterProperties, mMaximum) == 84 && offsetof(ParameterProperties, mCategoryLabel) == 112);

/// Bits of ParameterProperties::mFlags.
enum ParameterFlag : std::int32_t { kParameterIsSwitch = 1, kParameterUsesIntegerRange = 2, kParameterHasCategory = 32 };

/// A MIDI key's name (kGetMidiKeyName).
struct MidiKeyName {
    std::int32_t mProgram;
    std::int32_t mKey;
    char mName[64];
    std::int32_t mReserved;
    std::int32_t mFlags;
};
static_assert(sizeof(MidiKeyName) == 80);

/// What a bank holds, announced before loading it (kBeginLoadBank).
struct PatchChunkInfo {
    std::int32_t mVersion;
    std::int32_t mUniqueId;
    std::int32_t mPluginVersion;
    std::int32_t mElementCount;
    char mFuture[48];
};
static_assert(sizeof(PatchChunkInfo) == 64);

} // namespace engine::vst2
