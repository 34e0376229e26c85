/*
 * Keeps an integer parameter's value in index space and turns it into an event stream that changes
 * only when the index does. Messages, normalized input, steps, the input port, automation lanes
 * and modulation all pass through clampToRange. routine picks one of three block routines, which
 * share beginOutputBlock and endOutputBlock; between these, write compares with mLastOutput and
 * converts the index to its output value. initializeValue has to set the range first, since the
 * clamping relies on it.
 */
#include "engine/slave/model/parameter/AbstractIntegerValueAtomNode.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

AbstractIntegerValueAtomNode::AbstractIntegerValueAtomNode(ValueAtom* atom, int32 resetValue)
    : EventValueAtomNode<int32>(atom, 0, resetValue, resetValue, engine::kIntParameterCode) {
    // The sentinel marks that nothing has been written yet, so the first index counts as a change.
    mEffective = kNone;
    mLastOutput = kNone;
}

void AbstractIntegerValueAtomNode::initializeValue(int32 min, int32 max, int32 index) {
    mMin = min;
    // std::clamp requires min <= max, so an inverted range collapses to the single value `min`.
    mMax = std::max(min, max);
    setValue(clampToRange(index), kEngineOrigin, 0);
    mOutput.keepLastEvent();
    // The emptiness test matters even for an unchanged index: the output must hold an event for
    // readers to find.
    if (mCurrent != mLastOutput || mOutput.buffer()->isEmpty()) {
        mOutput.pushEvent(engine::IntEvent{engine::kCarriedOverTime, outputValueForIndex(mCurrent)});
        mLastOutput = mCurrent;
    }
}

// Takes 64 bits so that callers can add steps or offsets without int32 overflow before the result
// is limited.
int32 AbstractIntegerValueAtomNode::clampToRange(base::core::int64 value) const noexcept {
    return static_cast<int32>(std::clamp<base::core::int64>(value, mMin, mMax));
}

void AbstractIntegerValueAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    // A message with this key that cannot be read falls through to the common handling below.
    if (IntegerValueMessage message; key == IntegerValueMessage::kKey && IntegerValueMessage::read(arguments, message)) {
        setValue(clampToRange(message.mValue), message.mAssigningPreset ? kPresetOrInputOrigin : kApplicationOrigin, 0);
        return;
    }
    ValueAtomNode::setArguments(key, arguments);
}

AutomationLaneChain* AbstractIntegerValueAtomNode::createLaneChain() {
    return new AutomationLaneChain(AutomationLaneChain::kIntegerLanes, 1, kIntAutomationEventCode);
}

// Splits [0, 1] into equally wide bins, one per integer. For the range 0 to 3, x = 0.5 gives 4 ·
// 0.5 = 2, and x = 1 gives 4, which clampToRange brings back to 3. Non-finite input is dropped,
// and the limit of ±4e9 keeps the cast to int64 defined for huge x.
void AbstractIntegerValueAtomNode::setFromNormalized(double x, EngineObjectNode* source, int32 time) {
    if (!std::isfinite(x)) {
        return;
    }
    const float steps = static_cast<float>(static_cast<base::core::int64>(mMax) - mMin + 1) * static_cast<float>(x);
    const base::core::int64 value = static_cast<base::core::int64>(mMin) + static_cast<base::core::int64>(
                                        std::floor(std::clamp(steps, -4.0e9F, 4.0e9F)));
    queueUserInput(clampToRange(value), source, time);
}

// Steps from mCurrent, not from the automated or modulated value. The bounds use the same bins as
// setFromNormalized: in the range 0 to 3 with high = 0.5, five steps up from 1 want 6 but stop at
// 2. A non-finite bound counts as 0, and if the bounds cross, the upper one wins.
void AbstractIntegerValueAtomNode::step(int32 steps, double low, double high, EngineObjectNode* source, int32 time) {
    auto bound = [this](double x) {
        const float b = static_cast<float>(static_cast<base::core::int64>(mMax) - mMin + 1) *
                        static_cast<float>(std::isfinite(x) ? x : 0.0);
        return clampToRange(static_cast<base::core::int64>(mMin) +
                            static_cast<base::core::int64>(std::floor(std::clamp(b, -4.0e9F, 4.0e9F))));
    };
    const base::core::int64 wanted = static_cast<base::core::int64>(mCurrent) + steps;
    const base::core::int64 lowest = std::max<base::core::int64>(bound(low), mMin);
    const base::core::int64 highest = std::min<base::core::int64>(bound(high), mMax);
    queueUserInput(static_cast<int32>(std::min(std::max(lowest, wanted), highest)), source, time);
}

