/*
 * Renders a continuous parameter block by block into a signal. Messages, user input and lanes
 * change the target state between blocks; render() then lets mRamp follow either mEffective or the
 * block's automation events, adds modulation, clamps and converts. The three routines share
 * render() and differ in modulation, voices and going idle. The range set by setRange() is in the
 * parameter's domain, so everything up to the clamp works there. initialize() has to run before
 * the first block, because it gives the ramp its rate and starting value.
 */
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/atoms/SignalDomainConversion.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"
#include "engine/slave/model/parameter/DecimalValueType.h"
#include "engine/slave/model/parameter/ValueAtomMessages.h"
#include "engine/slave/model/parameter/ValueProcessors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::core {

namespace {

/// The frames the output of `atom` holds.
int32 outputFrames(const DecimalValueAtom& atom) {
    const Oversampling* oversampling = atom.getOversampling();
    return DecimalValueAtomNode::signalFrames(oversampling == nullptr ? 0 : oversampling->getOrdinal());
}

/// The value origin's ordinals.
enum ValueOrigin : int32 { kOriginMin = 0, kOriginMax = 1, kOriginCenter = 2, kOriginDefault = 3 };

} // namespace

int32 DecimalValueAtomNode::signalFrames(int32 shift) noexcept {
    const int32 block = engine::currentInternalBlockSize() > 0 ? engine::currentInternalBlockSize()
                                                               : engine::kMaxInternalBlockSize;
    // A block of 64 at order 2 gives 256 frames; an order of 7 is held at 4 and gives 1024.
    return block << std::clamp(shift, 0, 4);
}

// mDomainSignal takes its size from mOutput, so mOutput must stay declared before it. setRange()
// can run here ahead of initialize(), as it leaves the curve alone while the ramp has no sample
// rate.
DecimalValueAtomNode::DecimalValueAtomNode(DecimalValueAtom* atom)
    : TypedValueAtomNode<float>(atom, 0.0F, kResetValue, kResetValue), mOutput(1, outputFrames(*atom)),
      mDomainSignal(engine::AudioBuffer::create(mOutput.buffer()->maxFrames(), 1)) {
    mEffective = kResetValue;
    mAutomationBase = kResetValue;
    if (const DecimalValueType* type = atom->decimalValueType()) {
        mDomain = DecimalValueType::ordinalOf(type->getDomain());
        mEngineDomain = DecimalValueType::ordinalOf(type->getEngineDomain());
        mValueOrigin = DecimalValueType::ordinalOf(type->getValueOrigin());
        mSmoothing = type->getParameterSmoothing();
        setRange(type->getMin(), type->getMax());
    }
}

void DecimalValueAtomNode::initialize() {
    TypedValueAtomNode<float>::initialize();
    const double rate = engine::currentSampleRate() > 0 ? engine::currentSampleRate() : 48000.0;
    // At 48000 and order 2 the ramp runs at 192000, one step for each oversampled frame.
    mRamp.init(rate * static_cast<double>(1 << std::clamp(oversampling(), 0, 4)), 0.0);
    if (!mSmoothing) {
        mRamp.disableCurve();
    }
    // The same range again, this time for the ramp's curve, which needs the rate set above.
    setRange(mMin, mMax);
    const double value = static_cast<DecimalValueAtom*>(valueAtom())->getValue();
    // std::clamp is undefined when the upper bound lies below the lower, hence the max(); a value
    // that is not finite starts at mMin.
    setValue(static_cast<float>(std::isfinite(value) ? std::clamp(value, mMin, std::max(mMin, mMax)) : mMin),
             kEngineOrigin, 0);
    // Places the ramp on the value, so the first block does not glide up from 0.
    mRamp.reset(mCurrent);
}

void DecimalValueAtomNode::setRange(double min, double max) noexcept {
    // mMin is settled first because it is the fallback for mMax. A range of 2 to 6 gives an
    // inverse of 0.25; an empty one gives 0, which spares normalize() a division by zero.
    mMin = std::isfinite(min) ? min : 0.0;
    mMax = std::isfinite(max) ? max : mMin;
    const double range = mMax > mMin ? mMax - mMin : 0.0;
    mInverseRange = range > 0.0 ? 1.0 / range : 0.0;
    if (mRamp.mSampleRate > 0.0) {
        mRamp.setCurve(range);
    }
}

engine::Outport* DecimalValueAtomNode::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

void DecimalValueAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr) {
        return;
    }
    switch (key) {
    case DecimalValueMessage::kKey:
        if (DecimalValueMessage message; DecimalValueMessage::read(arguments, message)) {
            setValue(static_cast<float>(message.mValue),
                     message.mAssigningPreset ? kPresetOrInputOrigin : kApplicationOrigin, 0);
        }
        return;
    case DecimalMinMessage::kKey:
        if (double min = 0.0; DecimalMinMessage::read(arguments, min)) {
            // The ends arrive one at a time. Going from 0..5 to 10..20, the range is briefly 10..5
            // and counts as empty at 10 until the new maximum arrives.
            setRange(min, mMax);
            // An idle node would go on showing a signal clamped to the old range.
            leaveIdle();
        }
        return;
    case DecimalMaxMessage::kKey:
        if (double max = 0.0; DecimalMaxMessage::read(arguments, max)) {
            setRange(mMin, max);
            leaveIdle();
        }
        return;
    case DecimalDomainMessage::kKey:
    case DecimalEngineDomainMessage::kKey:
    case DecimalValueOriginMessage::kKey:
        // The three ordinals share one layout.
        if (int32 ordinal = 0; DecimalDomainMessage::read(arguments, ordinal)) {
            (key == kDomainKey ? mDomain : key == kEngineDomainKey ? mEngineDomain : mValueOrigin) = ordinal;
            leaveIdle();
        }
        return;
    default:
        ValueAtomNode::setArguments(key, arguments);
    }
}

AutomationLaneChain* DecimalValueAtomNode::createLaneChain() {
    return new AutomationLaneChain(AutomationLaneChain::kDecimalLanes, 3, kFloatAutomationEventCode);
}

bool DecimalValueAtomNode::laneCombination(double& base, double& min, double& max, double& origin) const {
    base = mAutomationBase;
    min = mMin;
    max = upper();
    // The out parameter hides the method of the same name, hence this->.
    origin = this->origin();
    return true;
}

void DecimalValueAtomNode::setFromNormalized(double x, EngineObjectNode* source, int32 time) {
    // std::clamp would let NaN through into the queue. With 2 to 6, x = 0.25 gives 3 and x = 1.5
    // gives 8, held at 6.
    if (!std::isfinite(x)) {
        return;
    }
    const double high = std::max(mMin, mMax);
    queueUserInput(static_cast<float>(std::clamp(mMin + (high - mMin) * x, mMin, high)), source, time);
}

double DecimalValueAtomNode::normalize(float value) const {
    return std::clamp((static_cast<double>(value) - mMin) * mInverseRange, 0.0, 1.0);
}

engine::ProcessCallback DecimalValueAtomNode::routine() {
    if (mHasPolyphonicModulation) {
        return engine::ProcessCallback::bind<&DecimalValueAtomNode::processPolyphonic>(this);
    }
    if (mHasModulation) {
        return engine::ProcessCallback::bind<&DecimalValueAtomNode::processModulated>(this);
    }
    return engine::ProcessCallback::bind<&DecimalValueAtomNode::process>(this);
}

void DecimalValueAtomNode::voiceModeChanged(bool polyphonic) {
    if (polyphonic) {
        mFlags &= static_cast<base::core::uint8>(~kForceRoutine);
    } else {
        mFlags |= kForceRoutine;
    }
    leaveIdle();
    // With a polyphonic mapping the voices are filled by runVoiceProcessors() instead.
    if (polyphonic && !mHasPolyphonicModulation) {
        passVoicesThrough();
    }
}

bool DecimalValueAtomNode::outputMustChange() const {
    return mCachedPublished != mAutomationBase;
}

double DecimalValueAtomNode::origin() const noexcept {
    switch (mValueOrigin) {
    case kOriginMax:
        return mMax;
    case kOriginCenter:
        // For -12 to 6 this is -3.
        return 0.5 * (mMin + mMax);
    case kOriginDefault:
        return 0.0;
    default:
        return mMin;
    }
}

void DecimalValueAtomNode::takeLaneValues(const AutomationLaneChain& chain) {
    double absolute = 0.0;
    if (chain.absoluteValue(absolute)) {
        // The base is stored apart from the combined result, so relative lanes start from it
        // afresh each time rather than piling up on their own output.
        mAutomationBase = static_cast<float>(absolute);
    }
    mAutomationActive = chain.isRelativeLaneActive();
    mEffective = static_cast<float>(chain.combine(mAutomationBase, mMin, std::max(mMin, mMax), origin()));
}

void DecimalValueAtomNode::writeDisplay(float value) noexcept {
    if (mDisplaySlot != nullptr) {
        // Needed because render() shows the value before it clamps the signal.
        const auto shown = static_cast<float>(std::clamp(static_cast<double>(value), mMin, std::max(mMin, mMax)));
        std::memcpy(mDisplaySlot, &shown, sizeof(shown));
    }
}

bool DecimalValueAtomNode::keepsAwake() const noexcept {
    return false;
}

void DecimalValueAtomNode::readInput() noexcept {}

