#include "app/fulgor/Jit.h"

#include "app/fulgor/ComponentInterface.h"
#include "app/fulgor/HostSymbols.h"
#include "app/fulgor/JitTask.h"
#include "base/core/Assert.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"

#include <llvm/ADT/StringMap.h>
#include <llvm/Analysis/CGSCCPassManager.h>
#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/ExecutionEngine/ExecutionEngine.h>
#include <llvm/ExecutionEngine/MCJIT.h>
#include <llvm/ExecutionEngine/SectionMemoryManager.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassInstrumentation.h>
#include <llvm/IR/PassManager.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/MC/SubtargetFeature.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/StandardInstrumentations.h>
#include <llvm/Support/ErrorHandling.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/MD5.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>

namespace fulgor {

namespace {

std::atomic<base::core::uint64> gTotalCompileMilliseconds{0};

/// Never called: code that needs a symbol resolved here is refused before it runs.
extern "C" void fulgorUnresolvedHostSymbol() {
    BASE_ABORT("Fatal state: compiled Fulgor code called a symbol outside the host table");
}

/// Section memory that resolves names through the host table alone and records every other name asked for, so
/// that a compilation whose generated code needs one can be failed instead of ending the process.
class HostTableMemoryManager : public llvm::SectionMemoryManager {
public:
    uint64_t getSymbolAddress(const std::string& name) override {
        if (void* address = findHostSymbol(name))
            return reinterpret_cast<uint64_t>(address);
        mUnresolved.push_back(name);
        return reinterpret_cast<uint64_t>(&fulgorUnresolvedHostSymbol);
    }

