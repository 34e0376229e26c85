/*
 * Computes the math atoms block by block on audio buffers. Constructors settle port widths and
 * read initial settings from the atom; getProcessCallback then either binds one routine or picks
 * one by channel count and by whether the second input is a single channel. Compare and domain
 * conversion keep their setting in a member that setArguments replaces and process reads on every
 * block. Mono operands beside wider signals take paths of their own, because the plain buffer
 * operations expect matching widths.
 */
#include "engine/slave/model/math/MathProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/math/MathAtoms.h"
#include "engine/slave/model/math/PortChecks.h"
#include "engine/slave/model/atoms/SignalDomainConversion.h"

#include <bit>

namespace vnl::common_atoms {

namespace ops = engine::AudiobufferOperations;

namespace {

/// The float whose bits are all set: a comparison's true.
const float kTrueMask = std::bit_cast<float>(0xFFFFFFFFu);

/// The mask of `a` ⊙ `b` for a comparison ordinal 0-9.
float compareMask(float a, float b, int32 comparison) noexcept {
    // The negated cases are not the same as the opposite comparisons once a NaN is involved. With
    // a = NaN and b = 1, `a > b` is false, so kNotGreaterThan gives true, while kLessThanOrEqual
    // gives false.
    bool result = false;
    switch (comparison) {
    case ops::kEqual: result = a == b; break;
    case ops::kGreaterThan: result = a > b; break;
    case ops::kLessThan: result = a < b; break;
    case ops::kGreaterThanOrEqual: result = a >= b; break;
    case ops::kLessThanOrEqual: result = a <= b; break;
    case ops::kNotEqual: result = !(a == b); break;
    case ops::kNotGreaterThan: result = !(a > b); break;
    case ops::kNotLessThan: result = !(a < b); break;
    case ops::kNotGreaterThanOrEqual: result = !(a >= b); break;
    case ops::kNotLessThanOrEqual: result = !(a <= b); break;
    // An ordinal outside the list leaves the result false, which gives +0.0.
    default: break;
    }
    // Read as a number, the true mask is a NaN, so it is meant for bitwise use and not for
    // arithmetic.
    return result ? kTrueMask : 0.0f;
}

/// The ordinal of `value`, or `fallback` for none.
int32 ordinalOf(const solvane::core::EnumValue* value, int32 fallback) noexcept {
    return value != nullptr ? value->getOrdinal() : fallback;
}

/// The product a × b (b one channel or a's), constant silence at once when either input is.
void productWithSilenceCheck(engine::AudioBuffer& out, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                             uint32 frames) noexcept {
    // The shortcut also decides the result: silence times an infinity or NaN gives 0 here, where a
    // real multiplication would give NaN.
    if (a.isConstantZero() || b.isConstantZero()) {
        writeConstant(out, 0.0f);
        return;
    }
    ops::multiplyBuffersMixed(out, a, b, frames);
}

} // namespace

// ---- Two operands

ScalarCapableTwoOpAtomProcessor::ScalarCapableTwoOpAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : ScalarCapableTwoOpAtomProcessor(
          record, checkedAudioChannels(record.mLayouts.mOutputs, 0, "ScalarCapableTwoOpAtomProcessor"), [&record] {
              // Worked out before the ports exist, since the width of the second port depends on
              // it. Without an atom the second input counts as full width.
              const auto* atom = atomOf<ScalarCapableTwoOpAtom>(record);
              return atom != nullptr && atom->getSecondInputIsScalar();
          }()) {}

// Builds the ports for a known width. The second port is requested as mono when `scalar` is set
// and at the output's width otherwise; the first must always match the output.
ScalarCapableTwoOpAtomProcessor::ScalarCapableTwoOpAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                                 int32 channels, bool scalar)
    : AtomProcessor(record), mFirstInput(channels),
      mSecondInput(fullOrMonoInputChannels(record, 1, scalar ? 1 : channels, "ScalarCapableTwoOpAtomProcessor")),
      mOutput(channels, blockFrames(record)), mSecondInputIsScalar(scalar), mChannels(channels) {
    checkMatchingInput(record, 0, channels, "ScalarCapableTwoOpAtomProcessor");
    // The second input's layout decides how it is read, so a scalar is never read as a wider buffer.
    if (channels > 1) {
        // Overrides the attribute for multichannel signals. With one output channel the flag keeps
        // the attribute's value, which is why its users also test channels() > 1.
        mSecondInputIsScalar = mSecondInput.channels() == 1;
    }
}

