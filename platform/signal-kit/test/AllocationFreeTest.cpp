// Proves that running FFT plans and the vector functions touches no heap: under a RealtimeScope (which traps
// operator new in builds with the trap) and with malloc and friends counted on the calling thread. Where the trap
// interposes the C allocator itself, its own count is used; elsewhere this program interposes it.

#include "base/core/RealtimeAllocationTrap.h"
#include "platform/signal-kit/RealFftPlan.h"
#include "platform/signal-kit/UniformRandom.h"
#include "platform/signal-kit/VectorArithmetic.h"
#include "platform/signal-kit/VectorMath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SIGNAL_KIT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SIGNAL_KIT_SANITIZED 1
#endif

namespace {

/// C-library allocations made by the calling thread while counting is on.
thread_local bool tCounting = false;
thread_local int tAllocations = 0;

} // namespace

#if defined(SIGNAL_KIT_SANITIZED)
constexpr bool kCountsAllocations = false;
#elif defined(RT_ALLOCATION_TRAP)
// The trap already takes the C allocator's place and counts every allocation; counting needs heap use allowed.
constexpr bool kCountsAllocations = true;
#define SIGNAL_KIT_TRAP_COUNTS 1
#else
// The sanitizers replace these functions themselves; elsewhere this program's definitions take the place of the C
// library's for every library in the process, and forward to its implementation.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
    tAllocations += tCounting ? 1 : 0;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    tAllocations += tCounting ? 1 : 0;
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    tAllocations += tCounting ? 1 : 0;
    return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    tAllocations += tCounting ? 1 : 0;
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    tAllocations += tCounting ? 1 : 0;
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    tAllocations += tCounting ? 1 : 0;
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* result = __libc_memalign(alignment, size);
    if (result == nullptr) {
        return ENOMEM;
    }
    *block = result;
    return 0;
}
}
constexpr bool kCountsAllocations = true;
#endif

namespace signalkit {
namespace {

/// Counts the calling thread's C-library allocations for its lifetime, inside a RealtimeScope.
class NoHeapScope {
public:
    NoHeapScope() {
        tAllocations = 0;
        tCounting = true;
    }
    ~NoHeapScope() { tCounting = false; }
#ifdef SIGNAL_KIT_TRAP_COUNTS
    int allocations() const {
        return static_cast<int>(base::core::heapAllocationCount() - mBefore);
    }
#else
    int allocations() const {
        return tAllocations;
    }
#endif

private:
    base::core::RealtimeScope mRealtime;
#ifdef SIGNAL_KIT_TRAP_COUNTS
    base::core::RealtimeAllocationAllowed mCounted;
    base::core::uint64 mBefore = base::core::heapAllocationCount();
#endif
};

TEST(AllocationFreeTest, CountingSeesAllocations) {
    if (!kCountsAllocations) {
        GTEST_SKIP() << "the sanitizer owns malloc";
    }
    int seen = 0;
    {
        NoHeapScope scope;
        void* volatile block = malloc(16);
        free(block);
        seen = scope.allocations();
    }
    EXPECT_EQ(seen, 1);
}

TEST(AllocationFreeTest, RunningPlansOfEveryOrderAllocatesNothing) {
    // Some of FFTW's plans buffer through the heap while they run; ours must never be among them.
    std::vector<std::unique_ptr<RealFftPlan>> plans;
    for (int order = RealFftPlan::kMinOrder; order <= 16; ++order) {
        plans.push_back(
            std::make_unique<RealFftPlan>(order, order % 2 ? FftScaling::InverseByN : FftScaling::ForwardByN));
    }
    std::vector<float> signal(1 << 16, 0.25f), spectrum((1 << 17) + 2), scratch(1 << 16);
    int allocations = -1;
    {
        NoHeapScope scope;
        for (const auto& plan : plans) {
            plan->forwardToPerm(signal.data(), spectrum.data());
            multiplyPermSpectra(spectrum.data(), spectrum.data(), spectrum.data(), plan->size());
            plan->inverseFromPerm(spectrum.data(), scratch.data());
            plan->forwardToCcs(signal.data(), spectrum.data());
            expandCcsToFullSpectrum(spectrum.data(), plan->order());
            plan->inverseFromCcs(spectrum.data(), scratch.data());
        }
        allocations = scope.allocations();
    }
    EXPECT_EQ(allocations, 0);
}

TEST(AllocationFreeTest, VectorFunctionsAndGeneratorsAllocateNothing) {
    std::vector<float> signal(1001, 0.25f), scratch(2048);
    std::uint32_t state = 5;
    const KernelSet original = kernelSet();
    int allocations = -1;
    {
        NoHeapScope scope;
        powerSpectrum(signal.data(), scratch.data(), 500);
        multiplyVectors(signal.data(), signal.data(), scratch.data(), 1001);
        fillUniform(scratch.data(), 1000, -1.0f, 1.0f, state);
        for (KernelSet set : {KernelSet::Sse2, KernelSet::Avx2}) {
            useKernelSet(set);
            for (Accuracy accuracy : {Accuracy::Bits11, Accuracy::Bits21, Accuracy::Bits24}) {
                for (auto function : {vectorSin, vectorCos, vectorTan, vectorExp, vectorLog, vectorLog10, vectorAtan,
                                      vectorSinh, vectorCosh, vectorTanh}) {
                    function(signal.data(), scratch.data(), 1001, accuracy);
                }
            }
        }
        allocations = scope.allocations();
    }
    useKernelSet(original);
    EXPECT_EQ(allocations, 0);
}

} // namespace
} // namespace signalkit
