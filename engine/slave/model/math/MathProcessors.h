#pragma once

// The processors of the math atoms: two-operand arithmetic whose second operand may be a one-channel scalar,
// comparison into a mask, unary functions, range limiting, a sum of products and numeric-domain conversion.
//
// Aims
// - Every routine is a few whole-buffer vector kernels; a constant input stands for its one frame in every frame,
//   and when every input is constant the output is the constant form.
// - The routine is chosen when the callback is computed (the output's channel count and the scalar flag are fixed
//   for the processor's life), so the per-sample loops test no settings.
//
// Notes
// - Outputs of every channel count are computed on every channel: the one- and two-channel layouts have their own
//   kernels, four and eight channels take the general element-wise routine.
// - A second input of one channel under a wider output is always applied as a scalar (whatever the atom's flag
//   says), so no routine reads a one-channel buffer as a wider one; other channel mismatches are refused at
//   construction with std::invalid_argument.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/AtomProcessor.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// The base of the two-operand processors: inputs a and b, one output, and whether b is a one-channel scalar.
class ScalarCapableTwoOpAtomProcessor : public vnl::core::AtomProcessor {
public:
    /// Output 0.
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    /// Inputs 0 (a) and 1 (b).
    engine::Inport* inport(uint32 index) override;
    /// 2.
    uint32 inportCount() const override { return 2; }
    /// 1.
    uint32 outportCount() const override { return 1; }
    /// True when b is one channel applied to every channel of a.
    bool secondInputIsScalar() const noexcept { return mSecondInputIsScalar; }

protected:
    /// Ports from `record`, the scalar flag from its atom's "second_input_is_scalar" (false without one); throws
    /// std::invalid_argument for a layout whose channel counts do not fit, std::bad_alloc.
    explicit ScalarCapableTwoOpAtomProcessor(const engine::ProcessorConstructionRecord& record);

    /// The output's channel count.
    int32 channels() const noexcept { return mChannels; }
    /// a's buffer.
    const engine::AudioBuffer& first() const noexcept { return *mFirstInput.buffer(); }
    /// b's buffer.
    const engine::AudioBuffer& second() const noexcept { return *mSecondInput.buffer(); }
    /// The output buffer.
    engine::AudioBuffer& output() noexcept { return *mOutput.buffer(); }

    engine::AudioInport mFirstInput;
    engine::AudioInport mSecondInput;
    engine::AudioOutport mOutput;
    bool mSecondInputIsScalar;

private:
    ScalarCapableTwoOpAtomProcessor(const engine::ProcessorConstructionRecord& record, int32 channels, bool scalar);

    int32 mChannels;
};

/// out = op(a, b) on every channel for `frames` frames, b one channel when `secondIsMono`; any channel count, any
/// form; `a` may be `out`. Both constant gives the constant form.
template <typename Op>
void applyElementwise(engine::AudioBuffer& out, const engine::AudioBuffer& a, const engine::AudioBuffer& b,
                      bool secondIsMono, int32 frames, Op op) noexcept {
    const int32 channels = out.channels();
    float constantA[8];
    float constantB[8];
    for (int32 c = 0; c < 8; ++c) {
        constantA[c] = a.samples()[c];
        constantB[c] = b.samples()[c];
    }
    const bool aConstant = a.isConstant();
    const bool bConstant = b.isConstant();
    float* samples = out.samples();
    if (aConstant && bConstant) {
        for (int32 c = 0; c < channels; ++c) {
            samples[c] = op(constantA[c], constantB[secondIsMono ? 0 : c]);
        }
        out.setConstant(true);
        return;
    }
    const int32 strideA = a.frameStride();
    const int32 strideB = b.frameStride();
    const float* dataA = aConstant ? constantA : a.samples();
    const float* dataB = bConstant ? constantB : b.samples();
    for (int32 f = 0; f < frames; ++f) {
        const float* frameA = dataA + f * strideA;
        const float* frameB = dataB + f * strideB;
        for (int32 c = 0; c < channels; ++c) {
            samples[f * channels + c] = op(frameA[c], frameB[secondIsMono ? 0 : c]);
        }
    }
    out.setConstant(false);
}