engine::Inport* ScalarCapableTwoOpAtomProcessor::inport(uint32 index) {
    // An index past the second port yields null.
    return index == 0 ? &mFirstInput : index == 1 ? &mSecondInput : nullptr;
}

// The traits below give an operation three kernels: one channel, two channels, and two channels
// with a one-channel second operand.
void AddTraits::mono(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                     uint32 n) noexcept {
    ops::addMono(o, a, b, n);
}
void AddTraits::stereo(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                       uint32 n) noexcept {
    ops::addStereo(o, a, b, n);
}
void AddTraits::stereoScalar(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                             uint32 n) noexcept {
    ops::addStereoMono(o, a, b, n);
}
// The operands are passed on in port order, which matters here because subtraction does not
// commute.
void SubtractTraits::mono(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                          uint32 n) noexcept {
    ops::subtractMono(o, a, b, n);
}
void SubtractTraits::stereo(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                            uint32 n) noexcept {
    ops::subtractStereo(o, a, b, n);
}
void SubtractTraits::stereoScalar(engine::AudioBuffer& o, const engine::AudioBuffer& a,
                                  const engine::AudioBuffer& b, uint32 n) noexcept {
    ops::subtractStereoMono(o, a, b, n);
}
void MaxTraits::mono(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                     uint32 n) noexcept {
    ops::maxMono(o, a, b, n);
}
void MaxTraits::stereo(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                       uint32 n) noexcept {
    ops::maxStereo(o, a, b, n);
}
void MaxTraits::stereoScalar(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                             uint32 n) noexcept {
    ops::maxStereoMono(o, a, b, n);
}
void MinTraits::mono(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                     uint32 n) noexcept {
    ops::minMono(o, a, b, n);
}
void MinTraits::stereo(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                       uint32 n) noexcept {
    ops::minStereo(o, a, b, n);
}
void MinTraits::stereoScalar(engine::AudioBuffer& o, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                             uint32 n) noexcept {
    ops::minStereoMono(o, a, b, n);
}

// Chooses the routine once, so the block routines need no branch on the layout.
engine::ProcessCallback MultiplyProcessor::getProcessCallback() {
    // Must come before the stereo test: two channels with a mono second input would otherwise
    // reach multiplyStereo, which is given no hint that `b` has one channel. Two channels with a
    // stereo second input go to stereo, one channel to mono, and six full-width channels to
    // general.
    if (mSecondInputIsScalar && channels() > 1) {
        return engine::ProcessCallback::bind<&MultiplyProcessor::scalarProduct>(this);
    }
    if (channels() == 2) {
        return engine::ProcessCallback::bind<&MultiplyProcessor::stereo>(this);
    }
    if (channels() == 1) {
        return engine::ProcessCallback::bind<&MultiplyProcessor::mono>(this);
    }
    return engine::ProcessCallback::bind<&MultiplyProcessor::general>(this);
}

void MultiplyProcessor::scalarProduct(engine::ProcessContext& context) {
    // The second port has one channel here, a shape the mixed multiplication accepts.
    productWithSilenceCheck(output(), first(), second(), static_cast<uint32>(context.mFrames));
}

void MultiplyProcessor::stereo(engine::ProcessContext& context) {
    ops::multiplyStereo(output(), first(), second(), static_cast<uint32>(context.mFrames));
}

void MultiplyProcessor::mono(engine::ProcessContext& context) {
    ops::multiplyBuffers(output(), first(), second(), static_cast<uint32>(context.mFrames));
}

void MultiplyProcessor::general(engine::ProcessContext& context) {
    ops::multiplyBuffersMixed(output(), first(), second(), static_cast<uint32>(context.mFrames));
}

// The scratch buffer is allocated at construction, so that dividing by a mono signal needs no
// allocation during processing.
DivideAtomProcessor::DivideAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : ScalarCapableTwoOpAtomProcessor(record), mReciprocal(engine::AudioBuffer::create(blockFrames(record), 1)) {}

engine::ProcessCallback DivideAtomProcessor::getProcessCallback() {
    if (mSecondInputIsScalar && channels() > 1) {
        return engine::ProcessCallback::bind<&DivideAtomProcessor::scalar>(this);
    }
    return engine::ProcessCallback::bind<&DivideAtomProcessor::general>(this);
}

void DivideAtomProcessor::general(engine::ProcessContext& context) {
    const auto frames = static_cast<uint32>(context.mFrames);
    engine::AudioBuffer& out = output();
    ops::reciprocal(out, second(), frames);
    // With a numerator of constant 1 the reciprocal already is the quotient, so the product is
    // skipped.
    if (!first().isConstantValue(1.0f)) {
        ops::multiplyBuffersMixed(out, out, first(), frames);
    }
}

