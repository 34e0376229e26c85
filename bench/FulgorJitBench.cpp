// The Fulgor JIT: compile time per fixture (ms), and seconds per sample (s/sample, printed with its n for nano) of each fixture's JIT code beside the same IR
// compiled ahead of time by llc-14 -O3 with the same floating-point options and linked into this program.

#include "app/fulgor/ComponentInterface.h"
#include "app/fulgor/Jit.h"
#include "app/fulgor/JitTask.h"

#include <benchmark/benchmark.h>
#include <llvm/Support/TargetSelect.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

extern "C" {
// Token pasting builds the names: FIXTURE(gain) declares gain_sizeof, gain_construct and
// gain_process. C linkage leaves them unmangled, so they link against the symbols of the kernels
// compiled ahead of time.
#define FIXTURE(p)                                                                                                   \
    uint64_t p##_sizeof(void);                                                                                       \
    void p##_construct(void*, void*);                                                                                \
    int32_t p##_process(void*, const float* const*, uint64_t, float* const*, uint64_t*, const void*, void*);
FIXTURE(gain)
FIXTURE(one_pole)
FIXTURE(sine)
FIXTURE(svf)
#undef FIXTURE
uint64_t sine_mono_sizeof(void);
// Declared by hand because it takes one pointer, where the constructors from the macro take two.
void sine_mono_construct(void*);
}