// Divides by max − min rather than by the number of values, so both ends of the range map exactly
// to 0 and 1.
double AbstractIntegerValueAtomNode::normalize(int32 value) const {
    if (mMax == mMin) {
        return 0.0;
    }
    return std::clamp((static_cast<double>(value) - mMin) / (static_cast<double>(mMax) - mMin), 0.0, 1.0);
}

engine::ProcessCallback AbstractIntegerValueAtomNode::routine() {
    // Tested first because the polyphonic routine already includes the monophonic modulation.
    if (mHasPolyphonicModulation) {
        return engine::ProcessCallback::bind<&AbstractIntegerValueAtomNode::processPolyphonic>(this);
    }
    if (mHasModulation) {
        return engine::ProcessCallback::bind<&AbstractIntegerValueAtomNode::processModulated>(this);
    }
    return engine::ProcessCallback::bind<&AbstractIntegerValueAtomNode::process>(this);
}

bool AbstractIntegerValueAtomNode::outputMustChange() const {
    return mCachedPublished != mEffective;
}

void AbstractIntegerValueAtomNode::takeLaneValues(const AutomationLaneChain& chain) {
    if (chain.isLaneActive(0)) {
        const double value = chain.laneValue(0);
        // llround rounds halves away from zero, so 2.5 becomes 3; a non-finite lane value becomes
        // the minimum.
        mEffective = clampToRange(std::isfinite(value) ? static_cast<base::core::int64>(std::llround(value)) : mMin);
        mAutomationBase = mEffective;
    }
}

void AbstractIntegerValueAtomNode::write(engine::EventTime time, int32 index) noexcept {
    if (index == mLastOutput && !mOutput.buffer()->isEmpty()) {
        return;
    }
    mOutput.pushEvent(engine::IntEvent{time, outputValueForIndex(index)});
    mLastOutput = index;
}

void AbstractIntegerValueAtomNode::beginOutputBlock() noexcept {
    mOutput.keepLastEvent();
    // Only the last input event of the block counts. A changed value is stored, posted to the
    // model and written at time 0, ahead of whatever the routine writes afterwards.
    if (mInput.isConnected() && !mInput.isEmpty()) {
        const int32 value = clampToRange(static_cast<const engine::IntEvent*>(mInput.lastEvent())->mValue);
        if (value != mCurrent) {
            setValue(value, kPresetOrInputOrigin, 0);
            postValue(kEngineValueMessage, value, nullptr);
            mOutput.pushEvent(engine::IntEvent{0, outputValueForIndex(mEffective)});
            mLastOutput = mEffective;
        }
    }
}

void AbstractIntegerValueAtomNode::endOutputBlock() noexcept {
    finishBlock();
    writeDisplay(outputValueForIndex(mLastOutput));
}

void AbstractIntegerValueAtomNode::process(engine::ProcessContext&) noexcept {
    beginOutputBlock();
    if (const engine::EventBufferBase* events = drivingEvents()) {
        for (base::core::uint32 i = 0; i < events->count(); ++i) {
            const auto& event = *static_cast<const IntAutomationEvent*>(events->slot(i));
            write(event.mTime, clampToRange(event.mValue));
        }
    } else {
        write(0, mEffective);
    }
    endOutputBlock();
    // Only this routine may go idle; the modulated ones keep running.
    goIdleWhenSettled();
}

void AbstractIntegerValueAtomNode::processModulated(engine::ProcessContext& context) noexcept {
    beginOutputBlock();
    // At least one frame is evaluated, and no more than the sum can hold.
    const int32 frames = std::clamp(context.mFrames, 1, ModulationSum::kMaxFrames);
    ModulationSum sum;
    addMonophonicModulation(sum.buffer(), context, frames);
    walkModulatedFrames(
        drivingEvents(), sum, frames,
        [this](const void* event) {
            mEffective = clampToRange(static_cast<const IntAutomationEvent*>(event)->mValue);
        },
        [&](int32 frame) {
            // Adding 0.5 before floor rounds to the nearest integer: value 3 with a sum of 0.6
            // gives floor(4.1) = 4, with 0.4 it gives floor(3.9) = 3. write drops the frames whose
            // result repeats, so a slow modulation yields few events.
            write(frame * engine::kOneFrame,
                  clampToRange(static_cast<base::core::int64>(
                      std::floor(static_cast<double>(sum.at(frame)) + mEffective + 0.5))));
        });
    endOutputBlock();
}

void AbstractIntegerValueAtomNode::processPolyphonic(engine::ProcessContext& context) noexcept {
    // The voices run second, when the monophonic output of this block is already written.
    processModulated(context);
    runVoiceProcessors(context);
}

} // namespace vnl::core
