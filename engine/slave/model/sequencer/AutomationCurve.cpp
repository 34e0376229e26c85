/*
 * Shapes the path between two automation points and applies the additive and multiplicative layers
 * to a value. curveValue() reads a table that is filled once, on first use, and then only read;
 * the two combine functions are independent of it and share clampOrLow().
 */
#include "engine/slave/model/sequencer/AutomationCurve.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

AutomationCurveTable::AutomationCurveTable() noexcept {
    for (int32 r = 0; r < kRows; ++r) {
        // f runs from 0 to 1.8 and g is half of it. As 1.4427 is about 1/ln 2, the exponent fixes
        // the value at t = 0.5: g + 0.05 in both branches, so 0.05 in row 0 and 0.95 in row 1023.
        const double f = r * 1.8 / 1023.0;
        const double g = r * 0.9 / 1023.0;
        for (int32 i = 0; i < kColumns; ++i) {
            const double t = static_cast<double>(i) / 63.0;
            double v;
            if (f < 0.9)
                v = std::pow(t, -1.4427 * std::log(g + 0.05));
            else if (f > 0.9)
                v = 1.0 - std::pow(1.0 - t, -1.4427 * std::log(0.5 - (g - 0.45)));
            else
                v = std::clamp(t, 0.0, 1.0);
            mEntries[r][i] = static_cast<float>(v);
        }
    }
}

const AutomationCurveTable& AutomationCurveTable::instance() {
    static const AutomationCurveTable table;
    return table;
}

float curveValue(float a, float b, double x, double curvature) noexcept {
    if (!(a != b))
        return a; // equal, or not comparable
    double c = x;
    if (x > 0.0 && x < 1.0 && curvature != 0.0) {
        // The factor is 63 * 2^20: the high bits give the column, the low 20 bits the fraction. x
        // = 0.5 gives column 31 and h = 0.5. The bounds below keep column + 1 within 63.
        const auto e = static_cast<int64_t>(x * 66060288.0);
        if (e <= 0) {
            c = 0.0;
        } else if (e >= 0x3F00000) {
            c = 1.0;
        } else {
            // NaN curvature reads the middle row rather than an undefined one.
            const double rowValue = std::isnan(curvature) ? 511.0 : curvature * 568.3333333333334 + 511.5;
            // Curvature -0.9 maps to row 0 and 0.9 to row 1023; 0.5 gives 795.67, cut to row 795.
            const int32 row = static_cast<int32>(std::clamp(rowValue, 0.0, 1023.0));
            const auto column = static_cast<int32>(e >> 20);
            const double h = static_cast<double>(e & 0xFFFFF) * (1.0 / 1048576.0);
            const AutomationCurveTable& table = AutomationCurveTable::instance();
            c = table.at(row, column) * (1.0 - h) + table.at(row, column + 1) * h;
        }
    }
    return static_cast<float>((1.0 - c) * a + c * b);
}

namespace {

float clampOrLow(float v, float lo, float hi) noexcept {
    // std::clamp would let NaN through.
    if (std::isnan(v))
        return lo;
    return std::clamp(v, lo, hi);
}

} // namespace

float combineNormalizedAutomation(float value, const AutomationLayers& layers, bool unipolar) noexcept {
    const float lo = unipolar ? 0.0f : -1.0f;
    const float hi = 1.0f;
    float v = value;
    if (layers.mAdditiveAutomated)
        v = v + (hi - lo) * layers.mAdditive;
    if (layers.mMultiplicativeAutomated)
        v = v * layers.mMultiplicative;
    // A value that no layer touched is returned unclamped.
    if (layers.mAdditiveAutomated || layers.mMultiplicativeAutomated)
        v = clampOrLow(v, lo, hi);
    return v;
}

float combineRangedAutomation(float value, const AutomationLayers& layers, double minimum, double maximum,
                              int32 centreMode) noexcept {
    const auto lo = static_cast<float>(minimum);
    const auto hi = static_cast<float>(maximum);
    float centre = 0.0f;
    switch (centreMode) {
    case 0:
        centre = lo;
        break;
    case 1:
        centre = hi;
        break;
    case 2:
        centre = (hi - lo) * 0.5f + lo;
        break;
    default:
        break;
    }
    float v = value;
    if (layers.mAdditiveAutomated)
        v = v + (hi - lo) * layers.mAdditive;
    // Scaling keeps the centre fixed: for 20..120 in mode 2 the centre is 70, so 100 times 0.5
    // gives 85.
    if (layers.mMultiplicativeAutomated)
        v = (v - centre) * layers.mMultiplicative + centre;
    // std::clamp needs ordered bounds, so a reversed range is swapped.
    if (layers.mAdditiveAutomated || layers.mMultiplicativeAutomated)
        v = lo <= hi ? clampOrLow(v, lo, hi) : clampOrLow(v, hi, lo);
    return v;
}

} // namespace vnl::core
