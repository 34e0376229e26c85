#pragma once

// The audio side of an instance as the host core sees it: the buffers, events and parameter changes of one
// block (PluginNativeAudioContext) and the object that owns them for an instance (PluginAudioContext).
//
// Notes
// - The event and parameter-change records have the byte layout of the shared audio slot, so a context bound to
//   shared memory and one on the heap look the same to a format adapter.
// - Binding contexts to shared-memory slots and the worker pipes are the audio exchange's business; the host
//   core only stores the pointers and hands them to the format.

#include "base/core/Object.h"
#include "base/core/Types.h"

#include <cstdint>

namespace engine {

using base::core::int32;

/// One note or MIDI event of a block (29 bytes, packed, little-endian as in the shared slot).
#pragma pack(push, 1)
struct PluginAudioEvent {
    std::int16_t mKind;         ///< 0 short MIDI, 1 sysex, 2 note on, 3 note off, 4 note expression
    std::uint16_t mSampleOffset; ///< inside the block
    double mPosition;           ///< quarter notes (input events)
    std::uint8_t mData[17];     ///< by kind; see the accessors
};
#pragma pack(pop)
static_assert(sizeof(PluginAudioEvent) == 29, "event records are 29 bytes");

/// One parameter change of a block (8 bytes).
struct PluginParameterChange {
    float mValue;                 ///< normalised
    std::uint16_t mNativeIndex;   ///< parameter's native index
    std::uint16_t mOffsetAndFlag; ///< low 15 bits the sample offset, top bit the device's flag
};
static_assert(sizeof(PluginParameterChange) == 8, "parameter change records are 8 bytes");

/// The buffers of one block.
struct PluginNativeAudioContext {
    static constexpr int32 kMaxChannels = 128;   ///< channels per direction
    static constexpr int32 kMaxFrames = 1024;    ///< frames per block
    static constexpr int32 kMaxEvents = 256;     ///< events per direction
    static constexpr int32 kMaxParameterChanges = 65536; ///< parameter changes per block

    float* mInputs[kMaxChannels] = {};   ///< input channel c, kMaxFrames samples
    float* mOutputs[kMaxChannels] = {};  ///< output channel c
    int32 mInputChannelCount = 0;        ///< channels the instance's buses use
    int32 mOutputChannelCount = 0;       ///< channels the instance's buses use
    PluginAudioEvent* mInputEvents = nullptr;   ///< kMaxEvents records
    PluginAudioEvent* mOutputEvents = nullptr;  ///< kMaxEvents records
    PluginParameterChange* mParameterChanges = nullptr; ///< kMaxParameterChanges records
    int32* mInputEventCount = nullptr;      ///< events of this block
    int32* mParameterChangeCount = nullptr; ///< changes of this block
    int32* mOutputEventCount = nullptr;     ///< events the instance wrote
};

/// The audio context of one instance: owns or maps the buffers of its blocks.
class PluginAudioContext : public base::core::Object {
public:
    /// The buffers the instance processes.
    virtual PluginNativeAudioContext* nativeContext() = 0;
};

} // namespace engine
