/*
 * Converts signals and int events block by block: beats to seconds, keys to hertz, linear levels
 * to a logarithmic 0 to 1 scale, ints to audio and ints to bools. Constructors check the port
 * layouts and throw on a mismatch, so the process methods index their ports without checking
 * again. The audio conversions are chains of buffer operations on the output, whose order matters
 * because each step prepares the range the next one needs. The event conversions carry state from
 * block to block, with mFirstBlock making sure that an initial value gets through.
 */
#include "engine/slave/model/atoms/ConversionProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/atoms/ConversionAtoms.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace vnl::common_atoms {

namespace ops = engine::AudiobufferOperations;

namespace {

/// Checks that input i and output i are audio ports of one channel count for every pair.
void checkAudioPairs(const engine::ProcessorConstructionRecord& record, const char* processor) {
    const engine::ProcessorPortLayouts& layouts = record.mLayouts;
    // Outputs set the number of pairs, so surplus inputs are not looked at and a layout without
    // outputs passes.
    for (int64 i = 0; i < layouts.mOutputs.count(); ++i) {
        if (checkedAudioChannels(layouts.mInputs, i, processor) != checkedAudioChannels(layouts.mOutputs, i, processor)) {
            throw std::invalid_argument(std::string(processor) + ": input and output channel counts differ");
        }
    }
}

/// The floats a kernel step covers in `buffer`: channels × frames, or the constant group; at least eight.
int32 scannedFloats(const engine::AudioBuffer& buffer, int32 frames) noexcept {
    // Two channels of 64 frames give 128 floats. A constant mono buffer gives 1, raised to 8, so
    // the buffer must have room for eight floats.
    const int32 count = buffer.isConstant() ? buffer.channels() : buffer.channels() * frames;
    return count < 8 ? 8 : count;
}

/// 2^d by the cubic on the fraction of d + 127 put into the exponent field; d + 127 must lie in 1 … 254.
inline float exp2Cubic(float d) noexcept {
    // Adding the exponent bias makes the number positive, so the cast rounds down even for
    // negative d: -1.25 becomes 125.75, with e = 125 and f = 0.75.
    const float biased = d + 127.0f;
    const auto e = static_cast<int32>(biased);
    const float f = biased - static_cast<float>(e);
    // For f from 0 up to 1 the cubic runs from 1 to just under 2, so its own exponent is constant
    // and can be masked out below. With f = 0.75 it gives about 1.6819, and e = 125 scales that by
    // 2^-2 to about 0.4205.
    const float p = ((f * 0.07912522f + 0.2249463f) * f + 0.69592845f) * f + 1.0f;
    const uint32 bits = (std::bit_cast<uint32>(p) & 0x807FFFFFu) | (static_cast<uint32>(e) << 23);
    return std::bit_cast<float>(bits);
}

} // namespace

// ---- Beat time to time

BeattimeToTimeAtomProcessor::BeattimeToTimeAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkAudioPairs(record, "BeattimeToTimeAtomProcessor");
    // The pair check does nothing when there are no outputs, yet process always uses output 0, so
    // that port is checked separately.
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "BeattimeToTimeAtomProcessor");
}

engine::ProcessCallback BeattimeToTimeAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&BeattimeToTimeAtomProcessor::process>(this);
}

void BeattimeToTimeAtomProcessor::process(engine::ProcessContext& context) {
    const double tempo = context.mTempo != nullptr ? *context.mTempo : 0.0;
    // Written as a negation so that a NaN tempo lands here too, along with zero, negative and
    // absent ones; the division below then has a positive divisor.
    if (!(tempo > 0.0)) {
        // No running tempo: no beat has a length.
        writeConstant(audioOutput(0), 0.0f);
        return;
    }
    // At tempo 120 a beat lasts 60 / 120 = 0.5 seconds, so 2 beats become 1.
    ops::multiplyScalar(audioOutput(0), *audioInput(0).buffer(), static_cast<float>(60.0 / tempo),
                        static_cast<uint32>(context.mFrames));
}

// ---- Key to frequency

KeyToFrequencyProcessor::KeyToFrequencyProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkAudioPairs(record, "KeyToFrequencyProcessor");
}