/// The kernels and the scalar operation of one element-wise two-operand processor.
template <typename Traits> class ElementwiseTwoOpProcessor : public ScalarCapableTwoOpAtomProcessor {
public:
    /// Stereo with a scalar b, stereo, mono or the general routine, by the output's channel count.
    engine::ProcessCallback getProcessCallback() override {
        if (channels() == 2) {
            return mSecondInputIsScalar ? engine::ProcessCallback::bind<&ElementwiseTwoOpProcessor::stereoScalar>(this)
                                        : engine::ProcessCallback::bind<&ElementwiseTwoOpProcessor::stereo>(this);
        }
        if (channels() == 1) {
            return engine::ProcessCallback::bind<&ElementwiseTwoOpProcessor::mono>(this);
        }
        return engine::ProcessCallback::bind<&ElementwiseTwoOpProcessor::general>(this);
    }

protected:
    using ScalarCapableTwoOpAtomProcessor::ScalarCapableTwoOpAtomProcessor;

private:
    void mono(engine::ProcessContext& context) {
        Traits::mono(output(), first(), second(), static_cast<uint32>(context.mFrames));
    }
    void stereo(engine::ProcessContext& context) {
        Traits::stereo(output(), first(), second(), static_cast<uint32>(context.mFrames));
    }
    void stereoScalar(engine::ProcessContext& context) {
        Traits::stereoScalar(output(), first(), second(), static_cast<uint32>(context.mFrames));
    }
    void general(engine::ProcessContext& context) {
        applyElementwise(output(), first(), second(), mSecondInputIsScalar, context.mFrames, Traits::apply);
    }
};

