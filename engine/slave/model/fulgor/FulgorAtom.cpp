/*
 * Turns an atom's compiler cache entry into a component prototype and makes per-voice instances
 * from it. Becoming ready starts the work: the entry is read and given to the compile pool, which
 * answers with a prototype, a task or neither. A pending task comes back through the document's
 * manager or, without one, the registered model thread. Either way the result ends in the same
 * check and replacement of the prototype, after which an existing node is sent the configuration.
 * A count shared by the atoms tracks pending compilations and is published to the engine's shared
 * memory.
 */
#include "engine/slave/model/fulgor/FulgorAtom.h"

#include "app/fulgor/JitPool.h"
#include "app/fulgor/cache/CompilerCacheEntryReader.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "engine/core/core/Engine.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/fulgor/FulgorAtomProcessor.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/ObjectManager.h"
#include "solvane/lib/core/Runnable.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace vnl::common_atoms {

using base::core::SmartPtr;
using base::core::String;
using fulgor::ComponentInterface;
using fulgor::JitTask;

// Atomic because the completion callback can lower it on a worker while another thread raises it.
std::atomic<int32> FulgorAtom::sCompilingCount{0};

namespace {

// Not owned here; a completion with no document manager loads it when the task finishes, not when
// it is queued.
std::atomic<solvane::core::EventDrivenThread*> gModelThread{nullptr};

void logError(const std::string& text) {
    base::core::standardErrorStream().writeLine(String(text));
}

} // namespace

/// Applies a queued compilation on the model thread; holds the atom and the task until it has run.
class FulgorAtom::CompletionRunnable : public solvane::core::Runnable {
public:
    CompletionRunnable(SmartPtr<FulgorAtom> atom, SmartPtr<JitTask> task)
        : mAtom(std::move(atom)), mTask(std::move(task)) {}
    void run() override { mAtom->completeTask(*mTask); }

private:
    SmartPtr<FulgorAtom> mAtom;
    SmartPtr<JitTask> mTask;
};

const engine::ProcessorCreatorSingletonBase* FulgorAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<FulgorAtomProcessor>::instance();
}

void FulgorAtom::setReadyForEngine(bool value) {
    if (value == getReadyForEngine())
        return;
    // The base must store the value first, since compileAndApply() tests getReadyForEngine() and
    // would return at once.
    FulgorAtomBase::setReadyForEngine(value);
    if (value)
        compileAndApply();
}

void FulgorAtom::setModelThread(solvane::core::EventDrivenThread* thread) {
    gModelThread.store(thread);
}

void FulgorAtom::compileAndApply() {
    if (!getReadyForEngine())
        return;
    fulgor::JitEntry entry;
    try {
        entry = fulgor::CompilerCacheEntryReader::readFile(getCompilerCacheEntryPath());
    } catch (const base::core::Exception& e) {
        logError(e.getMessage().toStdString());
        return;
    }
    fulgor::FulgorCompileResult result = fulgor::JitPool::getInstance().compile(entry);
    if (result.prototype != nullptr) {
        applyPrototype(result.prototype.get());
        return;
    }
    if (result.task == nullptr) {
        logError("Failed to compile fulgor atom!");
        return;
    }
    // A task that has already ended is applied directly and never enters the compiling count.
    const int32 state = result.task->getState();
    if (state == JitTask::Done || state == JitTask::Failed) {
        applyTask(*result.task);
        return;
    }
    // Must come before whenComplete(), which may run the callback immediately; the matching
    // decrement would otherwise come first and take the count from 0 to -1.
    notifyCompiling(+1);
    // Runs on the worker that files the task (or here, when it already is): hand the work to the model thread.
    // Inside a document it runs as an action of the document's manager: only an action has a batch open for the
    // new processors, which would otherwise never reach the graph.
    SmartPtr<FulgorAtom> self(this);
    SmartPtr<solvane::core::ObjectManager> manager(solvane::core::ObjectManager::forObject(this));
    result.task->whenComplete([self, manager](JitTask& task) {
        SmartPtr<JitTask> finished(&task);
        if (manager != nullptr) {
            manager->postFunction([self, finished](solvane::core::ObjectManager*) { self->completeTask(*finished); });
            return;
        }
        solvane::core::EventDrivenThread* thread = gModelThread.load();
        if (thread == nullptr) {
            logError("Failed to compile fulgor atom: no model thread to apply the compilation on");
            // Balances the +1 made before registration, as completeTask() will not run on this
            // path.
            --sCompilingCount;
            return;
        }
        thread->post(std::make_unique<CompletionRunnable>(self, finished));
    });
}

