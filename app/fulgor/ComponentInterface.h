#pragma once

// Compiled Fulgor atoms at run time.
//
// Aims
// - A compilation yields one immutable Descriptor (entry addresses, state sizes, rates, port lists) shared by the
//   prototype the compiler pool hands out and by every instance made from it.
// - An instance is the Descriptor plus its own zeroed state block; the voices of one node share one mono context.
// - The audio thread calls `process` directly: no lock, no allocation, one guarded indirect call.
//
// Notes
// - Generated code is called through plain function pointers with the platform's C calling convention.
// - A process result outside 0, 1, 2 cannot be trusted: it is taken as 2 and counted, the engine goes on.
// - A FulgorAssertionFailedException escaping generated code silences the instance and is reported once; the
//   process goes on. Generated code has no host function that raises it, so this only guards host-side entries.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace fulgor {

using base::core::int32;
using base::core::uint64;

/// One event input as the generated code reads it; all zero when the input is not connected.
struct EventInputDescriptor {
    const void* data = nullptr;
    const void* unused[2] = {nullptr, nullptr};
    int32 count = 0;
    int32 capacity = 0;
    int32 eventSize = 0;
    int32 unused2 = 0;
};
static_assert(sizeof(EventInputDescriptor) == 40);

struct EventOutputDescriptor;
/// Doubles the output's capacity, updates the record and returns the new data pointer.
using GrowEventOutput = void* (*)(EventOutputDescriptor* record);

/// One event output as the generated code writes it; `count` is 0 before the call.
struct EventOutputDescriptor {
    void* data = nullptr;
    GrowEventOutput grow = nullptr;
    void* buffer = nullptr;
    int32 count = 0;
    int32 capacity = 0;
    int32 eventSize = 0;
    int32 unused = 0;
};
static_assert(sizeof(EventOutputDescriptor) == 40);

/// The arguments of one process call after the state memory, in the order the entry takes them.
struct ProcessArguments {
    const void* const* audioInputs = nullptr;
    uint64 inputConstantMask = 0;
    void* const* audioOutputs = nullptr;
    uint64* outputConstantMask = nullptr;
    const EventInputDescriptor* eventInputs = nullptr;
    EventOutputDescriptor* eventOutputs = nullptr;
};

/// The generated entry functions.
using ConstructorEntry = void (*)(void* state, void* monoState);
using StateEntry = void (*)(void* state);
using ProcessEntry = int32 (*)(void* state, const void* const* audioInputs, uint64 inputConstantMask,
                               void* const* audioOutputs, uint64* outputConstantMask,
                               const EventInputDescriptor* eventInputs, EventOutputDescriptor* eventOutputs);
using InitValueOutportsEntry = void (*)(void* state, EventOutputDescriptor* eventOutputs);
using SizeofEntry = uint64 (*)();

/// Raised by host code that generated code calls when a Fulgor assertion fails.
class FulgorAssertionFailedException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One running copy of a compiled atom (or, without state memory, the prototype of a compilation).
class ComponentInterface : public base::core::RefCountable {
public:
    /// The shared, immutable result of one compilation; filled by the compiler before it is handed out.
    class Descriptor : public base::core::RefCountable {
    public:
        int32 mSampleRate = 0;
        int32 mBlockSize = 0;
        bool mParallelVoiceProcessing = false;
        ConstructorEntry mConstructor = nullptr;
        StateEntry mDestructor = nullptr;
        StateEntry mStartProcessing = nullptr;
        StateEntry mStopProcessing = nullptr;
        ProcessEntry mProcess = nullptr;
        InitValueOutportsEntry mInitValueOutports = nullptr;
        StateEntry mMonoConstructor = nullptr;
        StateEntry mMonoDestructor = nullptr;
        std::vector<int32> mAudioInputIndices;
        std::vector<int32> mAudioOutputIndices;
        std::vector<int32> mEventInputIndices;
        std::vector<int32> mEventOutputIndices;
        std::vector<int32> mEventInputSizes;
        std::vector<int32> mEventOutputSizes;
        std::vector<int32> mAudioInputChannelCounts;
        std::vector<int32> mAudioOutputChannelCounts;
        std::vector<bool> mAudioInputIsDouble;
        std::vector<bool> mAudioOutputIsDouble;
        uint64 mStateSize = 0;
        uint64 mMonoStateSize = 0;
    };

    /// The state all voices of one node share.
    class MonoCtx : public base::core::RefCountable {
    public:
        /// Zeroed mono state of the Descriptor's size, aligned to 16; std::bad_alloc when memory is short.
        explicit MonoCtx(Descriptor* descriptor);
        ~MonoCtx() override;
        /// The mono state memory.
        void* getMemory() const { return mMemory; }

    private:
        void* mMemory = nullptr;
        base::core::SmartPtr<Descriptor> mDescriptor;
    };

    /// A prototype: no Descriptor and no state memory yet.
    ComponentInterface() = default;
    /// Calls the destructor entry on the state memory (instances only), then frees it.
    ~ComponentInterface() override;

    /// Attaches the Descriptor of a compilation (the compiler does this before it fills it in).
    void setDescriptor(Descriptor* descriptor) { mDescriptor = descriptor; }
    /// The Descriptor, null before compilation started.
    Descriptor* getDescriptor() const { return mDescriptor.get(); }
    /// The mono context, null without mono state.
    MonoCtx* getMonoCtx() const { return mMonoCtx.get(); }
    /// The state memory, null on a prototype.
    void* getState() const { return mState; }

    /// A new instance (count 0) with a new mono context when the atom has mono state, else sharing this one's.
    ComponentInterface* instantiate();
    /// A new instance (count 0) sharing this object's mono context.
    ComponentInterface* instantiateSharingMonoCtx();

    /// Calls the start entry; nothing on a prototype or without the entry.
    void startProcessing();
    /// Calls the stop entry; nothing on a prototype or without the entry.
    void stopProcessing();
    /// Calls the initValueOutports entry when there is one.
    void initValueOutports(EventOutputDescriptor* eventOutputs);
    /// One block: the process entry's result, 2 for a result outside 0 to 2 (counted) and for a silenced instance.
    int32 process(const ProcessArguments& arguments);

    /// Whether a Fulgor assertion failure silenced this instance.
    bool isSilenced() const { return mSilenced.load(std::memory_order_relaxed); }
    /// Process results outside 0 to 2 seen by every instance of the process.
    static uint64 getUnexpectedResultCount();

private:
    ComponentInterface(Descriptor* descriptor, MonoCtx* monoCtx);
    /// Calls the constructor entry; from then on the destructor entry runs at destruction.
    void construct();
    /// Reports a failure of entry `entry` and silences the instance.
    void reportAssertion(const char* entry, const std::exception& failure);

    base::core::SmartPtr<MonoCtx> mMonoCtx;
    base::core::SmartPtr<Descriptor> mDescriptor;
    void* mState = nullptr;
    bool mConstructed = false;
    std::atomic<bool> mSilenced{false};
};

} // namespace fulgor