/// The add kernels.
struct AddTraits {
    static void mono(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept;
    static void stereo(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept;
    static void stereoScalar(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&,
                             uint32) noexcept;
    static float apply(float a, float b) noexcept { return a + b; }
};

/// The subtract kernels (a − b).
struct SubtractTraits {
    static void mono(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept;
    static void stereo(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept;
    static void stereoScalar(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&,
                             uint32) noexcept;
    static float apply(float a, float b) noexcept { return a - b; }
};

/// The maximum kernels.
struct MaxTraits {
    static void mono(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept;
    static void stereo(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept;
    static void stereoScalar(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&,
                             uint32) noexcept;
    static float apply(float a, float b) noexcept { return a > b ? a : b; }
};

/// The minimum kernels.
struct MinTraits {
    static void mono(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept;
    static void stereo(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept;
    static void stereoScalar(engine::AudioBuffer&, const engine::AudioBuffer&, const engine::AudioBuffer&,
                             uint32) noexcept;
    static float apply(float a, float b) noexcept { return a < b ? a : b; }
};

/// out = a + b.
class AddProcessor final : public ElementwiseTwoOpProcessor<AddTraits> {
public:
    /// See ScalarCapableTwoOpAtomProcessor.
    explicit AddProcessor(const engine::ProcessorConstructionRecord& record) : ElementwiseTwoOpProcessor(record) {}
};

/// out = a − b.
class SubtractProcessor final : public ElementwiseTwoOpProcessor<SubtractTraits> {
public:
    /// See ScalarCapableTwoOpAtomProcessor.
    explicit SubtractProcessor(const engine::ProcessorConstructionRecord& record)
        : ElementwiseTwoOpProcessor(record) {}
};

/// out = max(a, b).
class MaxProcessor final : public ElementwiseTwoOpProcessor<MaxTraits> {
public:
    /// See ScalarCapableTwoOpAtomProcessor.
    explicit MaxProcessor(const engine::ProcessorConstructionRecord& record) : ElementwiseTwoOpProcessor(record) {}
};

/// out = min(a, b).
class MinProcessor final : public ElementwiseTwoOpProcessor<MinTraits> {
public:
    /// See ScalarCapableTwoOpAtomProcessor.
    explicit MinProcessor(const engine::ProcessorConstructionRecord& record) : ElementwiseTwoOpProcessor(record) {}
};

/// out = a × b; with a scalar b the product short-cuts to constant silence when either input is.
class MultiplyProcessor final : public ScalarCapableTwoOpAtomProcessor {
public:
    /// See ScalarCapableTwoOpAtomProcessor.
    explicit MultiplyProcessor(const engine::ProcessorConstructionRecord& record)
        : ScalarCapableTwoOpAtomProcessor(record) {}
    /// The scalar product with its silence check, the stereo, mono or general product.
    engine::ProcessCallback getProcessCallback() override;

private:
    void scalarProduct(engine::ProcessContext& context);
    void stereo(engine::ProcessContext& context);
    void mono(engine::ProcessContext& context);
    void general(engine::ProcessContext& context);
};

/// out ≈ a / b through the approximate reciprocal of b (relative error at most 1.5 × 2^-12).
class DivideAtomProcessor final : public ScalarCapableTwoOpAtomProcessor {
public:
    /// See ScalarCapableTwoOpAtomProcessor; the scratch of the scalar routine is made here.
    explicit DivideAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The scalar divide when b is a scalar of a wider output, else the general divide.
    engine::ProcessCallback getProcessCallback() override;

private:
    void general(engine::ProcessContext& context);
    void scalar(engine::ProcessContext& context);

    /// 1 / b, one channel, a block long.
    engine::OwnedAudioBuffer mReciprocal;
};

/// out = mask(a ⊙ b): all 32 bits set where the comparison holds, +0.0 where it does not.
class CompareProcessor final : public ScalarCapableTwoOpAtomProcessor {
public:
    /// Argument key of the comparison ordinal (int32).
    static constexpr int32 kComparisonKey = 0;
    /// No comparison chosen: the output is constant false.
    static constexpr int32 kNoComparison = -1;

    /// See ScalarCapableTwoOpAtomProcessor; the comparison from the atom's "comparison" (none without one).
    explicit CompareProcessor(const engine::ProcessorConstructionRecord& record);
    /// Key 0 with an ordinal 0-9 replaces the comparison; anything else is ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The compare routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The comparison ordinal, or kNoComparison.
    int32 comparison() const noexcept { return mComparison; }

private:
    void process(engine::ProcessContext& context);

    int32 mComparison;
};

/// The base of the one-input processors: input 0, output 0 of one channel count.
class UnaryAtomProcessor : public engine::FixedPortsProcessor<UnaryAtomProcessor> {
public:
    /// The input.
    auto inports() { return std::tie(mInput); }
    /// The output.
    auto outports() { return std::tie(mOutput); }

protected:
    /// Ports of the channel count of output code 0 (input code 0 must match); throws.
    explicit UnaryAtomProcessor(const engine::ProcessorConstructionRecord& record);

    /// The input's buffer.
    const engine::AudioBuffer& input() const noexcept { return *mInput.buffer(); }
    /// The output buffer.
    engine::AudioBuffer& output() noexcept { return *mOutput.buffer(); }

    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
};

/// A unary processor whose routine is one kernel `Kernel`(out, in, frames).
template <void (*Kernel)(engine::AudioBuffer&, const engine::AudioBuffer&, uint32) noexcept>
class UnaryKernelProcessor : public UnaryAtomProcessor {
public:
    /// The kernel routine.
    engine::ProcessCallback getProcessCallback() override {
        return engine::ProcessCallback::bind<&UnaryKernelProcessor::process>(this);
    }

protected:
    using UnaryAtomProcessor::UnaryAtomProcessor;

private:
    void process(engine::ProcessContext& context) {
        Kernel(output(), input(), static_cast<uint32>(context.mFrames));
    }
};

/// out = |x|, the sign bit cleared.
void absoluteValue(engine::AudioBuffer& out, const engine::AudioBuffer& in, uint32 frames) noexcept;

/// out = |x|.
class AbsProcessor final : public UnaryKernelProcessor<&absoluteValue> {
public:
    /// See UnaryAtomProcessor.
    explicit AbsProcessor(const engine::ProcessorConstructionRecord& record) : UnaryKernelProcessor(record) {}
};

/// out = e^x.
class ExponentialProcessor final : public UnaryKernelProcessor<&engine::AudiobufferOperations::exp> {
public:
    /// See UnaryAtomProcessor.
    explicit ExponentialProcessor(const engine::ProcessorConstructionRecord& record)
        : UnaryKernelProcessor(record) {}
};

/// out = ln x.
class LogarithmProcessor final : public UnaryKernelProcessor<&engine::AudiobufferOperations::log> {
public:
    /// See UnaryAtomProcessor.
    explicit LogarithmProcessor(const engine::ProcessorConstructionRecord& record) : UnaryKernelProcessor(record) {}
};

/// out = sin x (radians).
class SineProcessor final : public UnaryKernelProcessor<&engine::AudiobufferOperations::sin> {
public:
    /// See UnaryAtomProcessor.
    explicit SineProcessor(const engine::ProcessorConstructionRecord& record) : UnaryKernelProcessor(record) {}
};

/// out = tanh x.
class TanhProcessor final : public UnaryKernelProcessor<&engine::AudiobufferOperations::tanh> {
public:
    /// See UnaryAtomProcessor.
    explicit TanhProcessor(const engine::ProcessorConstructionRecord& record) : UnaryKernelProcessor(record) {}
};

/// out ≈ 1 / x (approximate reciprocal).
class ReciprocalProcessor final : public UnaryKernelProcessor<&engine::AudiobufferOperations::reciprocal> {
public:
    /// See UnaryAtomProcessor.
    explicit ReciprocalProcessor(const engine::ProcessorConstructionRecord& record)
        : UnaryKernelProcessor(record) {}
};

/// out = min(max(value, minimum), maximum): the maximum wins when the bounds cross.
class LimitRangeProcessor final : public engine::FixedPortsProcessor<LimitRangeProcessor> {
public:
    /// Ports of the channel count of output code 0; the bounds may be one channel. Throws.
    explicit LimitRangeProcessor(const engine::ProcessorConstructionRecord& record);
    /// Value, minimum, maximum.
    auto inports() { return std::tie(mValue, mMinimum, mMaximum); }
    /// The output.
    auto outports() { return std::tie(mOutput); }
    /// The limit routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mValue;
    engine::AudioInport mMinimum;
    engine::AudioInport mMaximum;
    engine::AudioOutport mOutput;
};

/// out = in0 + Σ in(2i + 1) × in(2i + 2) over the (input count − 1) / 2 pairs.
class MultiplyAddProcessor final : public LayoutPortsProcessor {
public:
    /// Ports from `record`: audio inputs of the output's channel count; throws.
    explicit MultiplyAddProcessor(const engine::ProcessorConstructionRecord& record);
    /// The sum-of-products routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// out = the input converted between two numeric domains.
class DomainConverterAtomProcessor final : public UnaryAtomProcessor {
public:
    /// Argument key of the source domain ordinal (int32).
    static constexpr int32 kSourceDomainKey = 0;
    /// Argument key of the destination domain ordinal (int32).
    static constexpr int32 kDestinationDomainKey = 1;

    /// See UnaryAtomProcessor; both domains from the atom (linear without one).
    explicit DomainConverterAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Keys 0 and 1 with an ordinal of the enumeration; anything else is ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The conversion routine.
    engine::ProcessCallback getProcessCallback() override;
    /// The source domain ordinal.
    int32 sourceDomain() const noexcept { return mSourceDomain; }
    /// The destination domain ordinal.
    int32 destinationDomain() const noexcept { return mDestinationDomain; }

private:
    void process(engine::ProcessContext& context);

    int32 mSourceDomain;
    int32 mDestinationDomain;
};

} // namespace vnl::common_atoms
