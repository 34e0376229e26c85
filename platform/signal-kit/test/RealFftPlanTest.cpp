/*
 * Tests RealFftPlan and the spectrum helpers against references worked out here: a direct
 * double-precision DFT, closed-form spectra, a time-domain circular convolution and round trips.
 * Signals go forward into the Perm layout (N floats) or the CCS layout (N + 2 floats), and the
 * tests compare either the bins or what the inverse gives back. Comparisons with computed
 * references allow for rounding, while different ways of running the same operation (in place,
 * unaligned) must agree bit for bit.
 */
#include "platform/signal-kit/RealFftPlan.h"

#include "base/core/Exception.h"
#include "platform/signal-kit/AlignedMemory.h"
#include "platform/signal-kit/UniformRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace signalkit {
namespace {

using Complex = std::complex<double>;

/// An aligned float array released on scope exit.
struct Floats {
    explicit Floats(std::size_t count) : data(allocateFloats(count)), size(count) {}
    ~Floats() { freeAligned(data); }
    // A copy would free the same block a second time.
    Floats(const Floats&) = delete;
    Floats& operator=(const Floats&) = delete;
    float& operator[](std::size_t i) { return data[i]; }
    float* data;
    std::size_t size;
};

// Samples stay between -1 and 1, which lets callers compare round trips with small absolute
// tolerances.
std::vector<float> randomSignal(int size, std::uint32_t seed) {
    std::vector<float> signal(size);
    fillUniform(signal.data(), size, -1.0f, 1.0f, seed);
    return signal;
}

/// The unscaled forward DFT of `x`, bins 0 to N - 1, in double precision.
std::vector<Complex> naiveDft(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<Complex> bins(n);
    for (std::size_t k = 0; k < n; ++k) {
        Complex sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // Reducing j * k modulo n leaves the exponential unchanged, since it repeats every n
            // steps, and keeps the angle within one turn so that it loses no precision. With n =
            // 8, j = 3 and k = 5, step 15 becomes step 7.
            sum += static_cast<double>(x[j]) * std::polar(1.0, -2.0 * std::numbers::pi * double((j * k) % n) / n);
        }
        bins[k] = sum;
    }
    return bins;
}

/// Bin k of a Perm spectrum of N floats.
Complex permBin(const float* perm, int n, int k) {
    // Bins 0 and N/2 of a real signal have no imaginary part, so Perm packs their real parts into
    // the first two floats. For N = 8, floats 0 and 1 are bins 0 and 4, floats 2 and 3 are bin 1,
    // and floats 6 and 7 are bin 3. k must lie between 0 and N/2.
    if (k == 0) {
        return perm[0];
    }
    if (k == n / 2) {
        return perm[1];
    }
    return {perm[2 * k], perm[2 * k + 1]};
}

TEST(RealFftPlanTest, MatchesTheDefinitionInBothLayoutsAndScalings) {
    // Order 1 is the edge case: n = 2 has only bins 0 and 1, and bin 1 is already the Nyquist bin.
    // The reference costs n * n terms, 16384 at order 7.
    for (int order = 1; order <= 7; ++order) {
        for (FftScaling scaling : {FftScaling::ForwardByN, FftScaling::InverseByN}) {
            RealFftPlan plan(order, scaling);
            const int n = plan.size();
            ASSERT_EQ(n, 1 << order);
            const std::vector<float> x = randomSignal(n, 17u + order);
            const std::vector<Complex> expected = naiveDft(x);
            const double scale = scaling == FftScaling::ForwardByN ? 1.0 / n : 1.0;
            // An unscaled bin is a sum of n samples, so the tolerance grows with n: 1.28e-3 at n =
            // 128. Under ForwardByN the factors cancel and it stays at 1e-5.
            const double tolerance = 1e-5 * n * scale;

            Floats perm(n);
            Floats ccs(n + 2);
            plan.forwardToPerm(x.data(), perm.data);
            plan.forwardToCcs(x.data(), ccs.data);
            for (int k = 0; k <= n / 2; ++k) {
                const Complex want = expected[k] * scale;
                EXPECT_NEAR(permBin(perm.data, n, k).real(), want.real(), tolerance)
                    << "order " << order << " bin " << k;
                EXPECT_NEAR(permBin(perm.data, n, k).imag(), want.imag(), tolerance)
                    << "order " << order << " bin " << k;
                EXPECT_NEAR(ccs[2 * k], want.real(), tolerance) << "order " << order << " bin " << k;
                EXPECT_NEAR(ccs[2 * k + 1], want.imag(), tolerance) << "order " << order << " bin " << k;
            }
            // CCS gives bins 0 and n/2 an imaginary slot each, and these must be exactly zero, not
            // just close.
            EXPECT_EQ(ccs[1], 0.0f);
            EXPECT_EQ(ccs[n + 1], 0.0f);
        }
    }
}