void FulgorAtom::completeTask(JitTask& task) {
    // Applied before the finish is announced, so an accepted prototype is already in place by
    // then.
    applyTask(task);
    notifyCompiling(-1);
}

void FulgorAtom::applyTask(JitTask& task) {
    if (task.getState() == JitTask::Done)
        applyPrototype(task.getPrototype());
    else
        logError("Failed to compile fulgor atom: " + task.getErrorText());
}

std::string FulgorAtom::rejectionReason(const ComponentInterface::Descriptor& descriptor, double sampleRate,
                                        int32 blockSize, int32 order) {
    // The rate is rounded before scaling: 44099.6 Hz at order 2 gives 44100 × 4 = 176400, and a
    // block of 64 becomes 256. Both must match exactly; an empty string means accepted.
    const double expectedRate = std::round(sampleRate) * double(int64(1) << order);
    const int64 expectedBlock = int64(blockSize) << order;
    if (double(descriptor.mSampleRate) == expectedRate && int64(descriptor.mBlockSize) == expectedBlock)
        return {};
    return "Got invalid fulgor component interface " + std::to_string(descriptor.mSampleRate) + " vs " +
           std::to_string(int64(expectedRate)) + "; " + std::to_string(descriptor.mBlockSize) + " vs " +
           std::to_string(expectedBlock);
}

void FulgorAtom::applyPrototype(ComponentInterface* prototype) {
    if (prototype == nullptr || prototype->getDescriptor() == nullptr)
        return;
    // With no engine running there is nothing to compare against, so the prototype is taken
    // unchecked.
    if (engine::Engine* running = engine::currentEngine(); running != nullptr) {
        const int32 order = getOversampling() == nullptr ? 0 : getOversampling()->getOrdinal();
        const std::string reason = rejectionReason(*prototype->getDescriptor(), running->context().mSampleRate,
                                                   running->getInternalBlockSize(), order);
        if (!reason.empty()) {
            logError(reason);
            return;
        }
    }
    mPrototype = prototype;
    // Dropped with the old prototype, or later voices would share the mono context of an instance
    // made from it.
    mFirstInstance = nullptr;
    if (getNode() != nullptr)
        sendConfigurationToNode();
}

SmartPtr<ComponentInterface> FulgorAtom::makeInstance(engine::ProcessorVoice voice) {
    if (mPrototype == nullptr)
        return nullptr;
    if (voice.mVoiceIndex == 0 || mFirstInstance == nullptr) {
        // Voice 0 starts a new group: voices 1 and 2 then share this instance's mono context until
        // voice 0 is requested again.
        mFirstInstance = mPrototype->instantiate();
        return mFirstInstance;
    }
    return SmartPtr<ComponentInterface>(mFirstInstance->instantiateSharingMonoCtx());
}

void FulgorAtom::publishCompilingCount(solvane::core::ModelObject& object, int32 count) {
    auto* document = dynamic_cast<core::VantelDocument*>(object.getRoot());
    core::EngineSharedMemoryHelper* helper = document != nullptr ? document->getEngineSharedMemoryHelper() : nullptr;
    // The requested size covers the offset plus the counter itself; a null at any stage of the
    // lookup skips the write.
    base::core::uint8* record =
        helper != nullptr ? helper->resolve().fitting(kCompilingCountOffset + sizeof(int32)) : nullptr;
    if (record != nullptr)
        std::memcpy(record + kCompilingCountOffset, &count, sizeof count);
}

void FulgorAtom::notifyCompiling(int32 delta) {
    // fetch_add returns the old value, so delta is added again: 2 with +1 publishes 3.
    publishCompilingCount(*this, sCompilingCount.fetch_add(delta) + delta);
    if (delta > 0)
        startedCompilingOnEngine();
    else
        finishedCompilingOnEngine(true, String());
}

} // namespace vnl::common_atoms
