#pragma once

// The engine class of the transport's "time_signature" and its node. The atom's value is a whole time signature
// (packed signature, start position, start bar and ticks); every change reaches the node as one keyed record. Per
// block the node emits the signature as an event at frame 0 when it changed since the last one it sent, and the
// transport fills its per-frame signatures from that (TransportNode::refreshTimeSignatureAndGrid).
//
// Notes
// - An invalid packed signature is kept as it came (the application sees it back) but every reader takes 4/4 for
//   it (TimeSignature::effectiveCode), so nothing divides by zero.
// - The signature is the application's to set: a value from a hardware controller or any other user input on the
//   audio thread is ignored, never applied.
// - Automation lanes and launched clips that carry signatures come with the sequencer; until then the block's only
//   event is the current value.

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/TimeSignatureValueAtomBase.h"

namespace vnl::core {

/// The node of a TimeSignatureValueAtom; see the notes at the top of this header.
class TimeSignatureValueAtomNode : public EngineObjectNode {
public:
    /// Argument key: int32 packed value, int64 start (32.32), int32 start bar, int32 start ticks, bool preset.
    static constexpr int32 kValueKey = 2;
    /// Events one block can carry.
    static constexpr int32 kMaxEvents = 64;

    TimeSignatureValueAtomNode(EngineObject* atom, const TimeSignature& value) noexcept;

    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The block step (audio thread): this block's events.
    void processBlock() noexcept;

    const TimeSignature& current() const noexcept { return mCurrent; }
    const TimeSignatureChange* events() const noexcept { return mEvents; }
    int32 eventCount() const noexcept { return mEventCount; }

private:
    TimeSignature mCurrent;
    TimeSignature mLastSent;
    bool mSentAny = false;
    TimeSignatureChange mEvents[kMaxEvents];
    int32 mEventCount = 0;
};

/// The engine class of "time_signature_value_atom"; see the notes at the top of this header.
class TimeSignatureValueAtom : public TimeSignatureValueAtomBase {
public:
    TimeSignatureValueAtom() = default;

    EngineObjectNode* createNode() override;
    void setValue(base::core::int32 value) override;
    void setStartTime(double value) override;
    void setStartMeasure(base::core::int32 value) override;
    void setStartTicks(base::core::int32 value) override;

    /// The model's value as the node holds it.
    TimeSignature signature() const;

private:
    void sendValue();
};

} // namespace vnl::core