// Whichever direction divides by N, a round trip must bring back x at its original scale, so one
// bound serves both scalings.
TEST(RealFftPlanTest, InverseUndoesForwardForEveryOrderAndLayout) {
    for (int order = 1; order <= 16; ++order) {
        for (FftScaling scaling : {FftScaling::ForwardByN, FftScaling::InverseByN}) {
            RealFftPlan plan(order, scaling);
            const int n = plan.size();
            const std::vector<float> x = randomSignal(n, 99u * order);
            // Sized for CCS, the larger layout; the Perm run uses only the first n floats.
            Floats spectrum(n + 2);
            Floats back(n);
            plan.forwardToPerm(x.data(), spectrum.data);
            plan.inverseFromPerm(spectrum.data, back.data);
            for (int j = 0; j < n; ++j) {
                // The bound rises with the order, from 2e-6 at order 1 to 3.2e-5 at order 16, as
                // rounding error builds up in longer transforms.
                ASSERT_NEAR(back[j], x[j], 2e-6 * order) << "Perm, order " << order << " sample " << j;
            }
            plan.forwardToCcs(x.data(), spectrum.data);
            plan.inverseFromCcs(spectrum.data, back.data);
            for (int j = 0; j < n; ++j) {
                ASSERT_NEAR(back[j], x[j], 2e-6 * order) << "CCS, order " << order << " sample " << j;
            }
        }
    }
}

TEST(RealFftPlanTest, TransformsInPlace) {
    RealFftPlan plan(10, FftScaling::InverseByN);
    const std::vector<float> x = randomSignal(plan.size(), 5);
    Floats separate(plan.size());
    plan.forwardToPerm(x.data(), separate.data);
    std::vector<float> buffer = x;
    plan.forwardToPerm(buffer.data(), buffer.data());
    for (int i = 0; i < plan.size(); ++i) {
        ASSERT_EQ(buffer[i], separate[i]) << i;
    }
    plan.inverseFromPerm(buffer.data(), buffer.data());
    for (int i = 0; i < plan.size(); ++i) {
        ASSERT_NEAR(buffer[i], x[i], 1e-5) << i;
    }
}

TEST(RealFftPlanTest, AlignedAndUnalignedArraysGiveTheSameBits) {
    // Aligned arrays are transformed where they are, others through the plan's buffers: the results must not differ.
    for (const FftScaling scaling : {FftScaling::InverseByN, FftScaling::ForwardByN}) {
        RealFftPlan plan(11, scaling);
        const int n = plan.size();
        const std::vector<float> x = randomSignal(n, 21);
        // Shifted by one float, a CCS spectrum takes indices 1 to n + 2, so the blocks need at
        // least n + 3 floats.
        Floats aligned(n + 8), alignedOut(n + 8);
        std::copy(x.begin(), x.end(), aligned.data);
        float* unaligned = aligned.data + 1; // one float off FFTW's alignment
        float* unalignedOut = alignedOut.data + 1;
        std::vector<float> reference(n + 2), perm(n), ccs(n + 2), back(n);

        // The aligned and unaligned arrays are the same block one float apart. Each input is
        // therefore written afresh before its run, and each aligned result is copied out before
        // the unaligned run overwrites it.
        plan.forwardToCcs(aligned.data, alignedOut.data);
        std::copy(alignedOut.data, alignedOut.data + n + 2, reference.begin());
        std::copy(x.begin(), x.end(), unaligned);
        plan.forwardToCcs(unaligned, unalignedOut);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), unalignedOut)) << "CCS forward";

        std::copy(x.begin(), x.end(), aligned.data);
        plan.forwardToPerm(aligned.data, alignedOut.data);
        std::copy(alignedOut.data, alignedOut.data + n, perm.begin());
        std::copy(x.begin(), x.end(), unaligned);
        plan.forwardToPerm(unaligned, unalignedOut);
        EXPECT_TRUE(std::equal(perm.begin(), perm.end(), unalignedOut)) << "Perm forward";

        std::copy(perm.begin(), perm.end(), aligned.data);
        plan.inverseFromPerm(aligned.data, alignedOut.data);
        // The inverse keeps its input, although FFTW's own inverse destroys it.
        EXPECT_TRUE(std::equal(perm.begin(), perm.end(), aligned.data)) << "Perm inverse input";
        std::copy(alignedOut.data, alignedOut.data + n, back.begin());
        std::copy(perm.begin(), perm.end(), unaligned);
        plan.inverseFromPerm(unaligned, unalignedOut);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), unalignedOut)) << "Perm inverse";
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(back[i], x[i], 1e-5) << i;
        }

        std::copy(reference.begin(), reference.end(), aligned.data);
        plan.inverseFromCcs(aligned.data, alignedOut.data);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), aligned.data)) << "CCS inverse input";
        std::copy(alignedOut.data, alignedOut.data + n, back.begin());
        std::copy(reference.begin(), reference.end(), unaligned);
        plan.inverseFromCcs(unaligned, unalignedOut);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), unalignedOut)) << "CCS inverse";
    }
}

