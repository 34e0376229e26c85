/*
 * Holds the time signature on two sides: the atom keeps the model's four values, and the node
 * turns changes of them into timed events for each audio block. A model setter sends the whole
 * record to the node, where it replaces the current value. In a block, runLaneBlock has to come
 * first, then a possible setFromLauncher, then processBlock, which reads what both left behind and
 * clears it. Values that playback sets travel back as messages, which the atom writes into the
 * model.
 */
#include "engine/slave/model/transport/TimeSignatureValueAtom.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"
#include "engine/slave/model/sequencer/SequencerEvents.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace vnl::core {

TimeSignatureValueAtomNode::TimeSignatureValueAtomNode(EngineObject* atom, const TimeSignature& value,
                                                       const TimeSignatureAutomationState& automation) noexcept
    : EngineObjectNode(atom), mCurrent(value), mTrackAutomation(automation.mTrackAutomation),
      mManualOverride(automation.mManualOverride), mAlignmentDelay(automation.mAlignmentDelay) {}

TimeSignatureValueAtomNode::~TimeSignatureValueAtomNode() {
    leaveLane(mLaneChain);
}

void TimeSignatureValueAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    // Null arguments are ignored, and so is a value record with fewer than four entries, so the
    // current signature is never half replaced.
    if (arguments == nullptr)
        return;
    switch (key) {
    case kValueKey: {
        if (arguments->count() < 4)
            return;
        TimeSignature value;
        value.mCode = GridCode(static_cast<uint32>(arguments->intAt(0)));
        value.mStart = arguments->int64At(1);
        value.mStartMeasure = arguments->intAt(2);
        value.mStartTicks = arguments->intAt(3);
        mCurrent = value;
        // A value from the application holds from the start of the block, so a launch time noted
        // earlier must not delay it.
        mChangeTime = 0;
        return;
    }
    case ValueAtomNode::kTrackAutomationKey:
        if (arguments->count() > 0)
            mTrackAutomation = arguments->boolAt(0);
        return;
    case ValueAtomNode::kRestoreAutomationKey:
        // Without an override there is nothing to restore. Otherwise the flag stays pending until
        // processBlock, which knows whether this block's automation already brought a value.
        if (mManualOverride) {
            setManualOverride(false);
            mRestorePending = true;
        }
        return;
    case ValueAtomNode::kAlignmentDelayKey:
        if (arguments->count() > 0) {
            mAlignmentDelay = arguments->intAt(0);
            // The delay is also kept in the node, so a chain attached later receives it in
            // attachLaneChain.
            if (mLaneChain != nullptr)
                mLaneChain->setAlignmentDelay(mAlignmentDelay);
        }
        return;
    default:
        return;
    }
}

AutomationLaneChain* TimeSignatureValueAtomNode::createLaneChain() {
    // The node does not keep this pointer; mLaneChain changes in attachLaneChain and
    // detachLaneChain.
    return new AutomationLaneChain(AutomationLaneChain::kTimeSignatureLanes, 1,
                                   engine::kTimeSignatureAutomationEventCode);
}

void TimeSignatureValueAtomNode::attachLaneChain(AutomationLaneChain* chain) {
    mLaneChain = chain;
    mLaneEvents = nullptr;
    if (chain != nullptr)
        chain->setAlignmentDelay(mAlignmentDelay);
}

void TimeSignatureValueAtomNode::detachLaneChain() {
    mLaneChain = nullptr;
    // The events pointer refers to a buffer inside the chain, so it must go together with the
    // chain.
    mLaneEvents = nullptr;
}

void TimeSignatureValueAtomNode::runLaneBlock(const engine::ProcessContext& context) {
    // Cleared before the early return, so that a block without lane output cannot read the buffer
    // of an earlier one.
    mLaneEvents = nullptr;
    if (mLaneChain == nullptr || !mLaneChain->updateHold(context.mFrames))
        return;
    // The application is told when the playing state flips, not in every block.
    if (mLaneChain->clipPlaying() != mPlayingClipAutomation) {
        mPlayingClipAutomation = mLaneChain->clipPlaying();
        postMessageToObject(ValueAtomNode::kClipAutomationMessage,
                            new ValueAtomMessage(mPlayingClipAutomation ? 1.0 : 0.0, nullptr));
    }
    mLaneEvents = &mLaneChain->events();
}

void TimeSignatureValueAtomNode::pushEvent(EventTime time, const TimeSignature& value) noexcept {
    // When the array is full the event is dropped, but the value still counts as last sent, so the
    // next block's carried-in entry starts from it.
    if (mEventCount < kMaxEvents)
        mEvents[mEventCount++] = TimeSignatureChange{time, value};
    mLastSent = value;
    mSentAny = true;
}

void TimeSignatureValueAtomNode::postPlayed(const TimeSignature& value) noexcept {
    mLastPosted = value;
    mPostedAny = true;
    postMessageToObject(kPlayedValueMessage, new TimeSignatureMessage(value));
}

