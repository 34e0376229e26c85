#pragma once

// The shared part of the nodes whose output is an event stream written only on change (integer, indexed and
// boolean parameters): the output and input ports, and the rules every routine of theirs follows.

#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/parameter/TypedValueAtomNode.h"

namespace vnl::core {

/// A parameter node of value type T whose output is the event stream of parameter events of one code.
template <typename T> class EventValueAtomNode : public TypedValueAtomNode<T> {
public:
    /// Output capacity in events.
    static constexpr base::core::uint32 kOutputCapacity = 64;

    /// Output 0: the parameter events.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0: events that set the value; null disconnects.
    bool connectInput(uint32 index, engine::Outport* source) override;
    bool isStepped() const override { return true; }
    /// The output's events.
    const engine::EventBufferBase& output() const noexcept { return *mOutput.buffer(); }

protected:
    EventValueAtomNode(ValueAtom* atom, T initial, T resetValue, T cachedStart, int32 outputCode)
        : TypedValueAtomNode<T>(atom, initial, resetValue, cachedStart), mOutput(outputCode, kOutputCapacity) {}

    /// The events that drive this block, or null (manual override ignores them).
    const engine::EventBufferBase* drivingEvents() const noexcept;
    /// Goes idle once nothing can change the output: no lanes, no input, no pending user input, and the output
    /// holds at most the carried-over event.
    void goIdleWhenSettled() noexcept;

    engine::DiscreteParameterOutport mOutput;
    engine::EventInport mInput;
};

extern template class EventValueAtomNode<bool>;
extern template class EventValueAtomNode<int32>;

} // namespace vnl::core