/// The known spectra of order 13 (the filter bank's size), forward unscaled.
TEST(RealFftPlanTest, KnownSpectraInPermLayout) {
    constexpr int order = 13;
    constexpr int n = 1 << order;
    RealFftPlan plan(order, FftScaling::InverseByN);
    ASSERT_EQ(plan.size(), n);
    std::vector<float> x(n);
    Floats perm(n);
    const double tolerance = 1e-6 * n;

    // The members are plain function pointers, so the lambdas may capture nothing; they can still
    // use n because it is a constexpr constant.
    struct Case {
        const char* name;
        double (*sample)(int j);
        Complex (*bin)(int k);
    };
    // Unscaled, a constant 1 adds up to n = 8192 in bin 0, and the alternating signal does so in
    // bin n/2. A sine or cosine splits its sum between bins k and n - k, so the one visible here
    // holds 4096; the sine's is -4096i because the forward exponent is negative.
    const Case cases[] = {
        {"impulse", [](int j) { return j == 0 ? 1.0 : 0.0; }, [](int) { return Complex(1, 0); }},
        {"dc", [](int) { return 1.0; }, [](int k) { return k == 0 ? Complex(n, 0) : Complex(0, 0); }},
        {"nyquist", [](int j) { return j % 2 == 0 ? 1.0 : -1.0; },
         [](int k) { return k == n / 2 ? Complex(n, 0) : Complex(0, 0); }},
        {"sine at bin 100", [](int j) { return std::sin(2 * std::numbers::pi * 100 * j / n); },
         [](int k) { return k == 100 ? Complex(0, -n / 2.0) : Complex(0, 0); }},
        {"cosine at bin 3", [](int j) { return std::cos(2 * std::numbers::pi * 3 * j / n); },
         [](int k) { return k == 3 ? Complex(n / 2.0, 0) : Complex(0, 0); }},
    };
    for (const Case& c : cases) {
        for (int j = 0; j < n; ++j) {
            x[j] = static_cast<float>(c.sample(j));
        }
        plan.forwardToPerm(x.data(), perm.data);
        for (int k = 0; k <= n / 2; ++k) {
            const Complex got = permBin(perm.data, n, k);
            ASSERT_NEAR(got.real(), c.bin(k).real(), tolerance) << c.name << " bin " << k;
            ASSERT_NEAR(got.imag(), c.bin(k).imag(), tolerance) << c.name << " bin " << k;
        }
        // And back, divided by N.
        std::vector<float> back(n);
        plan.inverseFromPerm(perm.data, back.data());
        for (int j = 0; j < n; ++j) {
            ASSERT_NEAR(back[j], x[j], 1e-5) << c.name << " sample " << j;
        }
    }
}

TEST(RealFftPlanTest, ForwardByNScalesTheForwardTransformOnly) {
    RealFftPlan plan(13, FftScaling::ForwardByN);
    std::vector<float> dc(plan.size(), 0.5f);
    Floats ccs(plan.size() + 2);
    plan.forwardToCcs(dc.data(), ccs.data);
    // The constant 0.5 sums to 4096 over 8192 samples, and dividing by N makes bin 0 the mean,
    // 0.5. If the inverse divided as well, the samples would come back as 0.5 / 8192.
    EXPECT_NEAR(ccs[0], 0.5f, 1e-7);
    std::vector<float> back(plan.size());
    plan.inverseFromCcs(ccs.data, back.data());
    EXPECT_NEAR(back[0], 0.5f, 1e-6);
    EXPECT_NEAR(back[plan.size() - 1], 0.5f, 1e-6);
}

TEST(RealFftPlanTest, RejectsOrdersOutsideTheRange) {
    for (int order : {RealFftPlan::kMinOrder - 1, RealFftPlan::kMaxOrder + 1, -5}) {
        try {
            RealFftPlan plan(order, FftScaling::InverseByN);
            // Reached only when the constructor did not throw; without this line an accepted order
            // would pass unnoticed.
            ADD_FAILURE() << "order " << order << " accepted";
        } catch (const base::core::Exception& e) {
            EXPECT_EQ(e.getMessage(), base::core::String(("Invalid FFT order: " + std::to_string(order)).c_str()));
        }
    }
}

