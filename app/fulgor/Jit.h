#pragma once

// The Fulgor compiler: LLVM IR text of one atom to native entry points in this process.
//
// Aims
// - One compiler per pool worker, used by that worker's thread only; compilers share no LLVM object.
// - Code is built for this exact processor (its CPU name and every feature it reports), O3 in the IR pipeline and
//   aggressive code generation, by MCJIT with a static relocation model and the large code model.
// - Compiled code can reach nothing but the host symbol table (HostSymbols.h): a module that names anything else is
//   refused before its code is generated, and a helper the code generator adds outside the table fails the task.
//
// Notes
// - Every failure ends in task state 3 with a reason; the modules are verified before they are optimised.
// - LLVM must be initialised for the native target first (the engine's start-up does that).

#include "base/core/Types.h"

#include <memory>
#include <string>

namespace fulgor {

class JitTask;

class Jit {
public:
    /// A compiler for the worker `index` (from 0); only index 0 logs the processor lines. Throws
    /// std::runtime_error when the target or the host features cannot be found. When the execution engine
    /// cannot be built, the compiler exists and fails every task with the builder's reason.
    explicit Jit(base::core::int32 index);
    ~Jit();
    Jit(const Jit&) = delete;
    Jit& operator=(const Jit&) = delete;

    /// Compiles the task's entry into a new Descriptor on the task's prototype; reports through the task.
    void compile(JitTask& task);

    /// The milliseconds all successful compilations of the process took.
    static base::core::uint64 getTotalCompileMilliseconds();
    /// Makes LLVM's fatal errors end the process through the abort path ("Fatal state: " and LLVM's reason).
    static void installFatalErrorHandler();
    /// The MD5 digest of `text` as 32 lower-case hexadecimal characters: the identifier of a compiled module.
    static std::string moduleIdentifier(const std::string& text);

private:
    struct Llvm;
    /// Registers the host symbol table in the execution engine.
    void addHostSymbols();
    /// Fails the task with `reason` and logs `logPrefix`, the process symbol, ": " and the reason.
    static void fail(JitTask& task, const char* logPrefix, const std::string& reason);

    std::unique_ptr<Llvm> mLlvm;
};

} // namespace fulgor
