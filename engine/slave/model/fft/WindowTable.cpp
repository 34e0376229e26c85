/*
 * Computes window tables on demand and hands out pointers into them. prepare fills one block for a
 * window type and form, calling computeWindowValue for each sample and windowTableOffset for each
 * order's place, and then publishes it in gBlocks. lookupWindow reads that pointer without a lock
 * and yields null until prepare has run for the same type and form.
 */
#include "engine/slave/model/fft/WindowTable.h"

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

namespace vnl::common_atoms {

namespace {

/// Published cosine-sum magnitudes a_k by ordinal (empty: not a cosine sum); the window is Σ (−1)^k a_k cos(k z).
const std::vector<double>& cosineSum(int32 type) {
    // Built once, on the first call. Ordinals 0 to 3, 9, 14 and 16 stay empty and are handled by
    // computeWindowValue before it comes here. Sets that begin with 1.0 are not scaled to a peak
    // of 1: at the centre all terms add up, so set 24 reaches about 4.163 there, while set 4 gives
    // 0.5 + 0.5 = 1.
    static const std::array<std::vector<double>, WindowTable::kWindowCount> sets = [] {
        std::array<std::vector<double>, WindowTable::kWindowCount> s;
        s[4] = {0.5, 0.5};
        s[5] = {0.54, 0.46};
        s[6] = {0.375, 0.5, 0.125};
        s[7] = {0.3125, 0.46875, 0.1875, 0.03125};
        s[8] = {0.40897, 0.5, 0.09103};
        s[10] = {0.4243801, 0.4973406, 0.0782793};
        s[11] = {0.338946, 0.481973, 0.161054, 0.018027};
        s[12] = {0.35875, 0.48829, 0.14128, 0.01168};
        s[13] = {0.355768, 0.487396, 0.144232, 0.012604};
        s[15] = {0.3635819, 0.4891775, 0.1365995, 0.0106411};
        s[17] = {0.26526, 0.5, 0.23474};
        s[18] = {0.28235, 0.52105, 0.19659};
        s[19] = {0.2810639, 0.5208972, 0.1980399};
        s[20] = {0.21706, 0.42103, 0.28294, 0.07897};
        s[21] = {0.1881, 0.36923, 0.28702, 0.13077, 0.02488};
        s[22] = {0.241906, 0.460841, 0.255381, 0.041872};
        s[23] = {1.0, 1.912510941, 1.079173272, 0.1832630879};
        s[24] = {1.0, 1.90796, 1.07349, 0.18199};
        s[25] = {1.0, 1.93, 1.29, 0.388, 0.028};
        s[26] = {0.209671, 0.407331, 0.281225, 0.092669, 0.0091036};
        s[27] = {1.0, 1.942604, 1.340318, 0.440811, 0.043097};
        s[28] = {1.0, 1.9383379, 1.3045202, 0.4028270, 0.0350665};
        s[29] = {1.0, 1.9575375, 1.4780705, 0.6367431, 0.1228389, 0.0066288};
        s[30] = {1.0, 1.96760033, 1.57983607, 0.81123644, 0.22583558, 0.02773848, 0.00090360};
        s[31] = {1.0, 1.97441842, 1.65409888, 0.95788186, 0.33673420, 0.06364621, 0.00521942, 0.00010599};
        s[32] = {1.0,         1.979280420, 1.710288951, 1.081629853, 0.448734314,
                 0.112376628, 0.015122992, 0.000871252, 0.000011896};
        s[33] = {1.0,           1.98298997309, 1.75556083063, 1.19037717712, 0.56155440797,
                 0.17296769663, 0.03233247087, 0.00324954578, 0.00013801040, 0.00000132725};
        s[34] = {1.0,            1.985844164102, 1.791176438506, 1.282075284005, 0.667777530266, 0.240160796576,
                 0.056656381764, 0.008134974479, 0.000624544650, 0.000019808998, 0.000000132974};
        return s;
    }();
    return sets[static_cast<size_t>(type)];
}

/// The modified Bessel function I0 by its power series.
double besselI0(double x) noexcept {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        // Each term follows from the previous one by the factor (x / 2k)², which avoids
        // factorials. For x = 2 the sum runs 1 + 1 + 0.25 + 0.0278 and so on; for x = 0 it stops
        // at once with 1.
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) {
            break;
        }
    }
    return sum;
}