TEST(PermSpectrumTest, MultiplicationIsTheComplexProductBinByBin) {
    // Length 2 holds just the two packed real bins, so the loop over complex bins does not run; 6
    // is not a transform size, yet is a valid even length.
    for (int length : {2, 4, 6, 16, 16384}) {
        std::uint32_t seed = 3u + length;
        std::vector<float> a(length), b(length), out(length);
        fillUniform(a.data(), length, -2.0f, 2.0f, seed);
        fillUniform(b.data(), length, -2.0f, 2.0f, seed);
        multiplyPermSpectra(a.data(), b.data(), out.data(), length);
        // The first two floats are separate real bins and must not be multiplied as one complex
        // number: (2, 3) times (4, 5) is (8, 15) here, where the complex product would be (-7,
        // 22).
        EXPECT_FLOAT_EQ(out[0], a[0] * b[0]);
        EXPECT_FLOAT_EQ(out[1], a[1] * b[1]);
        for (int i = 2; i < length; i += 2) {
            const Complex want = Complex(a[i], a[i + 1]) * Complex(b[i], b[i + 1]);
            ASSERT_NEAR(out[i], want.real(), 1e-6) << "length " << length << " index " << i;
            ASSERT_NEAR(out[i + 1], want.imag(), 1e-6) << "length " << length << " index " << i;
        }
        // In place over the first operand gives the same.
        multiplyPermSpectra(a.data(), b.data(), a.data(), length);
        // By now a holds the product, so the checks that read the operands have to come before the
        // in-place call.
        EXPECT_EQ(a, out) << "length " << length;
    }
}

TEST(PermSpectrumTest, ProductOfSpectraIsCircularConvolution) {
    constexpr int order = 6;
    constexpr int n = 1 << order;
    // With InverseByN the only division by n is in the inverse, so the result is the plain
    // convolution sum. ForwardByN would put 1/n into both spectra and leave the output n times too
    // small.
    RealFftPlan plan(order, FftScaling::InverseByN);
    const std::vector<float> x = randomSignal(n, 11);
    const std::vector<float> h = randomSignal(n, 12);
    Floats xs(n), hs(n), y(n);
    plan.forwardToPerm(x.data(), xs.data);
    plan.forwardToPerm(h.data(), hs.data);
    multiplyPermSpectra(xs.data, hs.data, y.data, n);
    plan.inverseFromPerm(y.data, y.data);
    for (int j = 0; j < n; ++j) {
        double want = 0;
        for (int i = 0; i < n; ++i) {
            // Adding n keeps the index from going negative, as % keeps the sign of its left
            // operand: j = 2 and i = 5 give (2 - 5 + 64) % 64 = 61.
            want += static_cast<double>(x[i]) * h[(j - i + n) % n];
        }
        ASSERT_NEAR(y[j], want, 1e-4) << j;
    }
}

TEST(CcsSpectrumTest, ExpansionGivesTheFullConjugateSymmetricSpectrum) {
    constexpr int order = 4;
    constexpr int n = 1 << order;
    RealFftPlan plan(order, FftScaling::ForwardByN);
    const std::vector<float> x = randomSignal(n, 21);
    // Room for all n complex bins. The forward transform fills bins 0 to 8, the first 18 floats,
    // and the expansion adds bins 9 to 15 in the same array as conjugates, bin 15 mirroring bin 1.
    Floats full(2 * n);
    plan.forwardToCcs(x.data(), full.data);
    expandCcsToFullSpectrum(full.data, order);
    const std::vector<Complex> expected = naiveDft(x);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(full[2 * k], expected[k].real() / n, 1e-6) << k;
        EXPECT_NEAR(full[2 * k + 1], expected[k].imag() / n, 1e-6) << k;
    }
}

TEST(RealFftPlanTest, PlansAreMadeAndUsedFromSeveralThreadsAtOnce) {
    constexpr int threadCount = 8;
    // Each thread writes only its own element and the totals are read after the joins, so the
    // counters need no lock.
    std::vector<int> failures(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 6; ++round) {
                // Orders run from 8 to 14 and overlap between threads: threads 0 and 7 both use
                // order 8 in round 0, so plans of equal and of different sizes can be made and run
                // at the same time.
                const int order = 8 + (t + round) % 7;
                RealFftPlan plan(order, round % 2 == 0 ? FftScaling::InverseByN : FftScaling::ForwardByN);
                const std::vector<float> x = randomSignal(plan.size(), 1000u * t + round);
                std::vector<float> spectrum(plan.size()), back(plan.size());
                plan.forwardToPerm(x.data(), spectrum.data());
                plan.inverseFromPerm(spectrum.data(), back.data());
                for (int j = 0; j < plan.size(); ++j) {
                    if (std::fabs(back[j] - x[j]) > 1e-5f) {
                        ++failures[t];
                        // One bad sample settles the round, so a thread's count is its number of
                        // failed rounds, at most 6.
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

} // namespace
} // namespace signalkit
