// Each fixture compiled by the JIT runs block by block and matches the same IR compiled ahead of time by llc-14
// with the same floating-point options: bit for bit for the gain, within a relative tolerance otherwise.

#include "app/fulgor/ComponentInterface.h"
#include "app/fulgor/test/FixtureAheadOfTime.h"
#include "app/fulgor/test/JitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fulgor::test {
namespace {

// Feeds one input signal through two builds of each fixture and compares the outputs sample by
// sample. runJit() drives an instance made from the JIT's prototype, runAheadOfTime() repeats the
// same sequence of calls by hand on raw memory, and the test takes both from a table row. State is
// carried from block to block, so a deviation in an early block can show in later ones. Each run
// covers 128 * 200 = 25600 samples per channel.
constexpr int kBlock = 128;
constexpr int kBlocks = 200;

/// The ahead-of-time build of one fixture, run the way ComponentInterface runs the JIT build.
struct AheadOfTime {
    uint64_t (*size)();
    void (*construct)(void*, void*);
    // Null for a fixture without a start function; the JIT's Descriptor must then have a null
    // mStartProcessing too.
    void (*start)(void*);
    int32_t (*process)(void*, const float* const*, uint64_t, float* const*, uint64_t*, const void*, void*);
    // Null marks a fixture without mono state: monoConstruct is then not called and construct()
    // receives null.
    uint64_t (*monoSize)();
    void (*monoConstruct)(void*);
};

struct FixtureCase {
    const char* kernel;
    AheadOfTime aot;
    int outputs;
    // What the JIT build's process must return for every block; 1 for the sine, 0 for the others.
    int32 result;
    double tolerance; // 0: bit for bit
};

/// A deterministic test signal: a chirp with a little noise, in -1 to 1.
std::vector<float> inputSignal() {
    std::vector<float> signal(kBlock * kBlocks);
    uint32_t seed = 12345;
    for (size_t i = 0; i < signal.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed give a value from 0 up to but not including 1, shifted to
        // -0.5 to 0.5. Scaled by 0.2 it adds at most 0.1 to the chirp's 0.8, so the signal stays
        // within 0.9.
        float noise = float(seed >> 8) / float(1 << 24) - 0.5f;
        signal[i] = 0.8f * std::sin(0.001f * float(i) * float(i) / float(signal.size())) + 0.2f * noise;
    }
    return signal;
}

using Outputs = std::vector<std::vector<float>>;

Outputs runJit(ComponentInterface& instance, const std::vector<float>& input, int outputs, int32 expectedResult) {
    Outputs result(outputs, std::vector<float>(input.size()));
    instance.startProcessing();
    for (int block = 0; block < kBlocks; ++block) {
        const void* in[1] = {input.data() + block * kBlock};
        std::vector<void*> out;
        for (auto& channel : result)
            out.push_back(channel.data() + block * kBlock);
        // Starts with all bits set, so the 0 expected below has to be written during the call.
        uint64 outputConstant = ~uint64(0);
        ProcessArguments arguments{in, 0, out.data(), &outputConstant, nullptr, nullptr};
        EXPECT_EQ(instance.process(arguments), expectedResult);
        EXPECT_EQ(outputConstant, 0u);
    }
    return result;
}

Outputs runAheadOfTime(const AheadOfTime& aot, const std::vector<float>& input, int outputs) {
    Outputs result(outputs, std::vector<float>(input.size()));
    void* mono = nullptr;
    if (aot.monoSize != nullptr) {
        // aligned_alloc wants a size that is a multiple of the alignment: 64 of 16 here, 256 of 32
        // below. The mono memory is built first because construct() takes its address.
        mono = std::aligned_alloc(16, 64);
        std::memset(mono, 0, 64);
        aot.monoConstruct(mono);
    }
    void* state = std::aligned_alloc(32, 256);
    // Matches the zeroed state that a ComponentInterface instance hands to its constructor.
    std::memset(state, 0, 256);
    aot.construct(state, mono);
    if (aot.start != nullptr)
        aot.start(state);
    for (int block = 0; block < kBlocks; ++block) {
        const float* in[1] = {input.data() + block * kBlock};
        std::vector<float*> out;
        for (auto& channel : result)
            out.push_back(channel.data() + block * kBlock);
        uint64_t outputConstant = 0;
        aot.process(state, in, 0, out.data(), &outputConstant, nullptr, nullptr);
    }
    std::free(state);
    std::free(mono);
    return result;
}

TEST(FulgorFixtures, JitMatchesTheAheadOfTimeBuildBlockByBlock) {
    const FixtureCase cases[] = {
        {"gain", {gain_sizeof, gain_construct, nullptr, gain_process, nullptr, nullptr}, 1, 0, 0.0},
        {"one_pole", {one_pole_sizeof, one_pole_construct, one_pole_start, one_pole_process, nullptr, nullptr}, 1, 0,
         1e-6},
        {"sine", {sine_sizeof, sine_construct, nullptr, sine_process, sine_mono_sizeof, sine_mono_construct}, 1, 1,
         1e-5},
        {"svf", {svf_sizeof, svf_construct, nullptr, svf_process, nullptr, nullptr}, 2, 0, 1e-5},
    };
    const std::vector<float> input = inputSignal();
    for (const FixtureCase& row : cases) {
        SCOPED_TRACE(row.kernel);
        base::core::SmartPtr<JitTask> task = compileNow(fixtureEntry(row.kernel));
        ASSERT_EQ(task->getState(), JitTask::Done) << task->getErrorText();
        const ComponentInterface::Descriptor& descriptor = *task->getPrototype()->getDescriptor();
        EXPECT_EQ(descriptor.mStateSize, row.aot.size());
        EXPECT_EQ(descriptor.mMonoStateSize, row.aot.monoSize != nullptr ? row.aot.monoSize() : 0u);
        // Ends the test before runAheadOfTime() places a state in its fixed 256 bytes.
        ASSERT_LE(descriptor.mStateSize, 256u);
        EXPECT_EQ(descriptor.mStartProcessing != nullptr, row.aot.start != nullptr);

        base::core::SmartPtr<ComponentInterface> instance(task->getPrototype()->instantiate());
        Outputs jit = runJit(*instance, input, row.outputs, row.result);
        Outputs aot = runAheadOfTime(row.aot, input, row.outputs);
        for (int channel = 0; channel < row.outputs; ++channel) {
            double peak = 0;
            for (float sample : aot[channel])
                peak = std::max(peak, double(std::fabs(sample)));
            // Two silent outputs would match perfectly, so the reference must first prove to be
            // audible.
            EXPECT_GT(peak, 0.05) << "the fixture must produce a signal";
            size_t mismatches = 0;
            for (size_t i = 0; i < input.size(); ++i) {
                double a = jit[channel][i], b = aot[channel][i];
                // memcmp tells 0.0 from -0.0, which == would not. The relative form allows 5e-7
                // for a one_pole sample of 0.5 and nothing for a sample of 0; a NaN on either side
                // counts as a mismatch.
                bool equal = row.tolerance == 0.0
                                 ? std::memcmp(&jit[channel][i], &aot[channel][i], sizeof(float)) == 0
                                 : std::fabs(a - b) <= row.tolerance * std::fabs(b);
                // Counts each mismatch but prints just the first three of a channel.
                if (!equal && mismatches++ < 3)
                    ADD_FAILURE() << "channel " << channel << " sample " << i << ": jit " << a << ", aot " << b;
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

} // namespace
} // namespace fulgor::test
