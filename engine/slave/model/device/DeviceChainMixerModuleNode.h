#pragma once

// Aims: the node of a nested chain's mixer strip: a strip node whose mute signal is "a|b" of the strip's own mute
// (a) and the enclosing track's mute (b).
//
// Notes
// - Both inputs of the "a|b" processor start on the strip's own mute; input b moves to the track's mute once the
//   binding arrives (DeviceChainMixerModule::kTrackMuteKey). The mute expression and the sends read the "a|b"
//   output in place of the strip's own mute.
// - Made on the model thread; the binding to the track is queued there too (see DeviceChainMixerModule.h).
// - The strip listens to the enclosing track's running (TrackRunsListener.h): while the track does not run, neither
//   do the strip's sends, which fall silent instead of offering their last block.

#include "engine/core/processor/BoolExpressionProcessor.h"
#include "engine/slave/model/mixer/MixerModuleNode.h"
#include "engine/slave/model/track/TrackRunsListener.h"

namespace vnl::core {

class DeviceChainMixerModule;

/// The node of a DeviceChainMixerModule (see the top of this header).
class alignas(64) DeviceChainMixerModuleNode : public MixerModuleNode, public TrackRunsListener {
public:
    /// The strip's node; queues the binding to the enclosing track (model thread; throws std::bad_alloc).
    explicit DeviceChainMixerModuleNode(DeviceChainMixerModule* module);
    ~DeviceChainMixerModuleNode() override;

    void initialize() override;
    /// Key 3: input b of the "a|b" processor takes the pointer's outport (the strip's own mute when null).
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Leaves the track's listeners (audio thread).
    void removedFromGraph() override;
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    engine::ProcessCallback getProcessCallback() override;
    /// The "!b&(a|c)" expression with a fed from the "a|b" processor.
    void buildMuteExpression() override;

    /// The mute signal: own mute or track mute.
    engine::Outport* muteSignalOutport() noexcept { return mMuteOr.getOutport(0); }
    /// The taps the chain's audio sources follow: the strip's input, the output of the mute stage and that of the
    /// alignment delay.
    engine::Outport* preFaderOutport() const noexcept { return mInput; }
    engine::Outport* postFaderMutedOutport() noexcept { return mMute.getOutport(0); }
    engine::Outport* compensatedOutport() noexcept { return mDelay.getOutport(0); }
    /// The outport input b of the "a|b" processor reads (audio thread or tests).
    engine::Outport* trackMuteSource() const noexcept { return mTrackMute; }

    /// The "a|b" processor, then the strip (audio thread); the first block finds the enclosing track.
    void processChain(engine::ProcessContext& context);

private:
    void setTrackRuns(bool runs) noexcept override { setChannelRuns(runs); }

    engine::BoolOrProcessor mMuteOr;
    engine::Outport* mTrackMute = nullptr;
};

} // namespace vnl::core