    /// The names asked for since the last call, cleared.
    std::vector<std::string> takeUnresolved() { return std::exchange(mUnresolved, {}); }

private:
    std::vector<std::string> mUnresolved;
};

llvm::TargetOptions makeTargetOptions() {
    llvm::TargetOptions options;
    options.UnsafeFPMath = true;
    options.NoInfsFPMath = true;
    options.NoNaNsFPMath = true;
    options.NoTrappingFPMath = true;
    options.NoSignedZerosFPMath = true;
    options.HonorSignDependentRoundingFPMathOption = false;
    options.StackSymbolOrdering = true;
    options.EnableFastISel = false;
    options.EnableGlobalISel = false;
    options.GlobalISelAbort = llvm::GlobalISelAbortMode::DisableWithDiag;
    options.CompressDebugSections = llvm::DebugCompressionType::Z;
    options.TrapUnreachable = true;
    options.NoTrapAfterNoreturn = true;
    options.EmulatedTLS = false;
    options.ExplicitEmulatedTLS = false;
    options.EnableIPRA = true;
    options.EnableMachineOutliner = true;
    options.FloatABIType = llvm::FloatABI::Hard;
    options.AllowFPOpFusion = llvm::FPOpFusion::Fast;
    options.ThreadModel = llvm::ThreadModel::Single;
    options.MCOptions.MCNoWarn = true;
    options.MCOptions.ShowMCInst = false;
    options.MCOptions.AsmVerbose = false;
    options.MCOptions.PreserveAsmComments = false;
    return options;
}

void fatalErrorHandler(void*, const char* reason, bool) {
    BASE_ABORT(std::string("Fatal state: ") + reason);
}

void logLine(base::core::OutputStream& stream, const std::string& line) {
    stream.writeLine(line.c_str());
}

/// The names of the functions and variables `module` uses without defining that the host table lacks.
std::vector<std::string> foreignSymbols(const llvm::Module& module) {
    std::vector<std::string> names;
    for (const llvm::Function& function : module) {
        if (function.isDeclaration() && !function.isIntrinsic() && !function.use_empty() &&
            findHostSymbol(function.getName().str()) == nullptr)
            names.push_back(function.getName().str());
    }
    for (const llvm::GlobalVariable& variable : module.globals()) {
        if (variable.isDeclaration())
            names.push_back(variable.getName().str());
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

struct Jit::Llvm {
    llvm::LLVMContext context;
    std::string triple;
    const llvm::Target* target = nullptr;
    llvm::TargetMachine* targetMachine = nullptr; // owned by the engine once it exists
    HostTableMemoryManager* memoryManager = nullptr; // owned by the engine
    std::unique_ptr<llvm::ExecutionEngine> engine;
    std::string engineError;
    llvm::PassInstrumentationCallbacks instrumentationCallbacks;
    llvm::StandardInstrumentations instrumentations{false};
    llvm::LoopAnalysisManager loopAnalyses;
    llvm::FunctionAnalysisManager functionAnalyses;
    llvm::CGSCCAnalysisManager cgsccAnalyses;
    llvm::ModuleAnalysisManager moduleAnalyses;
    std::unique_ptr<llvm::PassBuilder> passBuilder;
    llvm::ModulePassManager modulePasses;
};

Jit::Jit(base::core::int32 index) : mLlvm(std::make_unique<Llvm>()) {
    Llvm& l = *mLlvm;
    l.triple = llvm::sys::getProcessTriple();
    std::string lookupError;
    l.target = llvm::TargetRegistry::lookupTarget(l.triple, lookupError);
    if (l.target == nullptr)
        throw std::runtime_error("lookupTarget() failed!");

    // The engine builder needs a module; this empty one only serves that.
    auto anchor = std::make_unique<llvm::Module>("Fulgor", l.context);
    anchor->setTargetTriple(l.triple);

    llvm::TargetOptions options = makeTargetOptions();
    llvm::StringMap<bool> hostFeatures;
    if (!llvm::sys::getHostCPUFeatures(hostFeatures))
        throw std::runtime_error("getHostCPUFeatures failed!");
    llvm::SubtargetFeatures features;
    for (const auto& feature : hostFeatures)
        features.AddFeature(feature.getKey(), feature.getValue());
    std::string featureText = features.getString();
    std::string cpuName = llvm::sys::getHostCPUName().str();

    l.targetMachine = l.target->createTargetMachine(l.triple, cpuName, featureText, options, llvm::Reloc::Static,
                                                    llvm::CodeModel::Large, llvm::CodeGenOpt::Aggressive, false);
    if (l.targetMachine == nullptr)
        throw std::runtime_error("createTargetMachine() failed!");
    if (index == 0)
        logLine(base::core::standardOutputStream(), "LLVM CPU: " + cpuName + "\nLLVM CPU Features: " + featureText);

    auto memoryManager = std::make_unique<HostTableMemoryManager>();
    l.memoryManager = memoryManager.get();
    llvm::EngineBuilder builder(std::move(anchor));
    builder.setErrorStr(&l.engineError)
        .setTargetOptions(options)
        .setEngineKind(llvm::EngineKind::JIT)
        .setOptLevel(llvm::CodeGenOpt::Aggressive)
        .setVerifyModules(false)
        .setCodeModel(llvm::CodeModel::Large)
        .setMCPU(cpuName)
        .setMAttrs(features.getFeatures())
        .setMCJITMemoryManager(std::move(memoryManager));
    builder.setEmulatedTLS(false);
    l.engine.reset(builder.create(l.targetMachine));
    if (l.engine == nullptr) {
        // The builder has released the target machine and the memory manager.
        l.targetMachine = nullptr;
        l.memoryManager = nullptr;
        if (l.engineError.empty())
            l.engineError = "unknown reason";
    } else {
        addHostSymbols();
    }

    l.instrumentations.registerCallbacks(l.instrumentationCallbacks);
    l.passBuilder = std::make_unique<llvm::PassBuilder>(l.targetMachine, llvm::PipelineTuningOptions(), llvm::None,
                                                        &l.instrumentationCallbacks);
    l.passBuilder->registerModuleAnalyses(l.moduleAnalyses);
    l.passBuilder->registerCGSCCAnalyses(l.cgsccAnalyses);
    l.passBuilder->registerFunctionAnalyses(l.functionAnalyses);
    l.passBuilder->registerLoopAnalyses(l.loopAnalyses);
    l.passBuilder->crossRegisterProxies(l.loopAnalyses, l.functionAnalyses, l.cgsccAnalyses, l.moduleAnalyses);
    l.modulePasses = l.passBuilder->buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O3);
}

Jit::~Jit() = default;

void Jit::addHostSymbols() {
    for (const HostSymbol& symbol : hostSymbols())
        mLlvm->engine->addGlobalMapping(symbol.name, reinterpret_cast<uint64_t>(symbol.address));
}

void Jit::fail(JitTask& task, const char* logPrefix, const std::string& reason) {
    task.setErrorText(reason);
    task.setState(JitTask::Failed);
    logLine(base::core::standardErrorStream(), logPrefix + task.getEntry().processSymbol + ": " + reason);
}

void Jit::compile(JitTask& task) {
    Llvm& l = *mLlvm;
    const JitEntry& entry = task.getEntry();
    base::core::SmartPtr<ComponentInterface::Descriptor> descriptor(new ComponentInterface::Descriptor());
    task.getPrototype()->setDescriptor(descriptor.get());
    task.setState(JitTask::Compiling);
    static constexpr const char* kFailed = "Error while compiling fulgor atom: ";
    if (l.engine == nullptr) {
        fail(task, kFailed, "no execution engine: " + l.engineError);
        return;
    }

    std::string identifier = moduleIdentifier(entry.llvmIr);
    auto started = std::chrono::steady_clock::now();

    llvm::SMDiagnostic diagnostic;
    std::unique_ptr<llvm::Module> module =
        llvm::parseIR(llvm::MemoryBufferRef(entry.llvmIr, identifier), diagnostic, l.context);
    if (module == nullptr) {
        fail(task, kFailed, diagnostic.getMessage().str());
        return;
    }
    std::string verifierText;
    llvm::raw_string_ostream verifierStream(verifierText);
    if (llvm::verifyModule(*module, &verifierStream)) {
        verifierStream.flush();
        fail(task, kFailed, "invalid module: " + verifierText);
        return;
    }

    // The code is built for this processor: a processor an IR producer named per function would override it.
    for (llvm::Function& function : *module) {
        function.removeFnAttr("target-cpu");
        function.removeFnAttr("target-features");
        function.removeFnAttr("tune-cpu");
    }
    module->setTargetTriple(l.triple);
    module->setDataLayout(l.engine->getDataLayout());
    l.modulePasses.run(*module, l.moduleAnalyses);
    // Cached results are keyed by IR addresses, which a discarded module hands on to the next one.
    l.loopAnalyses.clear();
    l.functionAnalyses.clear();
    l.cgsccAnalyses.clear();
    l.moduleAnalyses.clear();

    auto lookUp = [&module](const std::string& name) -> llvm::Function* {
        if (name.empty())
            return nullptr;
        llvm::Function* function = module->getFunction(name);
        return function != nullptr && !function->isDeclaration() ? function : nullptr;
    };
    bool hasMonoState = entry.isPolyphonic && !entry.monoSizeofSymbol.empty();
    llvm::Function* monoConstructor = hasMonoState ? lookUp(entry.monoConstructorSymbol) : nullptr;
    llvm::Function* monoDestructor = hasMonoState ? lookUp(entry.monoDestructorSymbol) : nullptr;
    llvm::Function* monoSizeof = hasMonoState ? lookUp(entry.monoSizeofSymbol) : nullptr;
    descriptor->mSampleRate = entry.sampleRate;
    descriptor->mBlockSize = entry.blockSize;
    descriptor->mParallelVoiceProcessing = entry.parallelVoiceProcessing;
    llvm::Function* constructor = lookUp(entry.constructorSymbol);
    llvm::Function* destructor = lookUp(entry.destructorSymbol);
    llvm::Function* start = lookUp(entry.startSymbol);
    llvm::Function* stop = lookUp(entry.stopSymbol);
    llvm::Function* sizeOf = lookUp(entry.sizeofSymbol);
    llvm::Function* process = lookUp(entry.processSymbol);
    llvm::Function* initValueOutports = lookUp(entry.initValueOutportsSymbol);

    static constexpr const char* kMissing = "Error while compiling fulgor atom ";
    const struct {
        llvm::Function* function;
        const char* role;
        const std::string& name;
        bool needed;
    } required[] = {
        {constructor, "constructor", entry.constructorSymbol, true},
        {destructor, "destructor", entry.destructorSymbol, true},
        {process, "process", entry.processSymbol, true},
        {sizeOf, "sizeof", entry.sizeofSymbol, true},
        {monoSizeof, "mono sizeof", entry.monoSizeofSymbol, hasMonoState},
    };
    for (const auto& row : required) {
        if (row.needed && row.function == nullptr) {
            fail(task, kMissing, std::string("missing ") + row.role + " function \"" + row.name + "\"");
            return;
        }
    }
    std::vector<std::string> foreign = foreignSymbols(*module);
    if (!foreign.empty()) {
        fail(task, kMissing, "refers to symbols outside the host table: " + joined(foreign));
        return;
    }

    l.engine->addModule(std::move(module));
    l.engine->finalizeObject();
    foreign = l.memoryManager->takeUnresolved();
    if (l.engine->hasError()) {
        std::string reason = "code generation failed: " + l.engine->getErrorMessage();
        l.engine->clearErrorMessage();
        fail(task, kMissing, reason);
        return;
    }
    if (!foreign.empty()) {
        // The code stays in the engine's memory but is never handed out.
        fail(task, kMissing, "generated code needs symbols outside the host table: " + joined(foreign));
        return;
    }
    auto address = [&l](llvm::Function* function) {
        return function != nullptr ? l.engine->getPointerToFunction(function) : nullptr;
    };
    descriptor->mConstructor = reinterpret_cast<ConstructorEntry>(address(constructor));
    descriptor->mDestructor = reinterpret_cast<StateEntry>(address(destructor));
    descriptor->mStartProcessing = reinterpret_cast<StateEntry>(address(start));
    descriptor->mStopProcessing = reinterpret_cast<StateEntry>(address(stop));
    descriptor->mProcess = reinterpret_cast<ProcessEntry>(address(process));
    descriptor->mInitValueOutports = reinterpret_cast<InitValueOutportsEntry>(address(initValueOutports));
    descriptor->mMonoConstructor = reinterpret_cast<StateEntry>(address(monoConstructor));
    descriptor->mMonoDestructor = reinterpret_cast<StateEntry>(address(monoDestructor));
    auto sizeOfEntry = reinterpret_cast<SizeofEntry>(address(sizeOf));
    auto monoSizeOfEntry = reinterpret_cast<SizeofEntry>(address(monoSizeof));
    if (descriptor->mConstructor == nullptr || descriptor->mDestructor == nullptr || descriptor->mProcess == nullptr ||
        sizeOfEntry == nullptr || (hasMonoState && monoSizeOfEntry == nullptr)) {
        fail(task, kMissing, "an entry function has no address");
        return;
    }
    descriptor->mStateSize = sizeOfEntry();
    descriptor->mMonoStateSize = hasMonoState ? monoSizeOfEntry() : 0;

    for (const JitPort& port : entry.audioInputs) {
        descriptor->mAudioInputIndices.push_back(port.index);
        descriptor->mAudioInputChannelCounts.push_back(port.channelCount);
        descriptor->mAudioInputIsDouble.push_back(port.isDoublePrecision);
    }
    for (const JitPort& port : entry.audioOutputs) {
        descriptor->mAudioOutputIndices.push_back(port.index);
        descriptor->mAudioOutputChannelCounts.push_back(port.channelCount);
        descriptor->mAudioOutputIsDouble.push_back(port.isDoublePrecision);
    }
    for (const JitPort& port : entry.eventInputs) {
        descriptor->mEventInputIndices.push_back(port.index);
        descriptor->mEventInputSizes.push_back(port.eventSize);
    }
    for (const JitPort& port : entry.eventOutputs) {
        descriptor->mEventOutputIndices.push_back(port.index);
        descriptor->mEventOutputSizes.push_back(port.eventSize);
    }

    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    base::core::uint64 milliseconds = base::core::uint64(elapsed.count());
    base::core::uint64 total = gTotalCompileMilliseconds.fetch_add(milliseconds) + milliseconds;
    logLine(base::core::standardOutputStream(), "Fulgor JIT took: " + std::to_string(milliseconds) +
                                                    "ms, total JIT: " + std::to_string(total) + "ms [" + entry.name +
                                                    "]");
    task.setState(JitTask::Done);
}

base::core::uint64 Jit::getTotalCompileMilliseconds() {
    return gTotalCompileMilliseconds.load();
}

void Jit::installFatalErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { llvm::install_fatal_error_handler(&fatalErrorHandler, nullptr); });
}

std::string Jit::moduleIdentifier(const std::string& text) {
    llvm::MD5 md5;
    md5.update(llvm::StringRef(text));
    llvm::MD5::MD5Result result;
    md5.final(result);
    return std::string(result.digest().str());
}

} // namespace fulgor