namespace {

// Samples per process call. It sizes the buffers and scales the s/sample counters, but neither
// process call is passed it, so it has to agree with the block length the kernels work on.
constexpr int kBlock = 128;

using AotProcess = int32_t (*)(void*, const float* const*, uint64_t, float* const*, uint64_t*, const void*, void*);

// Ties a kernel's name, from which the JIT side derives its file and symbols, to the linked
// functions of the same kernel. `outputs` sets how many output pointers the kernel is handed, so
// it must cover every output the kernel writes.
struct Fixture {
    const char* kernel;
    int outputs;
    AotProcess process;
    void (*construct)(void*, void*);
};
// Benchmarks pick a fixture by its index here, so a new entry is run only once the DenseRange(0,
// 3) registrations are widened too.
const Fixture kFixtures[] = {{"gain", 1, gain_process, gain_construct},
                             {"one_pole", 1, one_pole_process, one_pole_construct},
                             {"sine", 1, sine_process, sine_construct},
                             {"svf", 2, svf_process, svf_construct}};

// One JIT shared by the benchmarks, built on first use. The native target and its assembly printer
// must be registered with LLVM before code can be generated, hence their place ahead of the
// constructor.
fulgor::Jit& jit() {
    static std::unique_ptr<fulgor::Jit> instance = [] {
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
        llvm::InitializeNativeTargetAsmParser();
        return std::make_unique<fulgor::Jit>(1);
    }();
    return *instance;
}

// Reads the kernel's IR text and derives its symbol names by suffix: "svf" gives svf.ll,
// svf_construct, svf_process and so on. These must match the names defined in the IR.
fulgor::JitEntry entryFor(const Fixture& fixture) {
    std::ifstream file(std::string(FULGOR_FIXTURE_DIR) + "/" + fixture.kernel + ".ll");
    std::ostringstream text;
    text << file.rdbuf();
    std::string p = fixture.kernel;
    fulgor::JitEntry entry;
    entry.name = p;
    entry.llvmIr = text.str();
    entry.constructorSymbol = p + "_construct";
    entry.destructorSymbol = p + "_destruct";
    entry.processSymbol = p + "_process";
    entry.sizeofSymbol = p + "_sizeof";
    entry.isPolyphonic = p == "sine";
    if (entry.isPolyphonic) {
        entry.monoConstructorSymbol = "sine_mono_construct";
        entry.monoSizeofSymbol = "sine_mono_sizeof";
    }
    return entry;
}

/// Compiles a fixture; each iteration compiles a new module (the text differs by a comment, as the pool would
/// otherwise never compile it twice).
void BM_Compile(benchmark::State& state) {
    const Fixture& fixture = kFixtures[state.range(0)];
    state.SetLabel(fixture.kernel);
    fulgor::JitEntry entry = entryFor(fixture);
    int round = 0;
    for (auto _ : state) {
        // A fresh copy keeps the appended comments from piling up in `entry`. The copy and the
        // task's construction fall inside the timed loop.
        fulgor::JitEntry variant = entry;
        variant.llvmIr += "; " + std::to_string(round++) + "\n";
        base::core::SmartPtr<fulgor::JitTask> task(new fulgor::JitTask(std::move(variant)));
        jit().compile(*task);
        if (task->getState() != fulgor::JitTask::Done)
            state.SkipWithError(task->getErrorText().c_str());
    }
    // The rate is iterations over elapsed time, and inverting it gives seconds per compile: 100
    // compiles in 2 s make 50 per second, shown as 0.02.
    state.counters["s/compile"] = benchmark::Counter(double(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Compile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

struct Buffers {
    std::vector<float> input = std::vector<float>(kBlock, 0.25f);
    std::vector<std::vector<float>> outputs;
    std::vector<float*> outputPointers;
    // `outputs` reaches its full size before the pointers are taken, so they stay valid as long as
    // it isn't resized. A copied Buffers would still point into the original's storage.
    explicit Buffers(int count) : outputs(count, std::vector<float>(kBlock)) {
        for (auto& output : outputs)
            outputPointers.push_back(output.data());
    }
};

void BM_ProcessJit(benchmark::State& state) {
    const Fixture& fixture = kFixtures[state.range(0)];
    state.SetLabel(fixture.kernel);
    base::core::SmartPtr<fulgor::JitTask> task(new fulgor::JitTask(entryFor(fixture)));
    jit().compile(*task);
    // Compiling happens outside the timed loop, and a failed task ends the run here, before its
    // prototype is used.
    if (task->getState() != fulgor::JitTask::Done) {
        state.SkipWithError(task->getErrorText().c_str());
        return;
    }
    base::core::SmartPtr<fulgor::ComponentInterface> instance(task->getPrototype()->instantiate());
    Buffers buffers(fixture.outputs);
    const void* in[1] = {buffers.input.data()};
    uint64_t outputConstant = 0;
    // Built once and reused for each block, with the same zero and null arguments as the
    // ahead-of-time call, so that the two figures compare like with like.
    fulgor::ProcessArguments arguments{in, 0, reinterpret_cast<void* const*>(buffers.outputPointers.data()),
                                       &outputConstant, nullptr, nullptr};
    for (auto _ : state) {
        benchmark::DoNotOptimize(instance->process(arguments));
        benchmark::ClobberMemory();
    }
    // Counts samples rather than calls: 1000 calls are 128000 samples, so 0.064 s gives 5e-7 s per
    // sample.
    state.counters["s/sample"] = benchmark::Counter(double(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessJit)->DenseRange(0, 3);

void BM_ProcessAheadOfTime(benchmark::State& state) {
    const Fixture& fixture = kFixtures[state.range(0)];
    state.SetLabel(fixture.kernel);
    void* mono = std::aligned_alloc(16, 64);
    std::memset(mono, 0, 64);
    // Must run before the fixture's constructor, which is handed this object.
    sine_mono_construct(mono);
    void* memory = std::aligned_alloc(32, 256);
    std::memset(memory, 0, 256);
    fixture.construct(memory, mono);
    Buffers buffers(fixture.outputs);
    const float* in[1] = {buffers.input.data()};
    uint64_t outputConstant = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fixture.process(memory, in, 0, buffers.outputPointers.data(), &outputConstant, nullptr, nullptr));
        benchmark::ClobberMemory();
    }
    state.counters["s/sample"] = benchmark::Counter(double(state.iterations()) * kBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Freed only after the last process call, since the kernel was constructed with `mono` and may
    // still refer to it.
    std::free(memory);
    std::free(mono);
}
BENCHMARK(BM_ProcessAheadOfTime)->DenseRange(0, 3);

} // namespace
