#pragma once

// The typed part of parameter nodes: the value of type T (bool, int32 or float) and how the sources set it.
//
// Notes
// - current: the last value set by the model, user input or the input port. effective: the value output while
//   no automation or user-input events drive the block. automationBase: the value automation playback reports
//   (equals current while no automation runs). cachedPublished: the last automation value posted (message 0).
// - Integer and indexed nodes keep the index as T; the indexed node maps it to item ids only on its output.

#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/parameter/ParameterEvents.h"
#include "engine/slave/model/parameter/ValueAtomNode.h"

namespace vnl::core {

/// The value of a parameter node and its sources (see the top of this header).
template <typename T> class TypedValueAtomNode : public ValueAtomNode {
public:
    using Event = typename AutomationEventOf<T>::Type;

    /// Sets the value from `origin` (Origin) at `time`: records it when recording applies, and lets it take effect
    /// unless automation owns the parameter.
    void setValue(T value, int32 origin, int32 time);
    /// Queues `value` as user input from `source` at `time`; nothing when no entry could be had.
    void queueUserInput(T value, EngineObjectNode* source, int32 time);
    /// Appends one event to `buffer`, replacing the last one of the same time and dropping a repeat of the last
    /// value; a full buffer drops the event and counts it.
    void queueUserInputEvent(engine::EventBufferBase& buffer, T value, int32 time);

    void applyUserInput() override;
    double normalizedValue() const override;
    void resetCachedValue() override { mCachedPublished = mResetValue; }
    void publishPendingValue() override;
    void runLaneBlock(const engine::ProcessContext& context) override;

    /// The value in [0, 1].
    virtual double normalize(T value) const = 0;

    T current() const noexcept { return mCurrent; }
    T effective() const noexcept { return mEffective; }
    T automationBase() const noexcept { return mAutomationBase; }
    T cachedPublished() const noexcept { return mCachedPublished; }
    T lastOutput() const noexcept { return mLastOutput; }

protected:
    /// A node of `atom` whose cached automation value resets to `resetValue`.
    TypedValueAtomNode(ValueAtom* atom, T initial, T resetValue, T cachedStart)
        : ValueAtomNode(atom), mCurrent(initial), mEffective(initial), mAutomationBase(initial),
          mCachedPublished(cachedStart), mLastOutput(initial), mResetValue(resetValue) {}

    /// A lane chain is attached, the transport plays and the absolute lane drives the value.
    bool lanePlaying() const noexcept;
    /// The same with any lane.
    bool automationOwns() const noexcept;
    /// Writes `value` to the display slot (float for decimal nodes, int32 otherwise).
    virtual void writeDisplay(T value) noexcept;
    /// Takes this block's lane values into automationBase and effective (typed).
    virtual void takeLaneValues(const AutomationLaneChain& chain) = 0;
    /// Lets `current` take effect: effective follows it (and the display when the node is not active).
    void applyCurrent() noexcept;

    T mCurrent;
    T mEffective;
    T mAutomationBase;
    T mCachedPublished;
    T mLastOutput;
    T mResetValue;
};

extern template class TypedValueAtomNode<bool>;
extern template class TypedValueAtomNode<int32>;
extern template class TypedValueAtomNode<float>;

} // namespace vnl::core
