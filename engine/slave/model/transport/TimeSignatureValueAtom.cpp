#include "engine/slave/model/transport/TimeSignatureValueAtom.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/VantelDocument.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace vnl::core {

TimeSignatureValueAtomNode::TimeSignatureValueAtomNode(EngineObject* atom, const TimeSignature& value) noexcept
    : EngineObjectNode(atom), mCurrent(value) {}

void TimeSignatureValueAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    // Only the application's value record: anything else (a controller's value among them) is not applied.
    if (key != kValueKey || arguments == nullptr || arguments->count() < 4)
        return;
    TimeSignature value;
    value.mCode = GridCode(static_cast<uint32>(arguments->intAt(0)));
    value.mStart = arguments->int64At(1);
    value.mStartMeasure = arguments->intAt(2);
    value.mStartTicks = arguments->intAt(3);
    mCurrent = value;
    mChangeTime = 0;
}

void TimeSignatureValueAtomNode::processBlock() noexcept {
    mEventCount = 0;
    // The value carried in from before the block holds up to the block's change.
    if (mSentAny)
        mEvents[mEventCount++] = TimeSignatureChange{std::numeric_limits<EventTime>::min(), mLastSent};
    if (!mSentAny || !(mCurrent == mLastSent)) {
        mEvents[mEventCount++] = TimeSignatureChange{std::max<EventTime>(mChangeTime, 0), mCurrent};
        mLastSent = mCurrent;
        mSentAny = true;
    }
    mChangeTime = 0;
}

void TimeSignatureValueAtomNode::setFromLauncher(EventTime time, BeatTime position, int32 bar, int32 tick,
                                                 GridCode signature) noexcept {
    if (!signature.isValid())
        return;
    TimeSignature value;
    value.mStart = position;
    value.mCode = signature;
    // A launch off the bar's start begins the signature's count at the next bar.
    value.mStartMeasure = tick != 0 ? bar + 1 : bar;
    value.mStartTicks = tick;
    value.mFromLauncher = true;
    if (value.mCode == mCurrent.mCode && mCurrent.mCode.isValid()) {
        const BeatTime bars = mCurrent.mCode.barLength();
        if (bars > 0 && (position - mCurrent.mStart) % bars == 0)
            return;
    }
    mCurrent = value;
    mChangeTime = time;
    postMessageToObject(kPlayedValueMessage, new TimeSignatureMessage(value));
}

TimeSignature TimeSignatureValueAtom::signature() const {
    TimeSignature value;
    value.mCode = GridCode(static_cast<uint32>(getValue()));
    value.mStart = engine::beatsFromDouble(getStartTime());
    value.mStartMeasure = getStartMeasure();
    value.mStartTicks = getStartTicks();
    return value;
}

EngineObjectNode* TimeSignatureValueAtom::createNode() {
    return new TimeSignatureValueAtomNode(this, signature());
}

void TimeSignatureValueAtom::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    if (id == TimeSignatureValueAtomNode::kPlayedValueMessage) {
        if (const auto* message = dynamic_cast<const TimeSignatureMessage*>(payload)) {
            const TimeSignature& v = message->mValue;
            setValueFromAutomationPlayback(static_cast<int32>(v.mCode.mCode), engine::beatsToDouble(v.mStart),
                                           v.mStartMeasure, v.mStartTicks, v.mFromLauncher);
        }
    }
    TimeSignatureValueAtomBase::receiveNodeMessage(id, payload);
}

void TimeSignatureValueAtom::setValue(base::core::int32 value) {
    TimeSignatureValueAtomBase::setValue(value);
    sendValue();
}

void TimeSignatureValueAtom::setStartTime(double value) {
    TimeSignatureValueAtomBase::setStartTime(value);
    sendValue();
}

void TimeSignatureValueAtom::setStartMeasure(base::core::int32 value) {
    TimeSignatureValueAtomBase::setStartMeasure(value);
    sendValue();
}

void TimeSignatureValueAtom::setStartTicks(base::core::int32 value) {
    TimeSignatureValueAtomBase::setStartTicks(value);
    sendValue();
}

void TimeSignatureValueAtom::sendValue() {
    engine::NodeManager* manager = engine::currentNodeManager();
    if (getNode() == nullptr || manager == nullptr)
        return;
    const TimeSignature value = signature();
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->pushInt(static_cast<int32>(value.mCode.mCode));
    arguments->pushInt64(value.mStart);
    arguments->pushInt(value.mStartMeasure);
    arguments->pushInt(value.mStartTicks);
    arguments->pushBool(VantelDocument::isAssigningPreset());
    manager->setArguments(getNode(), TimeSignatureValueAtomNode::kValueKey, arguments.release());
}

} // namespace vnl::core
