#pragma once

// Static factories of processors.
//
// Every processor class P has one ProcessorCreatorSingleton<P>, created on first use under the thread-safe
// initialisation of a function-local static and kept until the program ends. Atom classes return it to say which
// processor they run; nodes build processors through it, either in memory of their own (constructAt) or in a new
// allocation (create). The creator is stateless, so its operations need no lock.
//
// P is constructed from (record, voice) when it has such a constructor, else from the record alone; the record
// stays the caller's.

#include "base/core/Types.h"
#include "engine/core/port/PortLayout.h"

#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace engine {

class Processor;
class ProcessorCreatorSingletonBase;

/// What a node hands to a creator to build a processor.
struct ProcessorConstructionRecord {
    /// A record with no ports, no creator and shift 0.
    ProcessorConstructionRecord() = default;
    /// A record for `creator` (borrowed) at `oversamplingShift`, taking over both layouts.
    ProcessorConstructionRecord(base::core::int32 oversamplingShift, const ProcessorCreatorSingletonBase* creator,
                                PortLayout&& inputs, PortLayout&& outputs) noexcept
        : mLayouts{oversamplingShift, std::move(inputs), std::move(outputs)}, mCreator(creator) {}
    /// A deep copy of the layouts; the pointers are copied.
    ProcessorConstructionRecord(const ProcessorConstructionRecord&) = default;
    /// A deep copy of the layouts; the pointers are copied.
    ProcessorConstructionRecord& operator=(const ProcessorConstructionRecord&) = default;
    /// Takes over both layouts (leaving the other's empty) and copies the rest.
    ProcessorConstructionRecord(ProcessorConstructionRecord&&) noexcept = default;
    /// Takes over both layouts (leaving the other's empty) and copies the rest.
    ProcessorConstructionRecord& operator=(ProcessorConstructionRecord&&) noexcept = default;
    /// Frees both layouts' code arrays.
    ~ProcessorConstructionRecord() = default;

    /// The oversampling shift and the input and output port codes; owned.
    ProcessorPortLayouts mLayouts;
    /// The creator that builds the processor; borrowed.
    const ProcessorCreatorSingletonBase* mCreator = nullptr;
    /// The atom the processor works for, or null; borrowed.
    void* mAtom = nullptr;
};

/// Which processor of an atom's voices is being built.
struct ProcessorVoice {
    /// Number of voices the atom runs.
    base::core::int32 mVoiceCount = 1;
    /// This processor's voice, 0 to mVoiceCount - 1.
    base::core::int32 mVoiceIndex = 0;
};

/// The factory interface of one processor class.
class ProcessorCreatorSingletonBase {
public:
    /// Processors are graph objects: 64-byte aligned.
    static constexpr std::size_t kProcessorAlignment = 64;

    /// Owns nothing.
    virtual ~ProcessorCreatorSingletonBase();
    ProcessorCreatorSingletonBase(const ProcessorCreatorSingletonBase&) = delete;
    ProcessorCreatorSingletonBase& operator=(const ProcessorCreatorSingletonBase&) = delete;

    /// Builds the processor in `memory` (of the processor's size and alignment); null, building nothing, when
    /// `memory` is null.
    virtual Processor* constructAt(void* memory, const ProcessorConstructionRecord& record,
                                   ProcessorVoice voice) const = 0;
    /// Builds the processor in a new 64-byte aligned allocation, released by deleting the processor; throws
    /// std::bad_alloc when memory is exhausted and frees the memory when construction throws.
    virtual Processor* create(const ProcessorConstructionRecord& record, ProcessorVoice voice) const = 0;
    /// The processor class's name as run-time type information gives it; lives as long as the process.
    virtual const char* typeName() const = 0;

protected:
    /// Only the creators of processor classes derive from the base.
    ProcessorCreatorSingletonBase() = default;
};

/// The one creator of processor class P.
template <typename P> class ProcessorCreatorSingleton final : public ProcessorCreatorSingletonBase {
public:
    /// The process-wide creator of P, made on first use; concurrent first callers get the same one.
    static ProcessorCreatorSingleton& instance() {
        static ProcessorCreatorSingleton creator;
        return creator;
    }

    /// Builds P in `memory`, or returns null for null memory.
    Processor* constructAt(void* memory, const ProcessorConstructionRecord& record,
                           ProcessorVoice voice) const override {
        if (memory == nullptr) {
            return nullptr;
        }
        return constructIn(memory, record, voice);
    }

    /// Builds P in its own allocation; P's own (64-byte aligned) operator new provides the memory, so deleting
    /// the processor frees it, and a throwing constructor releases it.
    Processor* create(const ProcessorConstructionRecord& record, [[maybe_unused]] ProcessorVoice voice) const override {
        static_assert(alignof(P) >= kProcessorAlignment, "processors are 64-byte aligned");
        if constexpr (std::is_constructible_v<P, const ProcessorConstructionRecord&, ProcessorVoice>) {
            return new P(record, voice);
        } else {
            return new P(record);
        }
    }

    /// The run-time type name of P.
    const char* typeName() const override { return typeid(P).name(); }

private:
    ProcessorCreatorSingleton() = default;

    /// Placement construction from (record, voice) or from the record alone.
    static Processor* constructIn(void* memory, const ProcessorConstructionRecord& record,
                                  [[maybe_unused]] ProcessorVoice voice) {
        if constexpr (std::is_constructible_v<P, const ProcessorConstructionRecord&, ProcessorVoice>) {
            return ::new (memory) P(record, voice);
        } else {
            return ::new (memory) P(record);
        }
    }
};

} // namespace engine