// The reciprocal is needed only once for all channels, so it goes to the mono scratch buffer and
// is then multiplied into each of them. A silent first input gives silence whatever the divisor
// is.
void DivideAtomProcessor::scalar(engine::ProcessContext& context) {
    const auto frames = static_cast<uint32>(context.mFrames);
    ops::reciprocal(*mReciprocal, second(), frames);
    productWithSilenceCheck(output(), first(), *mReciprocal, frames);
}

CompareProcessor::CompareProcessor(const engine::ProcessorConstructionRecord& record)
    : ScalarCapableTwoOpAtomProcessor(record) {
    const auto* atom = atomOf<CompareAtom>(record);
    // Starts from the atom's current value, or from kNoComparison when there is no atom or the
    // attribute is unset.
    mComparison = atom != nullptr ? ordinalOf(atom->getComparison(), kNoComparison) : kNoComparison;
}

void CompareProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kComparisonKey || arguments == nullptr || arguments->count() == 0) {
        return;
    }
    const int32 ordinal = arguments->intAt(0);
    // Relies on kEqual being the lowest and kNotLessThanOrEqual the highest ordinal. A value
    // outside that range is dropped and the former comparison stays in force.
    if (ordinal >= ops::kEqual && ordinal <= ops::kNotLessThanOrEqual) {
        mComparison = ordinal;
    }
}

engine::ProcessCallback CompareProcessor::getProcessCallback() {
    // One routine serves every comparison, so a new ordinal takes effect without choosing another
    // callback.
    return engine::ProcessCallback::bind<&CompareProcessor::process>(this);
}

void CompareProcessor::process(engine::ProcessContext& context) {
    if (mComparison == kNoComparison) {
        // Without a comparison the output is the mask for false throughout.
        writeConstant(output(), 0.0f);
        return;
    }
    if (mSecondInputIsScalar && channels() > 1) {
        // The local copy lets the lambda capture a plain value instead of `this` and fixes one
        // comparison for the whole block.
        const int32 comparison = mComparison;
        applyElementwise(output(), first(), second(), true, context.mFrames,
                         [comparison](float a, float b) { return compareMask(a, b, comparison); });
        return;
    }
    // Reached with operands of equal width, or with a single channel.
    ops::compare(output(), first(), second(), mComparison, static_cast<uint32>(context.mFrames));
}

// ---- One operand

UnaryAtomProcessor::UnaryAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mInput(checkedAudioChannels(record.mLayouts.mOutputs, 0, "UnaryAtomProcessor")),
      mOutput(mInput.channels(), blockFrames(record)) {
    // The port was sized from the output, so this is where an input layout of another width is
    // caught.
    checkMatchingInput(record, 0, mInput.channels(), "UnaryAtomProcessor");
}

// Clears the sign bit and keeps the other 31: -1.5 is 0xBFC00000 and becomes 0x3FC00000, which is
// 1.5. In the same way -0.0 becomes +0.0, and a NaN stays a NaN.
void absoluteValue(engine::AudioBuffer& out, const engine::AudioBuffer& in, uint32 frames) noexcept {
    ops::andScalarBits(out, in, std::bit_cast<float>(0x7FFFFFFFu), frames);
}

LimitRangeProcessor::LimitRangeProcessor(const engine::ProcessorConstructionRecord& record)
    : mValue(checkedAudioChannels(record.mLayouts.mOutputs, 0, "LimitRangeProcessor")),
      mMinimum(fullOrMonoInputChannels(record, 1, mValue.channels(), "LimitRangeProcessor")),
      mMaximum(fullOrMonoInputChannels(record, 2, mValue.channels(), "LimitRangeProcessor")),
      mOutput(mValue.channels(), blockFrames(record)) {
    // Only the value must match the output's width; either bound may be mono independently of the
    // other.
    checkMatchingInput(record, 0, mValue.channels(), "LimitRangeProcessor");
}

engine::ProcessCallback LimitRangeProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&LimitRangeProcessor::process>(this);
}