// Renders up to each event's frame, then retargets the ramp. With events at frames 0 and 40 of 64,
// frames 0 to 39 follow the first and 40 to 63 the second.
void DecimalValueAtomNode::renderEvents(engine::AudioBuffer& signal, const engine::EventBufferBase& events,
                                        const engine::ProcessContext& context, int32 frames) noexcept {
    signal.setConstant(false);
    float* samples = signal.samples();
    // mLastBlockCounter starts at -2, so a first block numbered 0 is not taken for a successor; -1
    // would make it one.
    const bool followsPrevious = context.mBlockCounter == mLastBlockCounter + 1;
    int32 position = 0;
    for (base::core::uint32 i = 0; i < events.count(); ++i) {
        const auto& event = *static_cast<const FloatAutomationEvent*>(events.slot(i));
        const int32 frame = std::clamp(event.mTime / engine::kOneFrame, 0, frames);
        mRamp.render(samples, position, frame);
        position = frame;
        // The frames before a value that is not finite are already rendered; the ramp just keeps
        // its earlier target.
        if (!std::isfinite(event.mValue)) {
            continue;
        }
        if (i > 0 || followsPrevious) {
            mRamp.setTarget(event.mValue, event.mRampFrames);
        } else {
            // After a gap in the blocks the ramp's position is stale, so the first event is jumped
            // to instead of approached.
            mRamp.reset(event.mValue);
        }
    }
    mRamp.render(samples, position, frames);
}

float DecimalValueAtomNode::displayValue(const engine::AudioBuffer& signal) const noexcept {
    if (mHasPolyphonicModulation) {
        int32 count = 0;
        const base::core::uint8* active = activeVoiceBytes(count);
        double sum = 0.0;
        int32 voices = 0;
        for (int32 v = 0; v < count; ++v) {
            const auto* voice = dynamic_cast<const DecimalValueProcessor*>(processorAt(v));
            // A null activity table counts each voice as active. Voices at 0.2 and 0.6 show 0.4;
            // with none active the first sample is shown. render() calls this before the voices
            // run, so they still hold what their previous run left.
            if (voice != nullptr && (active == nullptr || active[v] != 0)) {
                sum += voice->voiceDisplayValue();
                ++voices;
            }
        }
        if (voices > 0) {
            return static_cast<float>(sum / voices);
        }
    }
    return signal.samples()[0];
}

void DecimalValueAtomNode::render(engine::ProcessContext& context, bool modulated) noexcept {
    readInput();
    const bool converting = convertsDomain();
    engine::AudioBuffer& signal = converting ? *mDomainSignal : *mOutput.buffer();
    const int32 frames = std::clamp(context.mFrames, 0, signal.maxFrames());
    const engine::EventBufferBase* events = blockEvents();
    const bool transportDrives = context.mAdvancing || (mLaneChain != nullptr && mLaneChain->transportPlaying());
    // Events drive the block only if nothing overrides or records over them and either user input
    // is pending or the transport moves. Otherwise the ramp heads for mEffective.
    if (events == nullptr || events->isEmpty() || mManualOverride || mAutomationBeingRecorded ||
        (mPendingInput == nullptr && !transportDrives)) {
        mRamp.resetLinear(mEffective);
        if (mFreshlyActivated) {
            // A node just activated has no earlier output to glide from.
            mRamp.reset(mEffective);
        }
        mRamp.renderBuffer(signal, frames);
    } else {
        renderEvents(signal, *events, context, frames);
    }
    if (modulated) {
        addMonophonicModulation(signal, context, frames);
    }
    // Updated after renderEvents(), which compares against the previous block's counter.
    mLastBlockCounter = context.mBlockCounter;
    mRenderedFrames = frames;
    // An unobserved node skips the display while its signal moves, but a constant block is still
    // shown, so the slot is right when process() goes idle.
    if (mDisplaySlot != nullptr && (mObserved || signal.isConstant())) {
        writeDisplay(displayValue(signal));
    }
    // After modulation, so that 0.8 plus 0.5 ends at an upper limit of 1, and before conversion,
    // because the limits are in the parameter's domain.
    engine::AudiobufferOperations::clampInPlace(signal, static_cast<float>(mMin), static_cast<float>(upper()),
                                                static_cast<base::core::uint32>(frames));
    if (converting) {
        common_atoms::convertSignalDomain(mDomain, mEngineDomain, *mOutput.buffer(), signal, frames, signalRate());
    }
    if (mOutputWatch != nullptr) {
        mOutputWatch->store(1, std::memory_order_relaxed);
    }
    finishBlock();
}

void DecimalValueAtomNode::process(engine::ProcessContext& context) noexcept {
    render(context, false);
    // A constant block alone is not enough: an unsettled ramp or pending input still has to change
    // the next one.
    if (domainSignal().isConstant() && mRamp.isSettled() && mPendingInput == nullptr && !keepsAwake()) {
        goIdle();
    }
}

void DecimalValueAtomNode::processModulated(engine::ProcessContext& context) noexcept {
    render(context, true);
}

void DecimalValueAtomNode::processPolyphonic(engine::ProcessContext& context) noexcept {
    // Comes first because the voices add their modulation to the domain signal of this block.
    render(context, true);
    runVoiceProcessors(context);
}

} // namespace vnl::core