engine::ProcessCallback KeyToFrequencyProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&KeyToFrequencyProcessor::process>(this);
}

void KeyToFrequencyProcessor::process(engine::ProcessContext& context) {
    const auto frames = static_cast<uint32>(context.mFrames);
    for (uint32 i = 0; i < outportCount(); ++i) {
        // Adding 0 brings the input into the output, and the remaining steps work there in place.
        // The clamp has to come before exp2Cubic, whose exponent field would otherwise overflow
        // for extreme keys.
        engine::AudioBuffer& output = audioOutput(i);
        // clampInPlace takes the low bound for NaN as well.
        ops::addScalar(output, *audioInput(i).buffer(), 0.0f, frames);
        ops::clampInPlace(output, kLowestKey, kHighestKey, frames);
        // Key 69 is the reference: it becomes 0, then 2^0 = 1, then 440 Hz. Key 81 becomes 12,
        // then 1 after the multiplication by 1/12, and ends near 880 Hz.
        ops::addScalarInPlace(output, -69.0f, frames);
        ops::multiplyScalarInPlace(output, 0.0833333358168602f, frames);
        float* samples = output.samples();
        const int32 count = scannedFloats(output, context.mFrames);
        for (int32 k = 0; k < count; ++k) {
            samples[k] = exp2Cubic(samples[k]);
        }
        ops::multiplyScalarInPlace(output, 440.0f, frames);
    }
}

// ---- Linear to ranged log

LinearToRangedLogAtomProcessor::LinearToRangedLogAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LinearToRangedLogAtomProcessor(record, [&record] {
          const LinearToRangedLogAtom* atom = atomOf<LinearToRangedLogAtom>(record);
          return atom != nullptr ? atom->getRangeInDecibels() : 60.0;
      }()) {}

LinearToRangedLogAtomProcessor::LinearToRangedLogAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                               double rangeDecibels)
    : LayoutPortsProcessor(record) {
    checkAudioPairs(record, "LinearToRangedLogAtomProcessor");
    // A NaN range fails the comparison and also gets the minimum. A range of 0 would make the
    // floor 1 and its logarithm 0, leaving the scale to divide by zero.
    const double range = rangeDecibels >= kMinimumRangeDecibels ? rangeDecibels : kMinimumRangeDecibels;
    // Decibels to amplitude: 60 dB gives 10^-3 = 0.001.
    mFloor = static_cast<float>(std::pow(10.0, -range * 0.05));
    // A range so large that the floor underflows still leaves a finite scale.
    if (!(mFloor > 0.0f)) {
        mFloor = 1e-37f;
    }
    // Chosen so that ln(floor) * scale is -1. For a floor of 0.001 the scale is about 0.1448.
    mScale = static_cast<float>(-1.0 / std::log(static_cast<double>(mFloor)));
}

engine::ProcessCallback LinearToRangedLogAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&LinearToRangedLogAtomProcessor::process>(this);
}

void LinearToRangedLogAtomProcessor::process(engine::ProcessContext& context) {
    const auto frames = static_cast<uint32>(context.mFrames);
    for (uint32 i = 0; i < outportCount(); ++i) {
        engine::AudioBuffer& output = audioOutput(i);
        ops::copy(output, *audioInput(i).buffer(), frames);
        // The positive lower bound keeps zero and negative samples away from the logarithm, and
        // the upper bound of 1 keeps the result from exceeding 1.
        ops::clampInPlace(output, mFloor, 1.0f, frames);
        ops::logInPlace(output, frames);
        // With a 60 dB range, 1 maps to 1, 0.1 to about 0.667 and 0.001 to 0, so equal decibel
        // steps become equal distances.
        ops::scaleOffsetInPlace(output, mScale, 1.0f, frames);
    }
}

// ---- Int to audio

IntToAudioAtomProcessor::IntToAudioAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : IntToAudioAtomProcessor(record, [&record] {
          // Without an atom the defaults of IntToAudioSettings apply.
          IntToAudioSettings settings;
          if (const IntToAudioAtom* atom = atomOf<IntToAudioAtom>(record)) {
              settings = {atom->getMultiplier(), atom->getOffset(), atom->getSmoothing()};
          }
          return settings;
      }()) {}

