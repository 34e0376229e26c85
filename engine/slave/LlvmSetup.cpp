/*
 * Registers LLVM's x86 target parts and pass groups behind a process-wide once flag, and frees
 * LLVM's managed statics on request.
 */
#include "engine/slave/LlvmSetup.h"

#include <llvm/Pass.h>
#include <llvm/InitializePasses.h>
#include <llvm/PassRegistry.h>
#include <llvm/Support/ManagedStatic.h>
#include <llvm/Support/TargetSelect.h>

#include <mutex>

namespace engine {

void initializeLlvm() {
    static std::once_flag once;
    // A caller that arrives during the first run waits for it to end, so it too returns to a
    // complete registry.
    std::call_once(once, [] {
        LLVMInitializeX86TargetInfo();
        LLVMInitializeX86Target();
        LLVMInitializeX86TargetMC();
        LLVMInitializeX86AsmParser();
        LLVMInitializeX86AsmPrinter();
        LLVMInitializeX86Disassembler();
        llvm::TimePassesIsEnabled = false;
        llvm::PassRegistry& registry = *llvm::PassRegistry::getPassRegistry();
        llvm::initializeCore(registry);
        llvm::initializeTransformUtils(registry);
        llvm::initializeScalarOpts(registry);
        llvm::initializeObjCARCOpts(registry);
        llvm::initializeVectorization(registry);
        llvm::initializeInstCombine(registry);
        llvm::initializeAggressiveInstCombine(registry);
        llvm::initializeIPO(registry);
        llvm::initializeInstrumentation(registry);
        llvm::initializeAnalysis(registry);
        llvm::initializeCodeGen(registry);
        llvm::initializeGlobalISel(registry);
        llvm::initializeTarget(registry);
    });
}

// The once flag stays set, so a later initializeLlvm registers nothing again. Call this only after
// the process's last use of LLVM.
void shutdownLlvm() {
    llvm::llvm_shutdown();
}

} // namespace engine
