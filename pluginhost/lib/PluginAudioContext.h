#pragma once

// The audio side of an instance as the host core sees it: the buffers, events and parameter changes of one
// block (PluginNativeAudioContext) and the object that owns them for an instance (PluginAudioContext).
//
// Aims
// - One layout everywhere: a context points its buffers into a slot of the plug-in audio memory
//   (PluginAudioMemory.h) when it is bound, and into a private block of the same layout on the heap until then, so
//   a bound and an unbound context look the same to a format adapter and to the plug-in device.
// - Binding is cheap: the pointers are re-pointed only when the slot differs from the one they were last set for.
//
// Notes
// - The format adapters hold on to the PluginNativeAudioContext itself (never to the channel pointers it holds),
//   so re-pointing needs no call into the format.
// - At most 128 channels per direction: an instance whose buses name more is refused when its IO state is made
//   (PluginIOState), so no channel is silently left out.
// - Output events have room only when the IO state has an event output; otherwise their pointers stay null and
//   the capacity is 0, so a plug-in that sends nothing has nothing to write into.
// - start, process and stop belong to the kind of context: in process (LocalPluginAudioContext), in a host
//   process (the same on the host's side) or through a worker pipe to a host process (the remote proxy's).

#include "base/core/Object.h"
#include "base/core/Types.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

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

/// The transport of one block (100 bytes, packed), written by the plug-in device before each block.
#pragma pack(push, 1)
struct PluginTransportBlock {
    double mSampleRate;          ///< hertz
    double mTempo;               ///< beats per minute
    double mPlayPosition;        ///< quarter notes
    double mPlayTime;            ///< seconds
    double mTimeStamp;           ///< nanoseconds
    std::int64_t mReserved;      ///< 0
    double mLoopStart;           ///< quarter notes
    double mLoopEnd;             ///< quarter notes
    std::int32_t mDelay;         ///< frames
    std::int32_t mLatency;       ///< frames
    std::int64_t mPlayTimeSamples;
    std::int32_t mFlags;         ///< bit 0 playing, 2 started, 3 stopped, 4 loop, 5 recording, 6 automation write
    std::uint16_t mNumerator;
    std::uint16_t mDenominator;
    std::int32_t mTickRate;      ///< ticks per whole note
    std::int16_t mRecordStart;   ///< frame, -1 none
    std::int16_t mRecordStop;    ///< frame, -1 none
    std::uint8_t mUnused[4];
};
#pragma pack(pop)
static_assert(sizeof(PluginTransportBlock) == 100, "the transport block is 100 bytes");

/// The buffers of one block.
struct PluginNativeAudioContext {
    /// Channels per direction; those past the slot's 128 have buffers of their own context's.
    static constexpr int32 kMaxChannels = 1024;
    static constexpr int32 kMaxFrames = 1024;    ///< frames per block
    static constexpr int32 kMaxEvents = 256;     ///< events per direction
    static constexpr int32 kMaxParameterChanges = 65536; ///< parameter changes per block

    float* mInputs[kMaxChannels] = {};   ///< input channel c, kMaxFrames samples
    float* mOutputs[kMaxChannels] = {};  ///< output channel c
    int32 mInputChannelCount = 0;        ///< channels the instance's buses use
    int32 mOutputChannelCount = 0;       ///< channels the instance's buses use
    PluginAudioEvent* mInputEvents = nullptr;   ///< kMaxEvents records
    PluginAudioEvent* mOutputEvents = nullptr;  ///< kMaxEvents records; null without event outputs
    PluginParameterChange* mParameterChanges = nullptr; ///< kMaxParameterChanges records
    int32* mInputEventCount = nullptr;      ///< events of this block
    int32* mParameterChangeCount = nullptr; ///< changes of this block
    int32* mOutputEventCount = nullptr;     ///< events the instance wrote; null without event outputs
    PluginTransportBlock* mTransport = nullptr; ///< the block's transport
};

class PluginIOState;

/// The audio context of one instance: the buffers of its blocks in a slot of the plug-in audio memory or in its
/// private block, and the calls that start, run and stop its processing.
class PluginAudioContext : public base::core::Object {
public:
    /// A context for the channels of `state` and blocks of `blockSize` frames (1..1,024). With `privateBlock` the
    /// buffers point into a zeroed block of its own until the context is first bound; without, they are null.
    /// Channels from 128 on get zeroed buffers of frame-capacity floats of the context's own, which stay.
    PluginAudioContext(const PluginIOState& state, int32 blockSize, bool privateBlock);

    /// The buffers the instance processes.
    PluginNativeAudioContext* nativeContext() noexcept { return &mContext; }

    /// Binds the context to slot `slot` of the process's plug-in audio memory; false (and unbound) when there is
    /// no such slot. Lock-free and without heap use.
    virtual bool bindToSlot(int32 slot);
    /// Unbinds; the pointers stay where they are.
    virtual void unbind();
    /// Starts the instance's processing on the calling (audio) thread.
    virtual void start() = 0;
    /// Processes one block of `frames` (at most the block size); a PluginInstance::ProcessResult.
    virtual int32 process(int32 frames, bool inputActive, bool realTime) = 0;
    /// Stops the instance's processing.
    virtual void stop() = 0;

    /// The next input event record (its count raised), or null at capacity.
    PluginAudioEvent* addInputEvent() noexcept;
    /// The next output event record, or null at capacity.
    PluginAudioEvent* addOutputEvent() noexcept;
    /// The next parameter change record, or null at capacity.
    PluginParameterChange* addParameterChange() noexcept;
    /// The last parameter change of the block, or null.
    PluginParameterChange* lastParameterChange() noexcept;
    /// The input events of the block start again from none.
    void clearInputEvents() noexcept;
    /// The block's output events as far as they lie inside their capacity.
    int32 outputEventCount() const noexcept;
    /// Zeroes frame-capacity samples of every output channel.
    void clearOutputChannels() noexcept;

    int32 blockSize() const noexcept { return mBlockSize; }
    /// The block size rounded up to a multiple of 4.
    int32 frameCapacity() const noexcept { return mFrameCapacity; }
    /// Room for output events: kMaxEvents when the IO state has an event output, else 0.
    int32 outputEventCapacity() const noexcept { return mOutputEventCapacity; }
    int32 inputChannelCount() const noexcept { return mContext.mInputChannelCount; }
    int32 outputChannelCount() const noexcept { return mContext.mOutputChannelCount; }
    /// The bound slot, -1 when unbound.
    int32 currentSlot() const noexcept { return mCurrentSlot; }
    /// The slot the pointers were last set for, -1 before the first binding.
    int32 lastSlot() const noexcept { return mLastSlot; }
    PluginTransportBlock* transport() noexcept { return mContext.mTransport; }

    /// Set after a start, cleared after a stop (by the device or the host's audio thread).
    bool mStarted = false;

private:
    /// Points every buffer into the slot-layout block at `block`.
    void pointAt(base::core::uint8* block) noexcept;

    struct FreeBlock {
        void operator()(base::core::uint8* block) const noexcept { std::free(block); }
    };

    int32 mBlockSize;
    int32 mFrameCapacity;
    int32 mOutputEventCapacity;
    int32 mCurrentSlot = -1;
    int32 mLastSlot = -1;
    std::unique_ptr<base::core::uint8, FreeBlock> mPrivateBlock;
    /// The buffers of the channels past the slot's, input channels first.
    std::vector<float> mOwnChannels;
    PluginNativeAudioContext mContext;
};


} // namespace engine
