/*
 * Evaluates analysis windows by formula and caches them as floats for readers that only need a
 * pointer. computeWindowValue picks a closed form, a Bessel-based form or a cosine sum by ordinal.
 * ensureWindowTable runs it over every ordinal, order and index, stores the value and its square
 * root, and publishes the finished block through one atomic pointer. lookupWindow turns ordinal,
 * order and kind into an address in that block, so it yields null until the builder has run.
 */
#include "engine/slave/model/analysis/WindowTable.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>

namespace vnl::core {

namespace {

// Cosine-sum sets with alternating signs (c_k = (-1)^k a_k), as published with their names: the Nuttall, SFT and
// FTNI sets normalised as printed, the FTHP, FTSRS and HFT sets with a first coefficient of 1.
constexpr double kNuttall3[] = {0.375, -0.5, 0.125};
constexpr double kNuttall4[] = {0.3125, -0.46875, 0.1875, -0.03125};
constexpr double kNuttall3a[] = {0.40897, -0.5, 0.09103};
constexpr double kNuttall3b[] = {0.4243801, -0.4973406, 0.0782793};
constexpr double kNuttall4a[] = {0.338946, -0.481973, 0.161054, -0.018027};
constexpr double kBlackmanHarris[] = {0.35875, -0.48829, 0.14128, -0.01168};
constexpr double kNuttall4b[] = {0.355768, -0.487396, 0.144232, -0.012604};
constexpr double kNuttall4c[] = {0.3635819, -0.4891775, 0.1365995, -0.0106411};
constexpr double kSft3f[] = {0.26526, -0.5, 0.23474};
constexpr double kSft3m[] = {0.28235, -0.52105, 0.19659};
constexpr double kFtni[] = {0.2810639, -0.5208972, 0.1980399};
constexpr double kSft4f[] = {0.21706, -0.42103, 0.28294, -0.07897};
constexpr double kSft5f[] = {0.1881, -0.36923, 0.28702, -0.13077, 0.02488};
constexpr double kSft4m[] = {0.241906, -0.460841, 0.255381, -0.041872};
constexpr double kFthp[] = {1.0, -1.912510941, 1.079173272, -0.1832630879};
constexpr double kHft70[] = {1.0, -1.90796, 1.07349, -0.18199};
constexpr double kFtsrs[] = {1.0, -1.93, 1.29, -0.388, 0.028};
constexpr double kSft5m[] = {0.209671, -0.407331, 0.281225, -0.092669, 0.0091036};
constexpr double kHft90d[] = {1.0, -1.942604, 1.340318, -0.440811, 0.043097};
constexpr double kHft95[] = {1.0, -1.9383379, 1.3045202, -0.4028270, 0.0350665};
constexpr double kHft116d[] = {1.0, -1.9575375, 1.4780705, -0.6367431, 0.1228389, -0.0066288};
constexpr double kHft144d[] = {1.0, -1.96760033, 1.57983607, -0.81123644, 0.22583558, -0.02773848, 0.00090360};
constexpr double kHft169d[] = {1.0,         -1.97441842, 1.65409888,  -0.95788186,
                               0.33673420,  -0.06364621, 0.00521942, -0.00010599};
constexpr double kHft196d[] = {1.0,         -1.979280420, 1.710288951,  -1.081629853, 0.448734314,
                               -0.112376628, 0.015122992, -0.000871252, 0.000011896};
constexpr double kHft223d[] = {1.0,           -1.98298997309, 1.75556083063,  -1.19037717712, 0.56155440797,
                               -0.17296769663, 0.03233247087,  -0.00324954578, 0.00013801040,  -0.00000132725};
constexpr double kHft248d[] = {1.0,            -1.985844164102, 1.791176438506,  -1.282075284005,
                               0.667777530266, -0.240160796576, 0.056656381764,  -0.008134974479,
                               0.000624544650, -0.000019808998, 0.000000132974};

/// The cosine-sum set of ordinal `type`, or an empty span.
std::span<const double> cosineSumSet(int32 type) noexcept {
    // The missing ordinals 0, 2 to 5, 9, 14 and 16 have their own formulas in computeWindowValue,
    // so a new ordinal must be added in one of the two switches or it tabulates zeros. The
    // returned spans view constants of static storage and stay valid.
    switch (type) {
    case 6: return kNuttall3;
    case 7: return kNuttall4;
    case 8: return kNuttall3a;
    case 10: return kNuttall3b;
    case 11: return kNuttall4a;
    case 12: return kBlackmanHarris;
    case 13: return kNuttall4b;
    case 15: return kNuttall4c;
    case 17: return kSft3f;
    case 18: return kSft3m;
    case 19: return kFtni;
    case 20: return kSft4f;
    case 21: return kSft5f;
    case 22: return kSft4m;
    case 23: return kFthp;
    case 24: return kHft70;
    case 25: return kFtsrs;
    case 26: return kSft5m;
    case 27: return kHft90d;
    case 28: return kHft95;
    case 29: return kHft116d;
    case 30: return kHft144d;
    case 31: return kHft169d;
    case 32: return kHft196d;
    case 33: return kHft223d;
    case 34: return kHft248d;
    default: return {};
    }
}

// Reads set[0] unconditionally, so the set must not be empty; computeWindowValue tests that first.
// With alternating signs the terms cancel at theta = 0 and add up at theta = pi: kNuttall3 gives
// 0.375 - 0.5 + 0.125 = 0 at the edge and 0.375 + 0.5 + 0.125 = 1 at the centre.
double cosineSumWindow(std::span<const double> set, double theta) noexcept {
    double value = set[0];
    for (std::size_t k = 1; k < set.size(); ++k) {
        value += set[k] * std::cos(static_cast<double>(k) * theta);
    }
    return value;
}

/// I0(z) as 1 + sum of ((z/2)^m / m!)^2, until an added term is below 1e-22 of the running sum.
double besselI0(double z) noexcept {
    const double half = z * 0.5;
    double sum = 1.0;
    double term = 1.0;
    for (int32 m = 1; m < 1000; ++m) {
        const double ratio = half / m;
        // Each term follows from the one before, so no factorial or power is formed that could
        // overflow. For z = 2, half is 1 and the terms run 1, 0.25, 0.0278, which brings the sum
        // to 2.2778 after m = 3.
        term *= ratio * ratio;
        sum += term;
        if (term < 1e-22 * sum) {
            break;
        }
    }
    return sum;
}

// x runs from 0 to 2 with the peak at 1, where both Bessel arguments agree and the result is 1. At
// x = 0 the root is 0 and the value is 1 / I0(pi * alpha), small but not zero. The max keeps the
// square root real for an x outside that range.
double kaiserWindow(double alpha, double x) noexcept {
    const double pa = M_PI * alpha;
    const double d = x - 1.0;
    return besselI0(pa * std::sqrt(std::max(0.0, 1.0 - d * d))) / besselI0(pa);
}

/// Built once; readers load the pointer.
std::atomic<const float*> gTable{nullptr};

} // namespace

double computeWindowValue(int32 type, int32 i, int32 n) noexcept {
    if (n <= 0) {
        return 0.0;
    }
    const double theta = 2.0 * M_PI * i / n;
    // Dividing by n rather than n - 1 makes the window periodic: index n / 2 is the peak and index
    // n would repeat index 0. For n = 4, x is 0, 0.5, 1, 1.5 and ordinal 2 yields 0, 0.5, 1, 0.5.
    // The leading 2.0 keeps the division in floating point.
    const double x = 2.0 * i / n;
    switch (type) {
    case 0: return 1.0;
    case 2: return x <= 1.0 ? x : 2.0 - x;
    case 3: return 1.0 - (x - 1.0) * (x - 1.0);
    case 4: {
        const double c = std::cos((theta - M_PI) * 0.5);
        return c * c;
    }
    case 5: return 0.54 - 0.46 * std::cos(theta);
    case 9: return kaiserWindow(3.0, x);
    case 14: return kaiserWindow(4.0, x);
    case 16: return kaiserWindow(5.0, x);
    default: {
        const std::span<const double> set = cosineSumSet(type);
        return set.empty() ? 0.0 : cosineSumWindow(set, theta);
    }
    }
}

void ensureWindowTable() {
    static std::once_flag once;
    // If the allocation throws, the flag stays unset and the next call tries again. Concurrent
    // callers wait here until the running build has finished.
    std::call_once(once, [] {
        // Plain windows fill the first 35 blocks and their square roots the next 35, in the same
        // ordinal order. lookupWindow repeats this arithmetic, so both must change together.
        constexpr std::size_t kBlocks = 2 * kWindowFunctionCount;
        // Lives until the process ends.
        static std::unique_ptr<float[]> storage(new float[kBlocks * kWindowBlockFloats]);
        float* table = storage.get();
        for (int32 type = 0; type < kWindowFunctionCount; ++type) {
            float* plain = table + static_cast<std::size_t>(type) * kWindowBlockFloats;
            float* root = table + static_cast<std::size_t>(kWindowFunctionCount + type) * kWindowBlockFloats;
            for (int32 order = kMinWindowOrder; order <= kMaxWindowOrder; ++order) {
                const int32 n = 1 << order;
                const int32 start = windowTableOffset(order);
                // The storage starts uninitialised, and these loops write all of it: the orders 2
                // to 16 hold 131072 - 4 = 131068 values, exactly one block.
                for (int32 i = 0; i < n; ++i) {
                    const float value = static_cast<float>(computeWindowValue(type, i, n));
                    plain[start + i] = value;
                    root[start + i] = std::sqrt(std::max(0.0f, value));
                }
            }
        }
        // Published only after the last value is written. The release store pairs with the acquire
        // load in lookupWindow, so a reader sees either null or the complete table.
        gTable.store(table, std::memory_order_release);
    });
}

const float* lookupWindow(int32 type, int32 order, bool squareRoot) noexcept {
    const float* table = gTable.load(std::memory_order_acquire);
    if (table == nullptr || type < 0 || type >= kWindowFunctionCount || order < kMinWindowOrder ||
        order > kMaxWindowOrder) {
        return nullptr;
    }
    // For type 4, order 10 and the square root, the block is 35 + 4 = 39 and the offset inside it
    // 129024, the sum of 2^11 to 2^16.
    const std::size_t block = static_cast<std::size_t>(squareRoot ? kWindowFunctionCount + type : type);
    return table + block * kWindowBlockFloats + windowTableOffset(order);
}

} // namespace vnl::core
