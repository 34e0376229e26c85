#pragma once

// The engine class of "fulgor_atom": an atom whose processing is a program the application compiled to LLVM IR and
// stored as a compiler-cache entry file; the engine compiles it on the compiler pool and runs one instance per voice.
//
// Aims
// - The "Object Manager" thread never waits for a compilation: a queued one finishes as a Runnable posted to that
//   thread, which applies it and tells the application ("finished_compiling_on_engine").
// - A compiled program whose rate or block size differs from the engine's (times 2^oversampling) is refused with a
//   message; the atom runs without compiled code and the engine goes on.
// - Instances are made on the model thread while processors are built, and live in their processors.
//
// Notes
// - The entry file is outside input and read through CompilerCacheEntryReader (regular file, size cap, checked
//   lengths).
// - The prototype is held counted, so it outlives the compile result that delivered it.

#include "app/fulgor/ComponentInterface.h"
#include "app/fulgor/JitTask.h"
#include "base/core/SmartPtr.h"
#include "engine/core/core/ProcessorCreator.h"
#include "schema/vantel_common_atoms/FulgorAtomBase.h"

#include <atomic>
#include <string>

namespace solvane::core {
class EventDrivenThread;
}

namespace vnl::common_atoms {

using base::core::int32;

class FulgorAtom : public FulgorAtomBase {
public:
    FulgorAtom() = default;

    /// The FulgorAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the flag when it differs; a true flag compiles the entry (and applies it when it is ready).
    void setReadyForEngine(bool value) override;

    /// Reads the entry and asks the compiler pool for it: applied at once when compiled, else applied on the model
    /// thread when the pool finishes. Model thread.
    void compileAndApply();
    /// Installs a compiled prototype when it fits the engine and sends new processors to the node; a refusal is
    /// logged. Model thread.
    void applyPrototype(fulgor::ComponentInterface* prototype);
    /// The instance for `voice` from the installed prototype (voice 0 a new one, later voices sharing its mono
    /// state), or null without one. Model thread, while processors are built.
    base::core::SmartPtr<fulgor::ComponentInterface> makeInstance(engine::ProcessorVoice voice);
    /// The installed prototype, or null.
    fulgor::ComponentInterface* prototype() const noexcept { return mPrototype.get(); }

    /// Why `descriptor` cannot run at `sampleRate` and `blockSize` with oversampling order `order`; empty when it can.
    static std::string rejectionReason(const fulgor::ComponentInterface::Descriptor& descriptor, double sampleRate,
                                       int32 blockSize, int32 order);
    /// The thread queued compilations finish on (the "Object Manager" thread); set during start-up.
    static void setModelThread(solvane::core::EventDrivenThread* thread);
    /// Fulgor atoms whose compilation is queued and not yet applied.
    static int32 compilingCount() noexcept { return sCompilingCount.load(); }
    /// Byte of the compile count in the document's engine-status record.
    static constexpr int32 kCompilingCountOffset = 48;
    /// Writes `count` into the engine-status record of the document `object` belongs to, when its shared-memory
    /// helper has a record; nothing otherwise. Model thread.
    static void publishCompilingCount(solvane::core::ModelObject& object, int32 count);

private:
    class CompletionRunnable;

    /// Applies a finished task (model thread).
    void applyTask(fulgor::JitTask& task);
    /// Applies a queued task that finished and takes it off the compile count (model thread).
    void completeTask(fulgor::JitTask& task);
    /// Adds `delta` to the compile count and tells the application.
    void notifyCompiling(int32 delta);

    base::core::SmartPtr<fulgor::ComponentInterface> mPrototype;
    base::core::SmartPtr<fulgor::ComponentInterface> mFirstInstance;

    static std::atomic<int32> sCompilingCount;
};

} // namespace vnl::common_atoms