// First index 0 is the plain form, 1 the square root; null means not prepared. The mutex only
// keeps two builders apart, and readers never take it.
std::atomic<float*> gBlocks[2][WindowTable::kWindowCount];
std::mutex gPrepareMutex;

} // namespace

double WindowTable::computeWindowValue(int32 type, int32 i, int32 n) noexcept {
    if (type < 0 || type >= kWindowCount || n <= 0) {
        return 0.0;
    }
    // For n = 4 the indices 0 to 3 give -1, -0.5, 0 and 0.5, so the end point +1 is left out, as a
    // periodic window requires. Type 2 then yields 0, 0.5, 1, 0.5.
    const double t = 2.0 * static_cast<double>(i) / n - 1.0; // −1 .. 1 over the window
    switch (type) {
    case 0:
        return 1.0;
    case 1:
        return 0.0;
    case 2:
        return 1.0 - std::fabs(t);
    case 3:
        return 1.0 - t * t;
    case 9:
    case 14:
    case 16: {
        const double alpha = type == 9 ? 3.0 : type == 14 ? 4.0 : 5.0;
        const double beta = std::numbers::pi * alpha;
        // The division makes the centre exactly 1. The clamp at 0 keeps the square root real if
        // the index lies outside the window.
        return besselI0(beta * std::sqrt(std::max(0.0, 1.0 - t * t))) / besselI0(beta);
    }
    default: {
        const std::vector<double>& a = cosineSum(type);
        const double z = 2.0 * std::numbers::pi * static_cast<double>(i) / n;
        double sum = 0.0;
        for (size_t k = 0; k < a.size(); ++k) {
            sum += ((k & 1) != 0 ? -a[k] : a[k]) * std::cos(static_cast<double>(k) * z);
        }
        return sum;
    }
    }
}

// Larger orders come first: order 16 starts at 0, order 15 at 65536 and order 2 at 131064, whose 4
// values end the block at 131068, the value of kBlockSize.
int32 WindowTable::windowTableOffset(int32 order) noexcept {
    int32 offset = 0;
    for (int32 d = order + 1; d <= kMaxOrder; ++d) {
        offset += 1 << d;
    }
    return offset;
}

bool WindowTable::prepare(int32 type, bool squareRoot) {
    if (type < 0 || type >= kWindowCount) {
        return false;
    }
    std::atomic<float*>& slot = gBlocks[squareRoot ? 1 : 0][type];
    if (slot.load(std::memory_order_acquire) != nullptr) {
        return true;
    }
    std::lock_guard<std::mutex> guard(gPrepareMutex);
    // Another thread may have built the block while this one waited for the lock. Relaxed order is
    // enough here, since the mutex already orders the two.
    if (slot.load(std::memory_order_relaxed) != nullptr) {
        return true;
    }
    auto block = std::make_unique<float[]>(kBlockSize);
    for (int32 order = kMaxOrder; order >= kMinOrder; --order) {
        const int32 n = 1 << order;
        float* window = block.get() + windowTableOffset(order);
        for (int32 i = 0; i < n; ++i) {
            const auto value = static_cast<float>(computeWindowValue(type, i, n));
            // Some cosine sums dip below zero: set 23 gives about -0.0166 at index 0, whose square
            // root would be NaN, so it becomes 0.
            window[i] = squareRoot ? std::sqrt(std::max(0.0f, value)) : value;
        }
    }
    // Published only after every order is filled; release here pairs with acquire in lookupWindow,
    // so a reader that sees the pointer also sees the values. If the allocation throws, the slot
    // stays null and a later call can try again.
    slot.store(block.release(), std::memory_order_release);
    return true;
}

const float* WindowTable::lookupWindow(int32 type, int32 order, bool squareRoot) noexcept {
    if (type < 0 || type >= kWindowCount || order < kMinOrder || order > kMaxOrder) {
        return nullptr;
    }
    const float* block = gBlocks[squareRoot ? 1 : 0][type].load(std::memory_order_acquire);
    return block != nullptr ? block + windowTableOffset(order) : nullptr;
}

} // namespace vnl::common_atoms
