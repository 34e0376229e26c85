/*
 * Sends each array function to a kernel picked from a table by instruction set, function and
 * precision. The public functions all pass through apply, which looks up the current set on every
 * call. That set is one process-wide value, filled by detection on first use or by useKernelSet,
 * so a change reaches later calls on other threads too.
 */
#include "platform/signal-kit/VectorMath.h"

#include "platform/signal-kit/CpuFeatures.h"
#include "platform/signal-kit/VectorMathKernels.h"

#include <atomic>

namespace signalkit {
namespace {

using detail::ArrayKernel;
using detail::MathFunction;

/// No kernel set chosen yet.
constexpr std::uint8_t kUnchosen = 0xFF;

/// The KernelSet in use, as its value; chosen on first use.
std::atomic<std::uint8_t> gKernelSet{kUnchosen};

// AVX2 needs all four bits: the processor may have the instructions while the operating system
// does not save the wide registers, and they cannot be used then. A value that is neither set is
// refused.
bool canRun(KernelSet set) noexcept {
    if (set == KernelSet::Sse2) {
        return true;
    }
    constexpr std::uint64_t needed = kFeatureAvx | kFeatureAvxEnabledByOs | kFeatureAvx2 | kFeatureFma;
    return set == KernelSet::Avx2 && (cpuFeatureMask() & needed) == needed;
}

KernelSet currentSet() noexcept {
    // Relaxed order is enough because the byte is the whole message; no other data is published
    // through it.
    std::uint8_t value = gKernelSet.load(std::memory_order_relaxed);
    if (value == kUnchosen) {
        // Threads racing here all choose the same set.
        value = static_cast<std::uint8_t>(canRun(KernelSet::Avx2) ? KernelSet::Avx2 : KernelSet::Sse2);
        gKernelSet.store(value, std::memory_order_relaxed);
    }
    return static_cast<KernelSet>(value);
}

void apply(MathFunction function, const float* source, float* destination, int length, Accuracy accuracy) {
    // An empty call returns before the lookup, so it does not trigger detection and no kernel sees
    // a length below 1.
    if (length <= 0) {
        return;
    }
    // Column 1 holds the Bits24 kernels; any other accuracy takes column 0.
    const int precision = accuracy == Accuracy::Bits24 ? 1 : 0;
    const auto& table = currentSet() == KernelSet::Avx2 ? detail::kAvx2Kernels : detail::kSse2Kernels;
    table[function][precision](source, destination, length);
}

} // namespace

KernelSet kernelSet() noexcept {
    return currentSet();
}

// A refused set leaves the current choice as it was. An accepted one set before first use also
// prevents detection, which runs only while kUnchosen is stored.
bool useKernelSet(KernelSet set) noexcept {
    if (!canRun(set)) {
        return false;
    }
    gKernelSet.store(static_cast<std::uint8_t>(set), std::memory_order_relaxed);
    return true;
}

void vectorSin(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kSin, source, destination, length, accuracy);
}

void vectorCos(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kCos, source, destination, length, accuracy);
}

void vectorTan(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kTan, source, destination, length, accuracy);
}

void vectorExp(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kExp, source, destination, length, accuracy);
}

void vectorLog(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kLog, source, destination, length, accuracy);
}

void vectorLog10(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kLog10, source, destination, length, accuracy);
}

void vectorAtan(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kAtan, source, destination, length, accuracy);
}

void vectorSinh(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kSinh, source, destination, length, accuracy);
}

void vectorCosh(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kCosh, source, destination, length, accuracy);
}

// Like its siblings, this differs only in the table row it names; being noexcept, it would end the
// program if an exception left apply.
void vectorTanh(const float* source, float* destination, int length, Accuracy accuracy) noexcept {
    apply(detail::kTanh, source, destination, length, accuracy);
}

} // namespace signalkit
