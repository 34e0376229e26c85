/*
 * Gathers the timing of one block into a single view for the MIDI nodes. Values come from the
 * process context first, and a transport state, when given, then replaces or adds to them, so the
 * order of the two steps matters.
 */
#include "engine/slave/model/midi/MidiTransportFrames.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/transport/TransportNode.h"

namespace vnl::core {

MidiTransportFrames MidiTransportFrames::fromContext(const engine::ProcessContext& context,
                                                     const TransportBlockState* transport) noexcept {
    MidiTransportFrames view;
    view.mFrames = context.mFrames;
    view.mSampleRate = context.mSampleRate > 0.0 ? context.mSampleRate : 48000.0;
    view.mRealTime = context.mRealTime;
    view.mDeviceFrames = context.mDeviceFrames;
    view.mBlockOffset = context.mBlockOffset;
    view.mDeviceBlockNanos = context.mBlockTimeNanos;
    view.mGrooveRate = context.mGrooveRate;
    view.mGrooveAmount = context.mGrooveAmount;
    // A context without a tempo pointer counts as 120.
    view.mTempo = context.mTempo != nullptr ? *context.mTempo : 120.0;
    view.mStoppedIncrement = context.mBeatsPerFrame;
    view.mPosition = context.mPosition;
    view.mPositionPerFrame = context.mPositionTable;
    view.mIncrement = context.mBeatsPerFrame;
    view.mPlaying = context.mAdvancing;
    if (transport != nullptr) {
        view.mPlaying = transport->mPlaying;
        view.mPosition = transport->mPlayPosition;
        // The context's position table is kept when the transport has none of its own.
        if (transport->mPositionPerFrame != nullptr)
            view.mPositionPerFrame = transport->mPositionPerFrame;
        view.mBeatTimePerFrame = transport->mBeatTimePerFrame;
        view.mTempoPerFrame = transport->mTempoPerFrame;
        view.mBlockStartSeconds = transport->mPlayTimeSeconds;
        // Without a jump the index is -1, which no sample index in a block equals.
        view.mJumpFrame = transport->mJumped ? transport->mJumpFrame : -1;
    }
    return view;
}

} // namespace vnl::core