// Applies the minimum first and the maximum second, so the maximum wins when the bounds cross: a
// value of 0.5 with minimum 0.8 and maximum 0.2 goes to 0.8 and ends at 0.2.
void LimitRangeProcessor::process(engine::ProcessContext& context) {
    engine::AudioBuffer& out = *mOutput.buffer();
    // For a one-channel value a mono bound is simply an equal width, and the plain buffer
    // operations fit.
    const bool monoBounds = mValue.channels() > 1;
    if (mMinimum.channels() == 1 && monoBounds) {
        // A NaN in the value or the bound makes the test false, so the value passes through
        // unchanged.
        applyElementwise(out, *mValue.buffer(), *mMinimum.buffer(), true, context.mFrames,
                         [](float v, float lo) { return v < lo ? lo : v; });
    } else {
        ops::maxBuffers(out, *mValue.buffer(), *mMinimum.buffer(), static_cast<uint32>(context.mFrames));
    }
    if (mMaximum.channels() == 1 && monoBounds) {
        // Works in place on the result of the lower bound, so `out` must already be filled.
        applyElementwise(out, out, *mMaximum.buffer(), true, context.mFrames,
                         [](float v, float hi) { return v > hi ? hi : v; });
    } else {
        ops::minInPlace(out, *mMaximum.buffer(), static_cast<uint32>(context.mFrames));
    }
}

MultiplyAddProcessor::MultiplyAddProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    const int32 channels = checkedAudioChannels(record.mLayouts.mOutputs, 0, "MultiplyAddProcessor");
    // The number of inputs comes from the layouts, and here none of them may be mono beside a
    // wider output.
    for (int64 i = 0; i < record.mLayouts.mInputs.count(); ++i) {
        checkMatchingInput(record, i, channels, "MultiplyAddProcessor");
    }
}

engine::ProcessCallback MultiplyAddProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&MultiplyAddProcessor::process>(this);
}

void MultiplyAddProcessor::process(engine::ProcessContext& context) {
    const auto frames = static_cast<uint32>(context.mFrames);
    engine::AudioBuffer& out = audioOutput(0);
    const uint32 inputs = inportCount();
    // Has to precede the pair count: `inputs` is unsigned, so 0 - 1 would wrap and give 2147483647
    // pairs.
    if (inputs == 0) {
        writeConstant(out, 0.0f);
        return;
    }
    // Input 0 is the addend and the factors follow two by two, so 5 inputs make 2 pairs.
    const uint32 pairs = (inputs - 1) / 2;
    if (pairs == 0) {
        ops::copy(out, *audioInput(0).buffer(), frames);
        return;
    }
    // The first pair takes in the addend and overwrites `out`; later pairs add to it. Inputs
    // holding 1, 2, 3, 4, 5 give 2 × 3 + 1 = 7 and then 4 × 5 + 7 = 27.
    ops::multiplyAddBuffers(out, *audioInput(1).buffer(), *audioInput(2).buffer(), *audioInput(0).buffer(), frames);
    for (uint32 i = 1; i < pairs; ++i) {
        // Pair i sits at inputs 2i + 1 and 2i + 2, so i = 1 reads inputs 3 and 4.
        ops::multiplyAddInPlace(out, *audioInput(2 * i + 1).buffer(), *audioInput(2 * i + 2).buffer(), frames);
    }
}

DomainConverterAtomProcessor::DomainConverterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : UnaryAtomProcessor(record) {
    const auto* atom = atomOf<DomainConverterAtom>(record);
    // An unset domain, or a missing atom, counts as linear on either side.
    mSourceDomain = atom != nullptr ? ordinalOf(atom->getSourceDomain(), ordinal(NumericDomain::kLinear)) : ordinal(NumericDomain::kLinear);
    mDestinationDomain = atom != nullptr ? ordinalOf(atom->getDestinationDomain(), ordinal(NumericDomain::kLinear)) : ordinal(NumericDomain::kLinear);
}

void DomainConverterAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    // The ordinal is checked before the key is looked at, so an unknown domain never replaces a
    // stored one.
    if (arguments == nullptr || arguments->count() == 0 || !isNumericDomain(arguments->intAt(0))) {
        return;
    }
    if (key == kSourceDomainKey) {
        mSourceDomain = arguments->intAt(0);
    } else if (key == kDestinationDomainKey) {
        mDestinationDomain = arguments->intAt(0);
    }
}

engine::ProcessCallback DomainConverterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&DomainConverterAtomProcessor::process>(this);
}

void DomainConverterAtomProcessor::process(engine::ProcessContext& context) {
    // Both domains are read afresh for each block, and the sample rate comes from the context, not
    // from construction.
    convertSignalDomain(mSourceDomain, mDestinationDomain, output(), input(), context.mFrames,
                        static_cast<float>(context.mSampleRate));
}

} // namespace vnl::common_atoms