bool TimeSignatureValueAtomNode::applyAutomated(EventTime time, const TimeSignature& value) noexcept {
    mCurrent = value;
    // Posting and sending are decided separately: after an override ends, the same signature is
    // posted again even when it needs no new event.
    if (!mPostedAny || !(value == mLastPosted))
        postPlayed(value);
    if (mSentAny && value == mLastSent)
        return false;
    pushEvent(std::max<EventTime>(time, 0), value);
    return true;
}

void TimeSignatureValueAtomNode::setManualOverride(bool on) noexcept {
    mManualOverride = on;
    postMessageToObject(ValueAtomNode::kManualOverrideMessage, new ValueAtomMessage(on ? 1.0 : 0.0, nullptr));
    // The next value automation plays is told to the application again.
    mPostedAny = false;
}

void TimeSignatureValueAtomNode::processBlock() noexcept {
    // The carried-in entry below takes one of the 64 slots, which leaves 63 for changes. The first
    // block has no such entry and gets the current value at time 0 from the last step.
    mEventCount = 0;
    // The value carried in from before the block holds up to the block's first change.
    if (mSentAny)
        mEvents[mEventCount++] = TimeSignatureChange{std::numeric_limits<EventTime>::min(), mLastSent};
    bool pushed = false;
    // After a launch in this block the lane's events are passed over, so the launched signature is
    // not overwritten.
    if (mLaneEvents != nullptr && !mLaunched) {
        const engine::EventBufferBase& events = *mLaneEvents;
        for (base::core::uint32 i = 0; i < events.count(); ++i) {
            engine::AutomationEvent<TimeSignature> e;
            std::memcpy(&e, events.slot(i), sizeof(e));
            if (!e.mAutomated)
                continue;
            // The flag is passed on to the model with the value, so an automated signature must
            // not carry it.
            e.mValue.mFromLauncher = false;
            mLastAutomated = e.mValue;
            mHasAutomated = true;
            // The call stands left of the "or" so that it runs for each event, even once pushed is
            // true.
            if (!mManualOverride)
                pushed = applyAutomated(e.mTime, e.mValue) || pushed;
        }
    }
    // Restored control brings back what automation plays, when it still plays.
    if (mRestorePending && !mManualOverride && mHasAutomated && !pushed && mLaneChain != nullptr &&
        mLaneChain->isLaneActive(0))
        pushed = applyAutomated(0, mLastAutomated);
    mRestorePending = false;
    // Covers values set by the application or a launch. With mCurrent at 3/4, 4/4 last sent and a
    // launch at time 512, one 3/4 event goes out at 512; a negative time becomes 0.
    if (!pushed && (!mSentAny || !(mCurrent == mLastSent)))
        pushEvent(std::max<EventTime>(mChangeTime, 0), mCurrent);
    mChangeTime = 0;
    mLaneEvents = nullptr;
    mLaunched = false;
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
    // Worked out before anything changes, because setManualOverride below alters the flag it
    // depends on.
    const bool takesOver = hasAutomation() && !mManualOverride;
    // A matching signature that falls on the bar grid needs no change. With a start of 0 and bars
    // of 4 beats, a launch at 8 returns here, while one at 6 leaves a remainder of 2 and is
    // applied. A launch that takes over from automation is applied even when it matches, since the
    // override must still be set.
    if (value.mCode == mCurrent.mCode && mCurrent.mCode.isValid() && !takesOver) {
        const BeatTime bars = mCurrent.mCode.barLength();
        if (bars > 0 && (position - mCurrent.mStart) % bars == 0)
            return;
    }
    mCurrent = value;
    mChangeTime = time;
    mLaunched = true;
    // The launched signature takes over from the automation until the application restores its control.
    if (takesOver)
        setManualOverride(true);
    postPlayed(value);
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
    TimeSignatureAutomationState automation;
    automation.mTrackAutomation = getHasTrackAutomation();
    automation.mManualOverride = getIsManualOverride();
    automation.mAlignmentDelay = getAutomationPlaybackTimeAlignmentDelay();
    return new TimeSignatureValueAtomNode(this, signature(), automation);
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
    // Each of the four setters sends the complete record. When several records reach the node
    // before one block step, the last one wins and a single event results.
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
    // Nothing is lost without a node, because createNode reads the model's values when the node is
    // made.
    if (getNode() == nullptr || manager == nullptr)
        return;
    const TimeSignature value = signature();
    auto arguments = std::make_unique<engine::Arguments>();
    // The order must match the indices that setArguments reads for kValueKey. The code's bits
    // survive the cast to int32 and back.
    arguments->pushInt(static_cast<int32>(value.mCode.mCode));
    arguments->pushInt64(value.mStart);
    arguments->pushInt(value.mStartMeasure);
    arguments->pushInt(value.mStartTicks);
    arguments->pushBool(VantelDocument::isAssigningPreset());
    // The release hands the arguments over to the manager, so they must not be touched afterwards.
    manager->setArguments(getNode(), TimeSignatureValueAtomNode::kValueKey, arguments.release());
}

} // namespace vnl::core
