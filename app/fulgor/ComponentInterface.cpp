#include "app/fulgor/ComponentInterface.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace fulgor {

namespace {

std::atomic<uint64> gUnexpectedResults{0};

/// Zeroed memory of `size` bytes (padded to a multiple of `alignment`), aligned to `alignment`; null for size 0.
void* allocateZeroed(uint64 size, std::size_t alignment) {
    if (size == 0)
        return nullptr;
    if (size > uint64(SIZE_MAX) - alignment)
        throw std::bad_alloc();
    std::size_t padded = (std::size_t(size) + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, padded);
    if (memory == nullptr)
        throw std::bad_alloc();
    std::memset(memory, 0, padded);
    return memory;
}

} // namespace

ComponentInterface::MonoCtx::MonoCtx(Descriptor* descriptor)
    : mMemory(allocateZeroed(descriptor->mMonoStateSize, 16)), mDescriptor(descriptor) {}

ComponentInterface::MonoCtx::~MonoCtx() {
    if (mDescriptor->mMonoDestructor != nullptr && mMemory != nullptr)
        mDescriptor->mMonoDestructor(mMemory);
    std::free(mMemory);
}

ComponentInterface::ComponentInterface(Descriptor* descriptor, MonoCtx* monoCtx)
    : mMonoCtx(monoCtx), mDescriptor(descriptor) {
    // A state size of 0 still gets a block, so that an instance is never mistaken for a prototype.
    mState = allocateZeroed(descriptor->mStateSize == 0 ? 1 : descriptor->mStateSize, 32);
}

ComponentInterface::~ComponentInterface() {
    if (mConstructed && mDescriptor->mDestructor != nullptr && !isSilenced()) {
        try {
            mDescriptor->mDestructor(mState);
        } catch (const FulgorAssertionFailedException& failure) {
            reportAssertion("destructor", failure);
        }
    }
    std::free(mState);
}

ComponentInterface* ComponentInterface::instantiate() {
    if (mDescriptor->mMonoStateSize == 0)
        return instantiateSharingMonoCtx();
    // Both blocks exist before any entry runs, so a short memory constructs nothing.
    std::unique_ptr<ComponentInterface> instance(new ComponentInterface(mDescriptor.get(), nullptr));
    instance->mMonoCtx = new MonoCtx(mDescriptor.get());
    if (mDescriptor->mMonoConstructor != nullptr) {
        try {
            mDescriptor->mMonoConstructor(instance->mMonoCtx->getMemory());
        } catch (const FulgorAssertionFailedException& failure) {
            instance->reportAssertion("monoConstructor", failure);
        }
    }
    instance->construct();
    return instance.release();
}

ComponentInterface* ComponentInterface::instantiateSharingMonoCtx() {
    std::unique_ptr<ComponentInterface> instance(new ComponentInterface(mDescriptor.get(), mMonoCtx.get()));
    instance->construct();
    return instance.release();
}

void ComponentInterface::construct() {
    mConstructed = true;
    if (mDescriptor->mConstructor == nullptr || isSilenced())
        return;
    try {
        mDescriptor->mConstructor(mState, mMonoCtx != nullptr ? mMonoCtx->getMemory() : nullptr);
    } catch (const FulgorAssertionFailedException& failure) {
        reportAssertion("constructor", failure);
    }
}

void ComponentInterface::startProcessing() {
    if (mState == nullptr || mDescriptor->mStartProcessing == nullptr || isSilenced())
        return;
    try {
        mDescriptor->mStartProcessing(mState);
    } catch (const FulgorAssertionFailedException& failure) {
        reportAssertion("startProcessing", failure);
    }
}

void ComponentInterface::stopProcessing() {
    if (mState == nullptr || mDescriptor->mStopProcessing == nullptr || isSilenced())
        return;
    try {
        mDescriptor->mStopProcessing(mState);
    } catch (const FulgorAssertionFailedException& failure) {
        reportAssertion("stopProcessing", failure);
    }
}

void ComponentInterface::initValueOutports(EventOutputDescriptor* eventOutputs) {
    if (mState == nullptr || mDescriptor->mInitValueOutports == nullptr || isSilenced())
        return;
    try {
        mDescriptor->mInitValueOutports(mState, eventOutputs);
    } catch (const FulgorAssertionFailedException& failure) {
        reportAssertion("initValueOutports", failure);
    }
}

int32 ComponentInterface::process(const ProcessArguments& arguments) {
    if (mState == nullptr || mDescriptor->mProcess == nullptr || isSilenced())
        return 2;
    int32 result = 2;
    try {
        result = mDescriptor->mProcess(mState, arguments.audioInputs, arguments.inputConstantMask,
                                       arguments.audioOutputs, arguments.outputConstantMask, arguments.eventInputs,
                                       arguments.eventOutputs);
    } catch (const FulgorAssertionFailedException& failure) {
        reportAssertion("process", failure);
        return 2;
    }
    if (result < 0 || result > 2) {
        gUnexpectedResults.fetch_add(1, std::memory_order_relaxed);
        return 2;
    }
    return result;
}

uint64 ComponentInterface::getUnexpectedResultCount() {
    return gUnexpectedResults.load(std::memory_order_relaxed);
}

void ComponentInterface::reportAssertion(const char* entry, const std::exception& failure) {
    mSilenced.store(true, std::memory_order_relaxed);
    std::string line = std::string("FulgorAtom - ") + entry + "(): " + failure.what();
    base::core::OutputStream& stream = base::core::standardErrorStream();
    stream.writeLine(line.c_str());
    stream.flush();
}

} // namespace fulgor