IntToAudioAtomProcessor::IntToAudioAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                 const IntToAudioSettings& settings)
    : LayoutPortsProcessor(record), mMultiplier(static_cast<float>(settings.mMultiplier)),
      mOffset(static_cast<float>(settings.mOffset)), mSmoothing(settings.mSmoothing) {
    checkEventCode(record.mLayouts.mInputs, 0, "IntToAudioAtomProcessor");
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, "IntToAudioAtomProcessor") != 1) {
        throw std::invalid_argument("IntToAudioAtomProcessor: mono output");
    }
}

void IntToAudioAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0) {
        return;
    }
    // A new setting does not move the output by itself: process reads all three when the input
    // next changes, or in the first block. The member keys sent by the atom end in the default
    // branch.
    switch (key) {
    case kOffsetKey:
        mOffset = static_cast<float>(arguments->doubleAt(0));
        break;
    case kMultiplierKey:
        mMultiplier = static_cast<float>(arguments->doubleAt(0));
        break;
    case kSmoothingKey:
        mSmoothing = arguments->boolAt(0);
        break;
    default:
        break;
    }
}

engine::ProcessCallback IntToAudioAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&IntToAudioAtomProcessor::process>(this);
}

void IntToAudioAtomProcessor::process(engine::ProcessContext& context) {
    // Done before a target is set, so the ramp already knows the rate. mRampRate keeps the
    // unrounded double; storing the float-rounded rate could make this comparison fail, and the
    // ramp restart, in every block.
    if (context.mSampleRate != mRampRate && context.mSampleRate > 0.0) {
        mRampRate = context.mSampleRate;
        mRamp.init(static_cast<double>(static_cast<float>(mRampRate)), 1.0);
    }
    const engine::EventInport& input = eventInput(0);
    if (input.hasChangeInBlock() || mFirstBlock) {
        mLastValue = lastIntValue(input, mLastValue);
        // Value 3 with multiplier 0.5 and offset 1 gives 2.5. One target is computed per block,
        // however many events the block holds.
        const double target = static_cast<double>(mLastValue) * static_cast<double>(mMultiplier) +
                              static_cast<double>(mOffset);
        // The first block takes reset even with smoothing on, so the output does not glide in from
        // the ramp's initial state.
        if (mFirstBlock || !mSmoothing) {
            mRamp.reset(target);
        } else {
            mRamp.resetLinear(target);
        }
        mFirstBlock = false;
    }
    // Runs in blocks without a change as well, since a ramp may still be under way and the output
    // needs its samples.
    mRamp.renderBuffer(audioOutput(0), context.mFrames);
}

// ---- Int to bool

IntToBoolAtomProcessor::IntToBoolAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventCode(record.mLayouts.mInputs, 0, "IntToBoolAtomProcessor");
    checkEventCode(record.mLayouts.mOutputs, 0, "IntToBoolAtomProcessor");
}

engine::ProcessCallback IntToBoolAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&IntToBoolAtomProcessor::process>(this);
}

void IntToBoolAtomProcessor::process(engine::ProcessContext&) {
    engine::EventOutport& output = eventOutput(0);
    // Precedes the connection check, so an unconnected input still leaves the output's events
    // tidied for this block.
    output.keepLastEvent();
    const engine::EventInport& input = eventInput(0);
    if (!input.isConnected()) {
        return;
    }
    for (uint32 i = 0; i < input.eventCount(); ++i) {
        const engine::EventTime time = input.eventAt(i);
        // An event with a negative time is passed on just once, as the starting value; later ones
        // would repeat what has already been converted.
        if (time < 0 && !mFirstBlock) {
            continue;
        }
        // The time is kept, so the bool changes on the same frame as the int. Any nonzero value
        // counts as true: -2 gives true, 0 gives false.
        output.buffer()->pushBoolEvent(time, intEventValue(input.eventSlot(i)) != 0);
        // Cleared by a converted event and not by the end of a block, so the processor goes on
        // waiting for its starting value through empty blocks.
        mFirstBlock = false;
    }
}

} // namespace vnl::common_atoms
