/*
 * Prepares what the compiler tests feed to a Jit: fixture IR is read from disk, wrapped in a
 * JitEntry and compiled into a JitTask. fixtureEntry builds on fixtureIr and kernelEntry, while
 * compileNow accepts an entry from either builder. One Jit, created by the first compile, serves
 * later calls as well.
 */
#include "app/fulgor/test/JitTestSupport.h"

#include "app/fulgor/Jit.h"

#include <llvm/Support/TargetSelect.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace fulgor::test {

void initializeNativeTarget() {
    static std::once_flag once;
    // A caller arriving while another thread is still registering waits here, so nobody returns
    // before the target is ready.
    std::call_once(once, [] {
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
        llvm::InitializeNativeTargetAsmParser();
    });
}

std::string fixtureIr(const std::string& kernel) {
    std::ifstream file(std::string(FULGOR_FIXTURE_DIR) + "/" + kernel + ".ll");
    if (!file)
        throw std::runtime_error("missing fixture " + kernel);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

JitEntry kernelEntry(const std::string& prefix, const std::string& llvmIr, int outputs) {
    JitEntry entry;
    entry.name = prefix;
    entry.llvmIr = llvmIr;
    entry.constructorSymbol = prefix + "_construct";
    entry.destructorSymbol = prefix + "_destruct";
    entry.processSymbol = prefix + "_process";
    entry.sizeofSymbol = prefix + "_sizeof";
    entry.sampleRate = 48000;
    entry.blockSize = 128;
    entry.isPolyphonic = false;
    entry.audioInputs = {{0, 1, false, 0}};
    // The input above has number 0, so outputs are numbered from 1: two outputs become 1 and 2.
    for (int i = 0; i < outputs; ++i)
        entry.audioOutputs.push_back({1 + i, 1, false, 0});
    return entry;
}

JitEntry fixtureEntry(const std::string& kernel) {
    // Only svf gets two outputs; other names get one.
    JitEntry entry = kernelEntry(kernel, fixtureIr(kernel), kernel == "svf" ? 2 : 1);
    if (kernel == "one_pole")
        entry.startSymbol = "one_pole_start";
    if (kernel == "sine") {
        entry.isPolyphonic = true;
        entry.monoConstructorSymbol = "sine_mono_construct";
        entry.monoDestructorSymbol = "sine_mono_destruct";
        entry.monoSizeofSymbol = "sine_mono_sizeof";
    }
    return entry;
}

base::core::SmartPtr<JitTask> compileNow(const JitEntry& entry) {
    initializeNativeTarget();
    // Built on the first call, after the native target has been initialised, and kept until exit.
    static std::unique_ptr<Jit> jit = std::make_unique<Jit>(1);
    base::core::SmartPtr<JitTask> task(new JitTask(entry));
    jit->compile(*task);
    return task;
}

} // namespace fulgor::test
