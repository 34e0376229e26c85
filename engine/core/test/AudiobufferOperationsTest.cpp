/*
 * Checks the audio buffer kernels against scalar reference formulas. Most tests build a table of
 * cases, each pairing a kernel with a reference function, an input range and tolerances, and hand
 * them to one runner. The runner draws random operands in full or constant form, records their
 * lanes, runs the kernel on each instruction set the processor offers and compares results, output
 * form and untouched storage. The active kernel set is state shared by the whole program, so code
 * that switches it puts the earlier one back. Later tests pin single behaviours with hand-picked
 * values and cover the float array helpers and the exp2 approximation.
 */
#include "engine/core/target/dsppp/AudiobufferOperations.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace engine {
namespace {

namespace ops = AudiobufferOperations;

// One and three frames leave a partly filled vector group for narrow layouts, 64 fills whole
// groups, and 1024 equals kCapacity, so the block reaches the end of the frames a buffer holds.
constexpr uint32 kFrameCounts[] = {1, 3, 64, 1024};
/// Capacity of every test buffer in frames.
constexpr int32 kCapacity = 1024;
/// Written over storage a kernel must not touch.
constexpr float kSentinel = 12345.0f;
/// Written behind the constant frame: a kernel that advances a constant operand's pointer reads it.
constexpr float kPoison = 1.0e30f;
// Feeds the unordered lanes of the comparison cases and the tests that fix what a kernel does with
// NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using BufferPtr = OwnedAudioBuffer;

/// The kernel sets this processor runs: SSE2 always, AVX2 where the processor has it.
std::vector<ops::KernelSet> runnableKernelSets() {
    // Support is found by trying to switch: useKernelSet returns whether the set was taken. SSE2
    // is tried first, so it comes first in the result and serves runCase as the set the other one
    // is compared with.
    std::vector<ops::KernelSet> sets;
    const ops::KernelSet original = ops::kernelSet();
    for (const ops::KernelSet set : {ops::KernelSet::Sse2, ops::KernelSet::Avx2}) {
        if (ops::useKernelSet(set)) {
            sets.push_back(set);
        }
    }
    // The probing above changed the active set for the whole program, so the caller's choice is
    // put back.
    ops::useKernelSet(original);
    return sets;
}

// Used in failure messages only; a set other than Avx2 is reported as sse2.
const char* kernelSetName(ops::KernelSet set) {
    return set == ops::KernelSet::Avx2 ? "avx2" : "sse2";
}

/// ENGINE_KERNEL_SET=sse2 (or avx2) runs the whole test program on that set: the build registers the engine tests
/// a second time on the SSE2 set, so every test runs on both where the processor has AVX2.
[[maybe_unused]] const bool kKernelSetFromEnvironment = [] {
    // The initializer runs before main, so the set is chosen before the first test starts. Only
    // this side effect matters; the stored bool says whether a requested set was taken and is not
    // read. With the variable absent or holding another word, the default set stays active.
    const char* wanted = std::getenv("ENGINE_KERNEL_SET");
    if (wanted != nullptr && std::strcmp(wanted, "sse2") == 0) {
        return ops::useKernelSet(ops::KernelSet::Sse2);
    }
    if (wanted != nullptr && std::strcmp(wanted, "avx2") == 0) {
        return ops::useKernelSet(ops::KernelSet::Avx2);
    }
    return false;
}();

/// Floats of storage behind the header of a test buffer.
std::size_t storageFloats(const AudioBuffer& buffer) {
    // The storage size counts bytes including the header, so the header is taken off and the rest
    // divided by the four bytes of a float. The result covers padding as well as frames, which
    // lets callers fill and compare every float behind the header.
    return (AudioBuffer::storageSize(buffer.maxFrames(), buffer.channels()) - AudioBuffer::kHeaderBytes) / 4;
}

BufferPtr makeBuffer(int32 channels) {
    // All test buffers share one capacity, which is what lets runCase copy a buffer byte for byte
    // into another with the same channel count.
    return BufferPtr(AudioBuffer::create(kCapacity, channels));
}

/// A buffer holding `values` as its frames: full, or constant when one frame is given.
BufferPtr bufferOf(int32 channels, const std::vector<float>& values) {
    // The form follows from the number of values alone: two values on two channels make a constant
    // buffer, four make a full one of two frames. A full buffer of a single frame therefore cannot
    // be built here. Storage past the given values is not written by this function.
    BufferPtr buffer = makeBuffer(channels);
    for (std::size_t i = 0; i < values.size(); ++i) {
        buffer->samples()[i] = values[i];
    }
    // Equal sizes mean exactly one frame was given, which is the constant form.
    buffer->setConstant(values.size() == static_cast<std::size_t>(channels));
    return buffer;
}

/// How random operands are drawn.
enum class Fill {
    Uniform,  ///< uniform in [lo, hi]
    Discrete, ///< from a few values with repeats and NaN, so that comparisons see equal and unordered lanes
    Mask,     ///< bit patterns: all clear, all set, or mixed
};

/// A kernel under test: operands[0] is the output itself for in-place kernels.
using Kernel = void (*)(AudioBuffer& out, AudioBuffer* const* operands, uint32 frames);
/// The double-precision reference of one lane from the operands' lane values.
using Reference = double (*)(const double* lanes);
/// The exact bit pattern of one lane from the operands' lane values.
using BitsReference = uint32 (*)(const float* lanes);

/// Which output channel counts a case runs with.
enum Channels : unsigned { kOne = 1, kTwo = 2, kFour = 4, kEight = 8, kAnyChannels = 15 };

// One row of a test table. Exactly one of reference and bitsReference is set by the builder
// functions, and runCase uses the exact bit comparison when bitsReference is present, otherwise
// the tolerance check.
struct Case {
    const char* name;
    Kernel kernel;
    Reference reference;
    BitsReference bitsReference;
    // At most three, because runCase gathers the lane values of one sample in arrays of three. It
    // also sets the number of form combinations, 2 to the power of this count.
    int operandCount;
    // A combination of Channels bits. Each bit has the value of the channel count it stands for,
    // so kTwo | kEight would run stereo and eight channels.
    unsigned channels;
    int monoOperand; ///< index of the 1-channel operand, or -1
    bool inPlace;    ///< operand 0 is the output
    Fill fill;
    // Together with hi, the range of Uniform draws; the other fills do not read it.
    float lo;
    float hi;
    // The allowed error is absoluteTolerance plus relativeTolerance times the magnitude of the
    // expected value.
    double relativeTolerance;
    double absoluteTolerance;
};

/// A numeric case on operands of the output's channel count.
Case numeric(const char* name, Kernel kernel, Reference reference, int operandCount, float lo, float hi,
             bool inPlace = false, unsigned channels = kAnyChannels, int monoOperand = -1) {
    // Both tolerances start at 1e-6, so an expected 4 may be missed by 5e-6 and an expected 0 by
    // 1e-6. The absolute part is needed because sums and differences in these ranges can cancel to
    // nearly zero.
    return {name,    kernel,        reference, nullptr, operandCount, channels, monoOperand,
            inPlace, Fill::Uniform, lo,        hi,      1e-6,         1e-6};
}

/// The same with a relative tolerance alone.
Case relative(Case c, double tolerance) {
    // Without an absolute part, small results are held to the same relative precision as large
    // ones. This needs a range whose expected values stay away from zero.
    c.relativeTolerance = tolerance;
    c.absoluteTolerance = 0.0;
    return c;
}

// Draws one float according to the case's fill. The operand index matters only for Mask, where the
// last operand holds the bit patterns and the others get ordinary numbers between -2 and 2.
float drawValue(std::mt19937& random, const Case& c, int operand) {
    if (c.fill == Fill::Discrete) {
        // Five values for both operands make equal pairs frequent, which a continuous range would
        // hardly ever produce, and NaN makes some lanes unordered.
        static constexpr float kValues[] = {-1.0f, 0.0f, 0.5f, 1.0f, kNaN};
        return kValues[random() % 5];
    }
    if (c.fill == Fill::Mask && operand == c.operandCount - 1) {
        // The mixed pattern takes some bits from each input within one lane, so a selection that
        // looks only at the sign bit or at whole lanes gives a wrong result.
        static constexpr uint32 kPatterns[] = {0u, 0xFFFFFFFFu, 0x0F0FF0F0u};
        return std::bit_cast<float>(kPatterns[random() % 3]);
    }
    // Only the last operand of a Mask case returned above; its data operands arrive here and use
    // the fixed range.
    std::uniform_real_distribution<float> uniform(c.fill == Fill::Uniform ? c.lo : -2.0f,
                                                  c.fill == Fill::Uniform ? c.hi : 2.0f);
    return uniform(random);
}

/// Fills a buffer with random frames in the full or the constant form.
void fillRandom(AudioBuffer& buffer, bool constant, std::mt19937& random, const Case& c, int operand) {
    float* samples = buffer.samples();
    const std::size_t floats = storageFloats(buffer);
    // The whole storage is written, not just the frames a run will use. In full form the floats
    // behind the block hold random values, in constant form they hold kPoison.
    for (std::size_t i = 0; i < floats; ++i) {
        samples[i] = constant ? kPoison : drawValue(random, c, operand);
    }
    // The real frame goes in after the poison, since the loop above covered the first floats too.
    // Exactly one frame of valid values remains, at the start.
    if (constant) {
        for (int32 channel = 0; channel < buffer.channels(); ++channel) {
            samples[channel] = drawValue(random, c, operand);
        }
    }
    buffer.setConstant(constant);
}

// Turns the bit set of constant operands into text for the failure trace, operand 0 first. For two
// operands, forms 2 has bit 0 clear and bit 1 set and gives "FC": full first, constant second.
std::string formName(unsigned forms, int count) {
    std::string text;
    for (int j = 0; j < count; ++j) {
        text += (forms >> j) & 1 ? 'C' : 'F';
    }
    return text;
}

/// Runs one case over every channel count, frame count and combination of operand forms, checking each lane
/// against the reference, the output's form, the replication of a constant result and the storage past the block.
void runCase(const Case& c) {
    // The generator is seeded afresh for each case, so a case draws the same values whatever ran
    // before it, and a failure can be repeated alone.
    std::mt19937 random(12345);
    for (int32 channels : {1, 2, 4, 8}) {
        // The channel count doubles as its own bit in the mask: 4 is tested against kFour.
        if ((c.channels & static_cast<unsigned>(channels)) == 0) {
            continue;
        }
        for (uint32 frames : kFrameCounts) {
            // Bit j of forms makes operand j constant. Two operands give 0 to 3, from all full to
            // all constant.
            for (unsigned forms = 0; forms < (1u << c.operandCount); ++forms) {
                SCOPED_TRACE(std::string(c.name) + " channels " + std::to_string(channels) + " frames " +
                             std::to_string(frames) + " forms " + formName(forms, c.operandCount));
                std::vector<BufferPtr> operands;
                std::vector<std::vector<float>> lanes(static_cast<std::size_t>(c.operandCount));
                for (int j = 0; j < c.operandCount; ++j) {
                    // The single-channel operand keeps one channel while the others follow the
                    // output's layout.
                    const int32 operandChannels = j == c.monoOperand ? 1 : channels;
                    operands.push_back(makeBuffer(operandChannels));
                    fillRandom(*operands.back(), (forms >> j) & 1, random, c, j);
                    // The inputs are recorded before any kernel runs, because an in-place kernel
                    // overwrites operand 0. Lanes are stored frame by frame with a value per
                    // output channel; a mono operand repeats its one value for each channel, so
                    // every operand can be read with the same index later.
                    for (uint32 f = 0; f < frames; ++f) {
                        for (int32 ch = 0; ch < channels; ++ch) {
                            lanes[j].push_back(
                                operands.back()->sample(static_cast<int32>(f), j == c.monoOperand ? 0 : ch));
                        }
                    }
                }
                BufferPtr separateOut;
                if (!c.inPlace) {
                    separateOut = makeBuffer(channels);
                    // The sentinel fills the entire output so that writes behind the block show up
                    // afterwards. The output starts in full form, so a constant result has to be
                    // marked as such by the kernel itself.
                    std::fill_n(separateOut->samples(), storageFloats(*separateOut), kSentinel);
                    separateOut->setConstant(false);
                }
                // For in-place cases the output is operand 0, which the kernel both reads and
                // writes.
                AudioBuffer& out = c.inPlace ? *operands[0] : *separateOut;
                std::vector<AudioBuffer*> pointers;
                for (auto& operand : operands) {
                    // These are borrowed pointers; the operands vector keeps ownership and must
                    // outlive the kernel calls.
                    pointers.push_back(operand.get());
                }

                // The same operands for every other kernel set, copied before the first run changes any of them.
                std::vector<BufferPtr> copies;
                std::vector<AudioBuffer*> copyPointers;
                for (const BufferPtr& operand : operands) {
                    copies.push_back(makeBuffer(operand->channels()));
                    // The copy starts at the buffer object itself, so the header travels with the
                    // samples, and so do the poison and the random tail. Source and target have
                    // the same capacity and channel count, so the sizes agree.
                    std::memcpy(copies.back().get(), operand.get(),
                                AudioBuffer::storageSize(operand->maxFrames(), operand->channels()));
                    copyPointers.push_back(copies.back().get());
                }
                BufferPtr copyOut;
                if (!c.inPlace) {
                    copyOut = makeBuffer(channels);
                    // The second output gets the same sentinel and form as the first, which the
                    // comparison of the whole storage below depends on.
                    std::memcpy(copyOut.get(), separateOut.get(), AudioBuffer::storageSize(kCapacity, channels));
                }
                AudioBuffer& otherOut = c.inPlace ? *copies[0] : *copyOut;

                const std::vector<ops::KernelSet> sets = runnableKernelSets();
                const ops::KernelSet original = ops::kernelSet();
                // The first set produces the result that is checked against the reference; another
                // set only has to equal it bit for bit.
                ops::useKernelSet(sets.front());
                c.kernel(out, pointers.data(), frames);
                // With one runnable set this loop does nothing. At most one further set exists, so
                // the copies are used once; an in-place case would need fresh copies for each
                // additional set, because a run changes operand 0.
                for (std::size_t k = 1; k < sets.size(); ++k) {
                    ops::useKernelSet(sets[k]);
                    c.kernel(otherOut, copyPointers.data(), frames);
                    ASSERT_EQ(otherOut.frameStride(), out.frameStride()) << kernelSetName(sets[k]);
                    // Comparing bytes over the full storage also covers the padding and the tail.
                    // It treats identical NaN patterns as equal and tells 0 from -0, neither of
                    // which a float comparison would do.
                    ASSERT_EQ(std::memcmp(otherOut.samples(), out.samples(), storageFloats(out) * sizeof(float)), 0)
                        << kernelSetName(sets[k]) << " differs from " << kernelSetName(sets.front());
                }
                // Puts back the set that was active on entry, which may have been picked through
                // the environment variable.
                ops::useKernelSet(original);

                // The result is constant only if every operand is, which is the last combination:
                // with two operands, forms 3. One full operand is enough to require a full output,
                // even when an in-place output started out constant.
                const bool constant = forms == (1u << c.operandCount) - 1;
                ASSERT_EQ(out.frameStride(), constant ? 0 : channels);
                if (constant) {
                    // A constant result must fill a group of eight floats by repeating its frame.
                    // In stereo, float 5 must equal float 1. With eight channels the frame fills
                    // the group and the loop is empty. Bits are compared because masks can be NaN.
                    for (int32 i = channels; i < 8; ++i) {
                        ASSERT_EQ(std::bit_cast<uint32>(out.samples()[i]),
                                  std::bit_cast<uint32>(out.samples()[i % channels]))
                            << "constant result not replicated at " << i;
                    }
                } else if (!c.inPlace) {
                    // Kernels may write whole groups of four floats and at least eight floats.
                    // Three mono frames give 4, raised to 8; three frames of four channels give
                    // 12. Everything from there on must still hold the sentinel. In-place outputs
                    // are left out, since their tail holds random values.
                    const std::size_t written = std::max<std::size_t>(8, (frames * channels + 3) / 4 * 4);
                    for (std::size_t i = written; i < storageFloats(out); ++i) {
                        ASSERT_EQ(out.samples()[i], kSentinel) << "written past the block at " << i;
                    }
                }
                for (uint32 f = 0; f < frames; ++f) {
                    for (int32 ch = 0; ch < channels; ++ch) {
                        // The same frame-by-frame order in which the lanes were recorded above.
                        const std::size_t lane = f * static_cast<uint32>(channels) + static_cast<uint32>(ch);
                        // References get both a float and a double copy of the lane: the floats
                        // keep exact bit patterns for masks, the doubles let the expected value be
                        // computed with more precision than the kernel has.
                        float laneValues[3] = {};
                        double laneDoubles[3] = {};
                        for (int j = 0; j < c.operandCount; ++j) {
                            laneValues[j] = lanes[j][lane];
                            laneDoubles[j] = lanes[j][lane];
                        }
                        const float got = out.sample(static_cast<int32>(f), ch);
                        if (c.bitsReference != nullptr) {
                            // An all-set mask is a NaN when read as a float and would not even
                            // equal itself, so the bits are compared.
                            ASSERT_EQ(std::bit_cast<uint32>(got), c.bitsReference(laneValues))
                                << "frame " << f << " channel " << ch;
                        } else {
                            const double expected = c.reference(laneDoubles);
                            // The bound grows with the result: under the default tolerances an
                            // expected -3 allows 4e-6.
                            const double tolerance = c.absoluteTolerance + c.relativeTolerance * std::fabs(expected);
                            ASSERT_NEAR(got, expected, tolerance) << "frame " << f << " channel " << ch;
                        }
                    }
                }
            }
        }
    }
}

double maxOf(double a, double b) {
    return a > b ? a : b; // MAXPS: the second operand unless a > b
}

// The counterpart of maxOf, like MINPS: the second argument is returned unless a is strictly
// smaller, so minOf(NaN, 0.75) is 0.75.
double minOf(double a, double b) {
    return a < b ? a : b;
}

// Wraps a call in a lambda without captures, which converts to the plain function pointer type
// Kernel. The call can therefore use only out, in, frames and constants, so scalar arguments are
// written out in each case. Commas inside the call's own parentheses do not split the macro
// argument. Kernels working on out alone leave in unused.
#define KERNEL(call) [](AudioBuffer& out, [[maybe_unused]] AudioBuffer* const* in, uint32 frames) { call; }

// These kernels run on all four channel counts. The mixed multiply appears three times, with equal
// layouts and with the mono operand on either side, because its channel counts may differ in both
// orders.
TEST(AudiobufferOperationsTest, GeneralKernelsMatchReference) {
    // The scale factor 0.75 is exact in binary, so the double reference multiplies by the very
    // number the kernel receives.
    const Case cases[] = {
        numeric(
            "addBuffers", KERNEL(ops::addBuffers(out, *in[0], *in[1], frames)),
            [](const double* v) { return v[0] + v[1]; }, 2, -2, 2),
        numeric(
            "maxBuffers", KERNEL(ops::maxBuffers(out, *in[0], *in[1], frames)),
            [](const double* v) { return maxOf(v[0], v[1]); }, 2, -2, 2),
        numeric(
            "multiplyAddBuffers", KERNEL(ops::multiplyAddBuffers(out, *in[0], *in[1], *in[2], frames)),
            [](const double* v) { return v[0] * v[1] + v[2]; }, 3, -2, 2),
        numeric(
            "scaleAddBuffers", KERNEL(ops::scaleAddBuffers(out, *in[0], *in[1], 0.75f, frames)),
            [](const double* v) { return v[0] * 0.75 + v[1]; }, 2, -2, 2),
        numeric(
            "addBuffersDoubled", KERNEL(ops::addBuffersDoubled(out, *in[0], *in[1], frames)),
            [](const double* v) { return 2 * (v[0] + v[1]); }, 2, -2, 2),
        numeric(
            "multiplyBuffersMixed", KERNEL(ops::multiplyBuffersMixed(out, *in[0], *in[1], frames)),
            [](const double* v) { return v[0] * v[1]; }, 2, -2, 2),
        numeric(
            "multiplyBuffersMixed mono first", KERNEL(ops::multiplyBuffersMixed(out, *in[0], *in[1], frames)),
            [](const double* v) { return v[0] * v[1]; }, 2, -2, 2, false, kAnyChannels, 0),
        numeric(
            "multiplyBuffersMixed mono second", KERNEL(ops::multiplyBuffersMixed(out, *in[0], *in[1], frames)),
            [](const double* v) { return v[0] * v[1]; }, 2, -2, 2, false, kAnyChannels, 1),
    };
    for (const Case& c : cases) {
        // A failed ASSERT leaves runCase but not this loop, so the remaining cases still run and
        // report.
        runCase(c);
    }
}

// Each kernel here is tied to one layout, so its case limits the run to mono or stereo. The
// variants mixing stereo with mono name operand 1 as the single channel.
TEST(AudiobufferOperationsTest, FixedLayoutKernelsMatchReference) {
    // One reference per operation serves every layout, because references see single lanes and
    // know nothing of channels.
    const Reference add = [](const double* v) { return v[0] + v[1]; };
    const Reference subtract = [](const double* v) { return v[0] - v[1]; };
    const Reference multiply = [](const double* v) { return v[0] * v[1]; };
    const Reference min = [](const double* v) { return minOf(v[0], v[1]); };
    const Reference max = [](const double* v) { return maxOf(v[0], v[1]); };
    const Case cases[] = {
        numeric("addMono", KERNEL(ops::addMono(out, *in[0], *in[1], frames)), add, 2, -2, 2, false, kOne),
        numeric("addStereo", KERNEL(ops::addStereo(out, *in[0], *in[1], frames)), add, 2, -2, 2, false, kTwo),
        numeric("addStereoMono", KERNEL(ops::addStereoMono(out, *in[0], *in[1], frames)), add, 2, -2, 2, false, kTwo,
                1),
        numeric("subtractMono", KERNEL(ops::subtractMono(out, *in[0], *in[1], frames)), subtract, 2, -2, 2, false,
                kOne),
        numeric("subtractStereo", KERNEL(ops::subtractStereo(out, *in[0], *in[1], frames)), subtract, 2, -2, 2, false,
                kTwo),
        numeric("subtractStereoMono", KERNEL(ops::subtractStereoMono(out, *in[0], *in[1], frames)), subtract, 2, -2, 2,
                false, kTwo, 1),
        numeric("multiplyBuffers", KERNEL(ops::multiplyBuffers(out, *in[0], *in[1], frames)), multiply, 2, -2, 2, false,
                kOne),
        numeric("multiplyStereo", KERNEL(ops::multiplyStereo(out, *in[0], *in[1], frames)), multiply, 2, -2, 2, false,
                kTwo),
        numeric("minMono", KERNEL(ops::minMono(out, *in[0], *in[1], frames)), min, 2, -2, 2, false, kOne),
        numeric("minStereo", KERNEL(ops::minStereo(out, *in[0], *in[1], frames)), min, 2, -2, 2, false, kTwo),
        numeric("minStereoMono", KERNEL(ops::minStereoMono(out, *in[0], *in[1], frames)), min, 2, -2, 2, false, kTwo,
                1),
        numeric("maxMono", KERNEL(ops::maxMono(out, *in[0], *in[1], frames)), max, 2, -2, 2, false, kOne),
        numeric("maxStereo", KERNEL(ops::maxStereo(out, *in[0], *in[1], frames)), max, 2, -2, 2, false, kTwo),
        numeric("maxStereoMono", KERNEL(ops::maxStereoMono(out, *in[0], *in[1], frames)), max, 2, -2, 2, false, kTwo,
                1),
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// The output's earlier content is an input here. It is operand 0 and reaches the kernel as out, so
// further operands start at in[1] and references read the old output as v[0].
TEST(AudiobufferOperationsTest, AccumulatingKernelsMatchReference) {
    // In the crossfade case v[2] is the position, drawn from 0 to 1: at 0 the result is v[1], at 1
    // the old output. The mono operand index gives one position or gain per frame for all
    // channels.
    const Case cases[] = {
        numeric(
            "addInPlace", KERNEL(ops::addInPlace(out, *in[1], frames)), [](const double* v) { return v[0] + v[1]; }, 2,
            -2, 2, true),
        numeric(
            "multiplyInPlace", KERNEL(ops::multiplyInPlace(out, *in[1], frames)),
            [](const double* v) { return v[0] * v[1]; }, 2, -2, 2, true),
        numeric(
            "multiplyInPlace by mono", KERNEL(ops::multiplyInPlace(out, *in[1], frames)),
            [](const double* v) { return v[0] * v[1]; }, 2, -2, 2, true, kAnyChannels, 1),
        numeric(
            "minInPlace", KERNEL(ops::minInPlace(out, *in[1], frames)),
            [](const double* v) { return minOf(v[0], v[1]); }, 2, -2, 2, true),
        numeric(
            "multiplyAddInPlace", KERNEL(ops::multiplyAddInPlace(out, *in[1], *in[2], frames)),
            [](const double* v) { return v[0] + v[1] * v[2]; }, 3, -2, 2, true),
        numeric(
            "multiplyAdd", KERNEL(ops::multiplyAdd(out, *in[1], -1.25f, frames)),
            [](const double* v) { return v[0] + v[1] * -1.25; }, 2, -2, 2, true),
        numeric(
            "crossfadeInPlace", KERNEL(ops::crossfadeInPlace(out, *in[1], *in[2], frames)),
            [](const double* v) { return (1 + v[2] - v[2] * v[2]) * ((1 - v[2]) * v[1] + v[2] * v[0]); }, 3, 0, 1, true,
            kAnyChannels, 2),
        numeric(
            "multiplyAddStereoMono", KERNEL(ops::multiplyAddStereoMono(out, *in[1], *in[2], frames)),
            [](const double* v) { return v[0] + v[1] * v[2]; }, 3, -2, 2, true, kTwo, 2),
        numeric(
            "multiplyAddMono", KERNEL(ops::multiplyAddMono(out, *in[1], *in[2], frames)),
            [](const double* v) { return v[0] + v[1] * v[2]; }, 3, -2, 2, true, kOne),
        numeric(
            "multiplyAddEightMono", KERNEL(ops::multiplyAddEightMono(out, *in[1], *in[2], frames)),
            [](const double* v) { return v[0] + v[1] * v[2]; }, 3, -2, 2, true, kEight, 2),
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// Scalars are passed as literals and repeated in the references. The one kernel here with two
// inputs is the eight-channel multiply, whose mono operand applies to all eight lanes of a frame.
TEST(AudiobufferOperationsTest, UnaryKernelsMatchReference) {
    // The lower bound in the clampToTenth reference is the float 0.1 widened to double, so both
    // sides use the same number. The semitone case maps 12 to log(2) + 0.5, about 1.193, as its
    // offset is added after the scaling.
    const Case cases[] = {
        numeric(
            "addScalar", KERNEL(ops::addScalar(out, *in[0], 0.375f, frames)),
            [](const double* v) { return v[0] + 0.375; }, 1, -2, 2),
        numeric(
            "subtractScalar", KERNEL(ops::subtractScalar(out, *in[0], 0.375f, frames)),
            [](const double* v) { return v[0] - 0.375; }, 1, -2, 2),
        numeric(
            "subtractFromScalar", KERNEL(ops::subtractFromScalar(out, *in[0], 0.375f, frames)),
            [](const double* v) { return 0.375 - v[0]; }, 1, -2, 2),
        numeric(
            "multiplyScalar", KERNEL(ops::multiplyScalar(out, *in[0], -3.0f, frames)),
            [](const double* v) { return v[0] * -3.0; }, 1, -2, 2),
        numeric(
            "multiplyEightMono", KERNEL(ops::multiplyEightMono(out, *in[0], *in[1], frames)),
            [](const double* v) { return v[0] * v[1]; }, 2, -2, 2, false, kEight, 1),
        numeric(
            "clampToTenth", KERNEL(ops::clampToTenth(out, *in[0], frames)),
            [](const double* v) { return maxOf(v[0], double(0.1f)); }, 1, -1, 1),
        numeric(
            "semitonesToLogRatio", KERNEL(ops::semitonesToLogRatio(out, *in[0], 0.5f, frames)),
            [](const double* v) { return v[0] * std::log(2.0) / 12 + 0.5; }, 1, -24, 24),
        numeric(
            "pow 2", KERNEL(ops::pow(out, *in[0], 2, frames)), [](const double* v) { return v[0] * v[0]; }, 1, -2, 2),
        numeric(
            "pow 3", KERNEL(ops::pow(out, *in[0], 3, frames)), [](const double* v) { return std::pow(v[0], 3); }, 1, -2,
            2),
        numeric(
            "pow 4", KERNEL(ops::pow(out, *in[0], 4, frames)), [](const double* v) { return std::pow(v[0], 4); }, 1, -2,
            2),
        numeric(
            "copy", KERNEL(ops::copy(out, *in[0], frames)), [](const double* v) { return v[0]; }, 1, -2, 2),
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// With the output as sole operand there are just two form combinations, and a constant output must
// stay constant with its group of eight refreshed.
TEST(AudiobufferOperationsTest, InPlaceKernelsMatchReference) {
    // The clamp reference applies the lower bound first and the upper bound second: -1 becomes
    // -0.5, and 2 becomes 0.75.
    const Case cases[] = {
        numeric(
            "addScalarInPlace", KERNEL(ops::addScalarInPlace(out, -0.5f, frames)),
            [](const double* v) { return v[0] - 0.5; }, 1, -2, 2, true),
        numeric(
            "multiplyScalarInPlace", KERNEL(ops::multiplyScalarInPlace(out, 1.5f, frames)),
            [](const double* v) { return v[0] * 1.5; }, 1, -2, 2, true),
        numeric(
            "minScalarInPlace", KERNEL(ops::minScalarInPlace(out, 0.25f, frames)),
            [](const double* v) { return minOf(v[0], 0.25); }, 1, -2, 2, true),
        numeric(
            "maxScalarInPlace", KERNEL(ops::maxScalarInPlace(out, 0.25f, frames)),
            [](const double* v) { return maxOf(v[0], 0.25); }, 1, -2, 2, true),
        numeric(
            "clampInPlace", KERNEL(ops::clampInPlace(out, -0.5f, 0.75f, frames)),
            [](const double* v) { return minOf(maxOf(v[0], -0.5), 0.75); }, 1, -2, 2, true),
        numeric(
            "scaleOffsetInPlace", KERNEL(ops::scaleOffsetInPlace(out, 0.5f, 0.25f, frames)),
            [](const double* v) { return v[0] * 0.5 + 0.25; }, 1, -2, 2, true),
        numeric(
            "oneMinusInPlace", KERNEL(ops::oneMinusInPlace(out, frames)), [](const double* v) { return 1 - v[0]; }, 1,
            -2, 2, true),
        numeric(
            "powInPlace 2", KERNEL(ops::powInPlace(out, 2, frames)), [](const double* v) { return v[0] * v[0]; }, 1, -2,
            2, true),
        numeric(
            "powInPlace 3", KERNEL(ops::powInPlace(out, 3, frames)), [](const double* v) { return std::pow(v[0], 3); },
            1, -2, 2, true),
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// These kernels are held to a purely relative bound, and the input ranges exclude zero because the
// references divide by the input or its square root.
TEST(AudiobufferOperationsTest, ApproximationsStayWithinTheirRelativeError) {
    // About 3.66e-4, the error bound known for the SSE reciprocal and reciprocal square root
    // estimates. A reciprocal of 100 may thus miss 0.01 by about 3.7e-6.
    constexpr double kApproximation = 1.5 / 4096; // 1.5 × 2^-12
    const Case cases[] = {
        relative(numeric(
                     "reciprocal", KERNEL(ops::reciprocal(out, *in[0], frames)),
                     [](const double* v) { return 1 / v[0]; }, 1, 0.01f, 100),
                 kApproximation),
        relative(numeric(
                     "reciprocal of negatives", KERNEL(ops::reciprocal(out, *in[0], frames)),
                     [](const double* v) { return 1 / v[0]; }, 1, -100, -0.01f),
                 kApproximation),
        relative(numeric(
                     "reciprocalInPlace", KERNEL(ops::reciprocalInPlace(out, frames)),
                     [](const double* v) { return 1 / v[0]; }, 1, 0.01f, 100, true),
                 kApproximation),
        relative(numeric(
                     "rsqrtInPlace", KERNEL(ops::rsqrtInPlace(out, frames)),
                     [](const double* v) { return 1 / std::sqrt(v[0]); }, 1, 0.001f, 1000, true),
                 kApproximation),
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// Expected values come from the double versions of the standard math functions. Input ranges stay
// where the functions are defined and finite: logarithms start at 0.001, and tangents stop at 1.4,
// short of the pole near 1.571.
TEST(AudiobufferOperationsTest, TranscendentalKernelsMatchReference) {
    // The value is 2^-20, about 9.5e-7 relative.
    constexpr double kBits21 = 1.0 / (1 << 20);
    // The value is 2^-10, about 9.8e-4 relative, for the kernels allowed a coarser result.
    constexpr double kBits11 = 1.0 / (1 << 10);
    // A small absolute part remains because functions such as sin, log and tanh pass through zero,
    // where a relative bound alone would shrink to nothing.
    auto withTolerance = [](Case c, double tolerance) {
        c.relativeTolerance = tolerance;
        c.absoluteTolerance = 1e-7;
        return c;
    };
    // The in-place forms are not all held to the bound of their counterparts: tanInPlace and
    // expInPlace with argument 0 get the coarse one, while expInPlace with 1 or 2 must meet the
    // fine one.
    const Case cases[] = {
        withTolerance(numeric(
                          "exp", KERNEL(ops::exp(out, *in[0], frames)), [](const double* v) { return std::exp(v[0]); },
                          1, -10, 10),
                      kBits21),
        withTolerance(numeric(
                          "log", KERNEL(ops::log(out, *in[0], frames)), [](const double* v) { return std::log(v[0]); },
                          1, 0.001f, 1000),
                      kBits21),
        withTolerance(numeric(
                          "log10", KERNEL(ops::log10(out, *in[0], frames)),
                          [](const double* v) { return std::log10(v[0]); }, 1, 0.001f, 1000),
                      kBits21),
        withTolerance(
            numeric(
                "sin", KERNEL(ops::sin(out, *in[0], frames)), [](const double* v) { return std::sin(v[0]); }, 1, -6, 6),
            kBits21),
        withTolerance(
            numeric(
                "cos", KERNEL(ops::cos(out, *in[0], frames)), [](const double* v) { return std::cos(v[0]); }, 1, -6, 6),
            kBits21),
        withTolerance(numeric(
                          "tan", KERNEL(ops::tan(out, *in[0], frames)), [](const double* v) { return std::tan(v[0]); },
                          1, -1.4f, 1.4f),
                      kBits21),
        withTolerance(numeric(
                          "tanh", KERNEL(ops::tanh(out, *in[0], frames)),
                          [](const double* v) { return std::tanh(v[0]); }, 1, -4, 4),
                      kBits21),
        withTolerance(numeric(
                          "atan", KERNEL(ops::atan(out, *in[0], frames)),
                          [](const double* v) { return std::atan(v[0]); }, 1, -10, 10),
                      kBits21),
        withTolerance(numeric(
                          "sinh", KERNEL(ops::sinh(out, *in[0], frames)),
                          [](const double* v) { return std::sinh(v[0]); }, 1, -4, 4),
                      kBits21),
        withTolerance(numeric(
                          "cosh", KERNEL(ops::cosh(out, *in[0], frames)),
                          [](const double* v) { return std::cosh(v[0]); }, 1, -4, 4),
                      kBits21),
        withTolerance(numeric(
                          "logInPlace", KERNEL(ops::logInPlace(out, frames)),
                          [](const double* v) { return std::log(v[0]); }, 1, 0.001f, 1000, true),
                      kBits21),
        withTolerance(numeric(
                          "log10InPlace", KERNEL(ops::log10InPlace(out, frames)),
                          [](const double* v) { return std::log10(v[0]); }, 1, 0.001f, 1000, true),
                      kBits21),
        withTolerance(numeric(
                          "tanInPlace", KERNEL(ops::tanInPlace(out, frames)),
                          [](const double* v) { return std::tan(v[0]); }, 1, -1.4f, 1.4f, true),
                      kBits11),
        withTolerance(numeric(
                          "expInPlace 0", KERNEL(ops::expInPlace(out, 0, frames)),
                          [](const double* v) { return std::exp(v[0]); }, 1, -10, 10, true),
                      kBits11),
        withTolerance(numeric(
                          "expInPlace 1", KERNEL(ops::expInPlace(out, 1, frames)),
                          [](const double* v) { return std::exp(v[0]); }, 1, -10, 10, true),
                      kBits21),
        withTolerance(numeric(
                          "expInPlace 2", KERNEL(ops::expInPlace(out, 2, frames)),
                          [](const double* v) { return std::exp(v[0]); }, 1, -10, 10, true),
                      kBits21),
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

/// A bit-exact case (masks, comparisons, selection).
Case bitwise(const char* name, Kernel kernel, BitsReference reference, int operandCount, Fill fill) {
    // Leaving the numeric reference null makes runCase compare bits; the zero tolerances are then
    // never read. Each such case runs on every channel count, without a mono operand and with a
    // separate output.
    return {name, kernel, nullptr, reference, operandCount, kAnyChannels, -1, false, fill, -2, 2, 0, 0};
}

// The form in which SSE comparisons report a lane: all bits set for true, all clear for false.
uint32 truth(bool value) {
    return value ? 0xFFFFFFFFu : 0u;
}

// Negated comparisons are written as !(a > b) rather than a <= b because the two differ on NaN:
// with a NaN operand the first is true and the second false. The Discrete fill produces such
// lanes.
TEST(AudiobufferOperationsTest, MaskKernelsMatchBitForBit) {
    const Case cases[] = {
        bitwise(
            "compare equal", KERNEL(ops::compare(out, *in[0], *in[1], ops::kEqual, frames)),
            [](const float* v) { return truth(v[0] == v[1]); }, 2, Fill::Discrete),
        bitwise(
            "compare greater_than", KERNEL(ops::compare(out, *in[0], *in[1], ops::kGreaterThan, frames)),
            [](const float* v) { return truth(v[0] > v[1]); }, 2, Fill::Discrete),
        bitwise(
            "compare less_than", KERNEL(ops::compare(out, *in[0], *in[1], ops::kLessThan, frames)),
            [](const float* v) { return truth(v[0] < v[1]); }, 2, Fill::Discrete),
        bitwise(
            "compare greater_than_or_equal",
            KERNEL(ops::compare(out, *in[0], *in[1], ops::kGreaterThanOrEqual, frames)),
            [](const float* v) { return truth(v[0] >= v[1]); }, 2, Fill::Discrete),
        bitwise(
            "compare less_than_or_equal", KERNEL(ops::compare(out, *in[0], *in[1], ops::kLessThanOrEqual, frames)),
            [](const float* v) { return truth(v[0] <= v[1]); }, 2, Fill::Discrete),
        bitwise(
            "compare not_equal", KERNEL(ops::compare(out, *in[0], *in[1], ops::kNotEqual, frames)),
            [](const float* v) { return truth(!(v[0] == v[1])); }, 2, Fill::Discrete),
        bitwise(
            "compare not_greater_than", KERNEL(ops::compare(out, *in[0], *in[1], ops::kNotGreaterThan, frames)),
            [](const float* v) { return truth(!(v[0] > v[1])); }, 2, Fill::Discrete),
        bitwise(
            "compare not_less_than", KERNEL(ops::compare(out, *in[0], *in[1], ops::kNotLessThan, frames)),
            [](const float* v) { return truth(!(v[0] < v[1])); }, 2, Fill::Discrete),
        bitwise(
            "compare not_greater_than_or_equal",
            KERNEL(ops::compare(out, *in[0], *in[1], ops::kNotGreaterThanOrEqual, frames)),
            [](const float* v) { return truth(!(v[0] >= v[1])); }, 2, Fill::Discrete),
        bitwise(
            "compare not_less_than_or_equal",
            KERNEL(ops::compare(out, *in[0], *in[1], ops::kNotLessThanOrEqual, frames)),
            [](const float* v) { return truth(!(v[0] <= v[1])); }, 2, Fill::Discrete),
        bitwise(
            "select", KERNEL(ops::select(out, *in[0], *in[1], *in[2], frames)),
            [](const float* v) {
                // Selection works on single bits, not on whole lanes: a clear mask bit takes the
                // bit of v[0], a set one that of v[1]. The mask is read as an integer since its
                // value as a float has no meaning. For andScalarBits below, 0x7FFFFFFF clears the
                // sign, so -1.5 becomes 1.5.
                const uint32 mask = std::bit_cast<uint32>(v[2]);
                return (std::bit_cast<uint32>(v[0]) & ~mask) | (std::bit_cast<uint32>(v[1]) & mask);
            },
            3, Fill::Mask),
        bitwise(
            "andScalarBits", KERNEL(ops::andScalarBits(out, *in[0], std::bit_cast<float>(0x7FFFFFFFu), frames)),
            [](const float* v) { return std::bit_cast<uint32>(v[0]) & 0x7FFFFFFFu; }, 1, Fill::Uniform),
    };
    for (const Case& c : cases) {
        runCase(c);
    }
}

// Cases named by the behaviour they pin down.

std::vector<float> constantGroup(const AudioBuffer& buffer) {
    // Reads eight floats whatever the channel count, that is, the group over which a constant
    // frame is repeated.
    return std::vector<float>(buffer.samples(), buffer.samples() + 8);
}

TEST(AudiobufferOperationsTest, AddingTwoConstantStereoBuffersGivesAReplicatedConstant) {
    BufferPtr a = bufferOf(2, {1, 2});
    BufferPtr b = bufferOf(2, {3, 4});
    BufferPtr out = makeBuffer(2);
    // Starts in full form, so the stride of 0 expected below can only come from the kernel.
    out->setConstant(false);
    ops::addBuffers(*out, *a, *b, 64);
    EXPECT_EQ(out->frameStride(), 0);
    // The sums 1 + 3 and 2 + 4 form the frame 4, 6, which appears four times in the group.
    EXPECT_EQ(constantGroup(*out), (std::vector<float>{4, 6, 4, 6, 4, 6, 4, 6}));
}

// With NaN on one side, "not equal" must hold and "equal" must fail. Both operands are constant,
// so the first float is enough to see the result.
TEST(AudiobufferOperationsTest, CompareTreatsNaNAsUnordered) {
    BufferPtr a = bufferOf(1, {kNaN});
    BufferPtr b = bufferOf(1, {1});
    BufferPtr out = makeBuffer(1);
    ops::compare(*out, *a, *b, ops::kNotEqual, 16);
    EXPECT_EQ(std::bit_cast<uint32>(out->samples()[0]), 0xFFFFFFFFu);
    ops::compare(*out, *a, *b, ops::kEqual, 16);
    EXPECT_EQ(std::bit_cast<uint32>(out->samples()[0]), 0u);
}

TEST(AudiobufferOperationsTest, CompareWithAnUnknownOrdinalLeavesTheOutputAlone) {
    BufferPtr a = bufferOf(1, {1, 2, 3, 4});
    BufferPtr out = bufferOf(1, {7, 7, 7, 7});
    // No comparison belongs to the value 10, so neither the samples nor the full form of the
    // output may change.
    ops::compare(*out, *a, *a, 10, 4);
    EXPECT_EQ(out->frameStride(), 1);
    EXPECT_EQ(out->samples()[0], 7.0f);
}

TEST(AudiobufferOperationsTest, NeutralOperandsAreNoOps) {
    // A constant gain of 1 (NaN counts as neutral) and a constant 0 addend leave the output's form and values.
    for (bool constantOut : {false, true}) {
        SCOPED_TRACE(constantOut ? "constant output" : "full output");
        BufferPtr out = constantOut ? bufferOf(2, {0.5f, -0.5f}) : bufferOf(2, {1, 2, 3, 4, 5, 6, 7, 8});
        // Form and values are saved first, because a shortcut that skipped the arithmetic but
        // altered the form would still be an error.
        const int32 stride = out->frameStride();
        const std::vector<float> before(out->samples(), out->samples() + 8);
        ops::multiplyInPlace(*out, *bufferOf(2, {1, 1}), 4);
        // NaN counts as neutral per channel here: one channel has gain 1, the other NaN, and
        // nothing may change. Ordinary multiplication would turn the second channel into NaN.
        ops::multiplyInPlace(*out, *bufferOf(2, {1, kNaN}), 4);
        // Negative zero counts as a zero addend, like positive zero.
        ops::addInPlace(*out, *bufferOf(2, {0, -0.0f}), 4);
        ops::addScalarInPlace(*out, 0.0f, 4);
        // A NaN scalar is ignored rather than spread through the buffer; the multiply below keeps
        // the same rule.
        ops::addScalarInPlace(*out, kNaN, 4);
        ops::multiplyScalarInPlace(*out, 1.0f, 4);
        ops::multiplyScalarInPlace(*out, kNaN, 4);
        EXPECT_EQ(out->frameStride(), stride);
        // Four stereo frames are eight floats, so in the full form this covers every sample the
        // calls could have changed.
        EXPECT_EQ(std::vector<float>(out->samples(), out->samples() + 8), before);
    }
    // A gain that is 1 on one channel only still applies.
    BufferPtr out = bufferOf(2, {1, 2, 3, 4});
    // The frames (1, 2) and (3, 4) times the gain (1, 2) give (1, 4) and (3, 8). The shortcut for
    // neutral gains may apply only if every channel is neutral.
    ops::multiplyInPlace(*out, *bufferOf(2, {1, 2}), 2);
    EXPECT_EQ(std::vector<float>(out->samples(), out->samples() + 4), (std::vector<float>{1, 4, 3, 8}));
}

TEST(AudiobufferOperationsTest, ZeroFramesWriteNothingButSetTheStride) {
    BufferPtr a = bufferOf(2, {1, 2, 3, 4});
    BufferPtr out = makeBuffer(2);
    out->samples()[0] = kSentinel;
    // Even an empty block decides the output's form: both operands are full, so the stride must
    // become the channel count while the samples stay as they were.
    ops::addBuffers(*out, *a, *a, 0);
    EXPECT_EQ(out->frameStride(), 2);
    EXPECT_EQ(out->samples()[0], kSentinel);
}

TEST(AudiobufferOperationsTest, ClampWithCrossedBoundsGivesTheUpperBound) {
    BufferPtr out = bufferOf(1, {-5, 0.5f, 5, kNaN});
    // The lower bound 1 exceeds the upper bound 0. The maximum comes first and lifts -5, 0.5 and
    // NaN to 1, then the minimum brings everything to 0. Clamping in the other order would give 1.
    ops::clampInPlace(*out, 1.0f, 0.0f, 4);
    EXPECT_EQ(std::vector<float>(out->samples(), out->samples() + 4), (std::vector<float>{0, 0, 0, 0}));
}

TEST(AudiobufferOperationsTest, CrossfadeEndsAndMiddle) {
    struct CrossfadeCase {
        float t;
        float expected; // a = 2, previous out = 6
    };
    // At 0.5 the gain is 1 + 0.5 - 0.25 = 1.25 and the mix 0.5 * 2 + 0.5 * 6 = 4, giving 5, which
    // is 0.625 * 8. At both ends the gain is 1 and one input passes through unchanged.
    const CrossfadeCase cases[] = {{0.0f, 2.0f}, {1.0f, 6.0f}, {0.5f, 0.625f * 8}};
    for (const CrossfadeCase& c : cases) {
        SCOPED_TRACE(c.t);
        BufferPtr out = bufferOf(1, {6});
        // The temporary buffers live until the end of the full expression, so they stay valid
        // during the call.
        ops::crossfadeInPlace(*out, *bufferOf(1, {2}), *bufferOf(1, {c.t}), 32);
        EXPECT_EQ(out->frameStride(), 0);
        EXPECT_FLOAT_EQ(out->samples()[0], c.expected);
    }
}

// Exponent 5 has no implementation in either function. The test covers both ways this can end: an
// exception while assertions are active, and a quiet return while they are disabled.
TEST(AudiobufferOperationsTest, UnsupportedExponentsReportNotImplementedAndChangeNothing) {
    struct PowCase {
        const char* name;
        void (*call)(AudioBuffer& out, const AudioBuffer& a);
        // Text that must occur in the assertion message, which differs between the two functions.
        const char* line;
    };
    const PowCase cases[] = {
        {"powInPlace", [](AudioBuffer& out, const AudioBuffer&) { ops::powInPlace(out, 5, 4); }, "10260"},
        {"pow", [](AudioBuffer& out, const AudioBuffer& a) { ops::pow(out, a, 5, 4); }, "10401"},
    };
    for (const PowCase& c : cases) {
        SCOPED_TRACE(c.name);
        BufferPtr a = bufferOf(1, {1, 2, 3, 4});
        BufferPtr out = bufferOf(1, {5, 6, 7, 8});
        // In this mode the failed assertion is expected to arrive as an exception the test can
        // catch. The mode is pushed for this one call and popped after the handler.
        base::core::pushAssertMode(1);
        try {
            c.call(*out, *a);
            // Reached only if the call returns without throwing.
            ADD_FAILURE() << "no assertion";
        } catch (const base::core::AssertionFailedException& exception) {
            const std::string text = exception.getMessage().toStdString();
            EXPECT_NE(text.find("Not implemented"), std::string::npos) << text;
            EXPECT_NE(text.find("engine/core/target/dsppp/AudiobufferOperations"), std::string::npos) << text;
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
        base::core::popAssertMode();
        EXPECT_EQ(out->frameStride(), 1);
        EXPECT_EQ(std::vector<float>(out->samples(), out->samples() + 4), (std::vector<float>{5, 6, 7, 8}));

        // With assertions off, the same call must return normally and still leave the output
        // alone. The flag is global, so it is switched back on right after the call for the tests
        // that follow.
        base::core::gAssertionsEnabled = false;
        c.call(*out, *a);
        base::core::gAssertionsEnabled = true;
        EXPECT_EQ(out->samples()[0], 5.0f);
    }
}

TEST(AudiobufferOperationsTest, KernelsDoNotAllocate) {
    BufferPtr out = makeBuffer(8);
    BufferPtr a = makeBuffer(8);
    BufferPtr s = bufferOf(1, {0.25f});
    // Fills all 1024 frames of eight channels, since the kernels below run over the full capacity.
    std::fill_n(a->samples(), 8 * kCapacity, 0.5f);
    a->setConstant(false);
    {
        // Only kernel calls stand inside this scope. The buffers are created before it, and the
        // check comes after it, so that neither counts as an allocation made by a kernel.
        base::core::RealtimeScope realtime;
        ops::multiplyAddBuffers(*out, *a, *a, *a, kCapacity);
        ops::crossfadeInPlace(*out, *a, *s, kCapacity);
        ops::multiplyEightMono(*out, *a, *s, kCapacity);
        ops::sin(*out, *a, kCapacity);
        ops::expInPlace(*out, 1, kCapacity);
        ops::powInPlace(*out, 2, kCapacity);
    }
    EXPECT_EQ(out->frameStride(), 8);
}

// Follows one array from empty through allocation, clearing and moving to release, and checks that
// count keeps the requested size while the storage is rounded up.
TEST(AudiobufferOperationsTest, FloatArrayLifecycle) {
    FloatArray array;
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.count(), 0u);
    array.allocate(13);
    ASSERT_NE(array.data(), nullptr);
    // The start must be a multiple of 32 bytes, the width of an AVX register.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % 32, 0u);
    EXPECT_EQ(array.count(), 13u);
    for (uint32 i = 0; i < 16; ++i) {
        array[i] = 1.0f; // the storage is rounded up to 16 floats
    }
    // Clears whole groups including the rounded-up part, so index 15 becomes zero although count
    // is 13.
    array.clearGroups();
    EXPECT_EQ(array[15], 0.0f);
    array[3] = 2.0f;
    array.zero();
    EXPECT_EQ(array[3], 0.0f);

    FloatArray other;
    // The move hands over storage and count and leaves the source empty, as after construction.
    other.moveAssign(array);
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.count(), 0u);
    EXPECT_EQ(other.count(), 13u);
    other.free();
    EXPECT_EQ(other.data(), nullptr);

    DoubleArray doubles;
    doubles.allocate(3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(doubles.data()) % 32, 0u);
    doubles.clearGroups();
    // Index 3 lies behind the three requested doubles but inside the first group of four, which
    // clearGroups covers.
    EXPECT_EQ(doubles[3], 0.0);
}

TEST(AudiobufferOperationsTest, FloatArrayRoutinesMatchReference) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-4.0f, 4.0f);
    // Lengths 1 and 3 are shorter than a group of four, 64 divides evenly, and 1023 leaves three
    // elements over.
    for (int32 length : {1, 3, 64, 1023}) {
        SCOPED_TRACE(length);
        FloatArray values;
        FloatArray factors;
        FloatArray copied;
        values.allocate(static_cast<uint32>(length));
        factors.allocate(static_cast<uint32>(length));
        copied.allocate(static_cast<uint32>(length));
        // The sum is accumulated in double, so the reference adds practically no rounding error of
        // its own.
        double sum = 0;
        double peak = 0;
        for (int32 i = 0; i < length; ++i) {
            values[i] = uniform(random);
            factors[i] = uniform(random);
            sum += values[i];
            peak = std::max(peak, std::fabs(double(values[i])));
        }
        // Rounding error grows with the sum of magnitudes, which is at most 4 per element here.
        // For 64 elements the bound is 2.56e-4.
        EXPECT_NEAR(sumFloats(values.data(), length), sum, 1e-6 * 4 * length);
        // The peak is the magnitude of one input, with no rounding involved, so it must match
        // exactly.
        EXPECT_EQ(peakAbsFloats(values.data(), length), peak);

        // The source comes first and the destination second; the multiply likewise takes the
        // factors first and changes its second argument.
        copyFloats(values.data(), copied.data(), length);
        multiplyFloatsInPlace(factors.data(), copied.data(), length);
        for (int32 i = 0; i < length; ++i) {
            // Each element is a single float product, rounded once on both sides, so equality is
            // exact.
            ASSERT_EQ(copied[i], values[i] * factors[i]) << i;
        }
    }
    const float five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(sumFloats(five, 5), 15.0f);
    const float two[] = {-3, 2};
    EXPECT_EQ(peakAbsFloats(two, 2), 3.0f);
    EXPECT_EQ(peakAbsFloats(two, 0), 0.0f);
    const float withNaN[] = {1, kNaN, -2, 0.5f, kNaN};
    // NaN elements are skipped, both in the first group of four and as the single element left
    // over; the peak is the 2 from -2.
    EXPECT_EQ(peakAbsFloats(withNaN, 5), 2.0f);
}

TEST(AudiobufferOperationsTest, Exp2ApproxIsExactAtIntegersAndCloseBetween) {
    // Inputs -126 and 127 are the smallest and largest exponents of normal floats, so the
    // exactness at integers is checked up to both ends of that range.
    alignas(16) float source[8] = {0.0f, 1.0f, 0.5f, -3.0f, 10.0f, -126.0f, 127.0f, 0.25f};
    alignas(16) float result[8] = {};
    exp2Approx(source, result, 8);
    EXPECT_EQ(result[0], 1.0f);
    EXPECT_EQ(result[1], 2.0f);
    // The approximation may be off by a relative 2e-4 between integers, here about 2.8e-4
    // absolute.
    EXPECT_NEAR(result[2], std::sqrt(2.0), std::sqrt(2.0) * 2e-4);
    EXPECT_EQ(result[3], 0.125f);
    EXPECT_EQ(result[4], 1024.0f);
    EXPECT_EQ(result[5], std::ldexp(1.0f, -126));
    EXPECT_EQ(result[6], std::ldexp(1.0f, 127));
    // Repeated addition of 0.01 drifts slightly, which does no harm because the reference is
    // computed from the same x.
    for (float x = -20.0f; x <= 20.0f; x += 0.01f) {
        float y = 0;
        float in[4] = {x, x, x, x};
        float out[4];
        // All four inputs are equal, and only the first result is read.
        exp2Approx(in, out, 1);
        y = out[0];
        ASSERT_NEAR(y, std::exp2(double(x)), std::exp2(double(x)) * 2e-4) << x;
    }
}

TEST(AudiobufferOperationsTest, Exp2ApproxSaturatesOutOfRangeAndNaN) {
    // The exponent is clamped before its float-to-integer conversion.
    const float inf = std::numeric_limits<float>::infinity();
    // Covers huge, moderate and infinite values on both sides, NaN, and 128, the first integer
    // whose power of two no longer fits a float.
    alignas(16) float source[8] = {1e30f, -1e30f, kNaN, 200.0f, -200.0f, inf, -inf, 128.0f};
    alignas(16) float result[8] = {};
    exp2Approx(source, result, 8);
    // Too large gives infinity, too small gives zero, and NaN ends up at zero as well.
    const float expected[8] = {inf, 0.0f, 0.0f, inf, 0.0f, inf, 0.0f, inf};
    for (int i = 0; i < 8; ++i) {
        // Bits are compared so that a negative zero would not pass as zero.
        EXPECT_EQ(std::bit_cast<uint32>(result[i]), std::bit_cast<uint32>(expected[i])) << source[i];
    }
}

} // namespace
} // namespace engine
