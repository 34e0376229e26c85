#pragma once

// The transport component: the transport as signals of a device's atom graph, read each block from the process
// context, every history signal read `absolute delay` frames in the past (so a device late in a compensated chain
// sees the transport as it was when its audio was made).
//
// Outputs: 0 playing (bool), 1 beat position, 2 beats per frame, 3 transport time in seconds, 4 tempo in beats per
// minute, 5 grid ticks (float events, not delayed), 6 grooved beat position, 7 continuous beat count, 8 armed
// position (bool), 9 bar length in beats, 10 real time (bool). Outputs 1, 3, 6, 7 and 9 are 64-bit audio when
// "use_double_precision_beattime" is set, else 32-bit.
//
// Notes
// - Both precisions of the switchable outputs are made with the node: a switch only changes which is published
//   (nodes connected to them reconnect when the callback changes).
// - The context keeps per-frame histories of the play flags and beat increments only. Positions before the block
//   are taken back from the block's first frame at the increment; the transport time is the position at the
//   current tempo; the continuous beat count is summed here from the increments while playing (it does not jump
//   with loops). The context carries no grid tick list: output 5 carries a tick at every whole beat the block
//   crosses while playing.
// - The armed position (output 8), from the document's transport: true while a recording waits for the position to
//   reach its start, falling at the frame where the position, read `absolute delay` frames late, reached it.

#include "base/core/Types.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_common_atoms/TransportComponentBase.h"

#include <memory>

namespace vnl::core {
struct TransportBlockState;
} // namespace vnl::core

namespace vnl::common_atoms {

using base::core::int32;
using base::core::int64;
using base::core::uint32;

/// The node of a TransportComponent.
class alignas(64) TransportComponentNode final : public vnl::core::ComponentNode {
public:
    /// Argument keys.
    static constexpr int32 kAbsoluteDelayKey = 0;
    static constexpr int32 kDoublePrecisionKey = 1;
    /// Output indexes.
    enum Output : uint32 {
        kPlaying = 0,
        kBeatPosition = 1,
        kBeatIncrement = 2,
        kSeconds = 3,
        kTempo = 4,
        kGridTicks = 5,
        kGroovedPosition = 6,
        kContinuousBeats = 7,
        kArmed = 8,
        kBarLength = 9,
        kRealTime = 10,
    };
    /// Frames of the audio outputs.
    static constexpr int32 kFrames = 1024;

    /// A node of `component` (may be null in tests) with outputs of the given precision; throws std::bad_alloc.
    TransportComponentNode(vnl::core::Component* component, bool doublePrecision);
    ~TransportComponentNode() override;

    /// Outputs 0-10; null beyond.
    engine::Outport* getOutport(uint32 index) override;
    /// No inputs.
    bool connectInput(uint32, engine::Outport*) override { return false; }
    /// The ComponentNode initialisation, then the component's "absolute_delay".
    void initialize() override;
    /// Key 0 the delay, key 1 the precision (the switchable outputs are rebuilt); others ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The block routine.
    engine::ProcessCallback getProcessCallback() override;
    /// 10 (output 10 is reached by index but not counted).
    int32 outportLayoutCount() override { return 10; }
    /// The codes of the table above; 29 beyond index 10.
    int32 outportLayoutCode(int32 index) override;

    /// The delay in frames.
    int32 absoluteDelay() const noexcept { return mDelay; }
    /// Whether outputs 1, 3, 6, 7 and 9 carry 64-bit samples.
    bool doublePrecision() const noexcept { return mDoublePrecision; }
    /// The transport read instead of the document's (tests; null: the document's).
    void setTransportForTest(const vnl::core::TransportBlockState* transport) noexcept { mTestTransport = transport; }

private:
    void process(engine::ProcessContext& context) noexcept;
    /// The outport of switchable output `slot` (0-4 for outputs 1, 3, 6, 7, 9) in the current precision.
    engine::AudioOutport& switchable(int32 slot) const noexcept;
    void writeSample(int32 slot, int32 frame, double value) noexcept;

    engine::DiscreteParameterOutport mPlayingOut;
    engine::DiscreteParameterOutport mArmedOut;
    engine::DiscreteParameterOutport mRealTimeOut;
    engine::AudioOutport mIncrementOut;
    engine::AudioOutport mTempoOut;
    engine::EventOutport mTicksOut;
    /// Outputs 1, 3, 6, 7 and 9 in both precisions, made with the node so a switch never allocates.
    std::unique_ptr<engine::AudioOutport> mFloatOutputs[5];
    std::unique_ptr<engine::Audio64Outport> mDoubleOutputs[5];
    int32 mDelay = 0;
    bool mDoublePrecision = false;
    double mContinuousBeats = 0.0;
    const vnl::core::TransportBlockState* mTestTransport = nullptr;
};

/// "transport_component": forwards its two attributes to the node.
class TransportComponent : public TransportComponentBase {
public:
    /// A TransportComponentNode; throws std::bad_alloc.
    vnl::core::EngineObjectNode* createNode() override;
    /// Stores the value, then posts it under key 0.
    void setAbsoluteDelay(int32 value) override;
    /// Stores the value, then posts it under key 1.
    void setUseDoublePrecisionBeattime(bool value) override;
};

} // namespace vnl::common_atoms
