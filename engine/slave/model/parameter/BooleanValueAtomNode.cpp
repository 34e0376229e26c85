/*
 * Turns the values that reach an on/off parameter into output events. User input handlers work out
 * a state and queue it, while messages from the atom go straight to setValue(). At block time
 * routine() picks one of three routines; they start from beginOutputBlock() and pass changes
 * through write(), which compares them with mLastOutput. mEffective carries the state that
 * automation or the input port produced up to that comparison.
 */
#include "engine/slave/model/parameter/BooleanValueAtomNode.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/parameter/BooleanValueAtom.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"

#include <algorithm>

namespace vnl::core {

BooleanValueAtomNode::BooleanValueAtomNode(BooleanValueAtom* atom)
    : EventValueAtomNode<bool>(atom, atom->getValue(), false, false, engine::kBoolParameterCode),
      mFineThreshold(atom->usesFineModulationThreshold()) {
    // The buffer gets an event before any block runs, so a reader finds a value at once.
    // mForceOutput is still true here, which lets a later write() through even if it repeats that
    // value.
    mOutput.keepLastEvent();
    mOutput.buffer()->pushBoolEvent(0, mCurrent);
    setValue(mCurrent, kEngineOrigin, 0);
}

void BooleanValueAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (BooleanValueMessage message; key == BooleanValueMessage::kKey && BooleanValueMessage::read(arguments, message)) {
        setValue(message.mValue, message.mAssigningPreset ? kPresetOrInputOrigin : kApplicationOrigin, 0);
        return;
    }
    ValueAtomNode::setArguments(key, arguments);
}

AutomationLaneChain* BooleanValueAtomNode::createLaneChain() {
    return new AutomationLaneChain(AutomationLaneChain::kBooleanLanes, 1, kBoolAutomationEventCode);
}

void BooleanValueAtomNode::setFromNormalized(double x, EngineObjectNode* source, int32 time) {
    // Exactly 0.5 switches on, 0.49 stays off; NaN fails the comparison and counts as off.
    queueUserInput(x >= 0.5, source, time);
}

void BooleanValueAtomNode::step(int32 steps, double, double, EngineObjectNode* source, int32 time) {
    // Widened to 64 bits because 1 plus the largest int32 would overflow. On with -1 gives 0, so
    // off; off with 1 gives 1, so on; 0 steps keep the state.
    queueUserInput((mCurrent ? 1 : 0) + static_cast<base::core::int64>(steps) > 0, source, time);
}

void BooleanValueAtomNode::performAction(int32 kind, int32 time, EngineObjectNode* source) {
    switch (kind) {
    case 0:
        queueUserInput(!mCurrent, source, time);
        return;
    case 1:
        queueUserInput(true, source, time);
        return;
    case 2:
        queueUserInput(false, source, time);
        return;
    default:
        return;
    }
}

engine::ProcessCallback BooleanValueAtomNode::routine() {
    // Tested first because processPolyphonic() also covers the monophonic sum; the other way
    // round, a node with both flags would lose its voices.
    if (mHasPolyphonicModulation) {
        return engine::ProcessCallback::bind<&BooleanValueAtomNode::processPolyphonic>(this);
    }
    if (mHasModulation) {
        return engine::ProcessCallback::bind<&BooleanValueAtomNode::processModulated>(this);
    }
    return engine::ProcessCallback::bind<&BooleanValueAtomNode::process>(this);
}

bool BooleanValueAtomNode::outputMustChange() const {
    // A connected port counts as a change, as its events are read only inside a routine.
    return mEffective != mLastOutput || mForceOutput || mInput.isConnected();
}

void BooleanValueAtomNode::takeLaneValues(const AutomationLaneChain& chain) {
    if (chain.isLaneActive(0)) {
        mEffective = chain.laneValue(0) != 0.0;
        mAutomationBase = mEffective;
    }
}

void BooleanValueAtomNode::write(engine::EventTime time, bool value) noexcept {
    // A repeat is dropped only while the buffer holds an event; an empty one would leave readers
    // without a value.
    if (value == mLastOutput && !mForceOutput && !mOutput.buffer()->isEmpty()) {
        return;
    }
    mOutput.buffer()->pushBoolEvent(time, value);
    mLastOutput = value;
    mForceOutput = false;
}

void BooleanValueAtomNode::beginOutputBlock() noexcept {
    mOutput.keepLastEvent();
    if (mInput.isConnected() && !mInput.isEmpty()) {
        // The last event of the port decides: on then off within one block leaves an off value
        // untouched.
        const bool value = static_cast<const engine::BoolEvent*>(mInput.lastEvent())->mValue;
        if (value != mCurrent) {
            setValue(value, kPresetOrInputOrigin, 0);
            postValue(kEngineValueMessage, value ? 1.0 : 0.0, nullptr);
            write(0, mEffective);
        }
    }
}

void BooleanValueAtomNode::process(engine::ProcessContext&) noexcept {
    beginOutputBlock();
    if (const engine::EventBufferBase* events = drivingEvents()) {
        for (base::core::uint32 i = 0; i < events->count(); ++i) {
            const auto& event = *static_cast<const BoolAutomationEvent*>(events->slot(i));
            if (event.mValue != mLastOutput) {
                mEffective = event.mValue;
                // Rounds the time down to a whole frame: an event two and a half frames in is
                // written at frame 2.
                write((event.mTime / engine::kOneFrame) * engine::kOneFrame, event.mValue);
            }
        }
    } else if (mEffective != mLastOutput || mForceOutput) {
        write(0, mEffective);
    }
    finishBlock();
    writeDisplay(mLastOutput);
    goIdleWhenSettled();
}

void BooleanValueAtomNode::processModulated(engine::ProcessContext& context) noexcept {
    beginOutputBlock();
    // At least one frame is evaluated even if the context reports 0.
    const int32 frames = std::clamp(context.mFrames, 1, ModulationSum::kMaxFrames);
    ModulationSum sum;
    addMonophonicModulation(sum.buffer(), context, frames);
    const float threshold = modulationThreshold();
    // Events update mEffective first, then the frame's sum decides the state. write() drops
    // repeats, so 64 frames with one flip give one event.
    walkModulatedFrames(
        drivingEvents(), sum, frames,
        [this](const void* event) { mEffective = static_cast<const BoolAutomationEvent*>(event)->mValue; },
        [&](int32 frame) { write(frame * engine::kOneFrame, switchedState(mEffective, sum.at(frame), threshold)); });
    finishBlock();
    // No idle step follows as in process(): the sum can move while the value rests.
    writeDisplay(mLastOutput);
}

void BooleanValueAtomNode::processPolyphonic(engine::ProcessContext& context) noexcept {
    processModulated(context);
    runVoiceProcessors(context);
}

} // namespace vnl::core
