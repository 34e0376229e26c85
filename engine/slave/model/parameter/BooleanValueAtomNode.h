#pragma once

// The node of a boolean parameter: an event stream of boolean parameter events (code 25), written only when the
// value changes, so readers keep the value the last event carried.

#include "engine/slave/model/parameter/EventValueAtomNode.h"

namespace vnl::core {

class BooleanValueAtom;

/// The node of a BooleanValueAtom.
class alignas(64) BooleanValueAtomNode : public EventValueAtomNode<bool> {
public:
    /// A node holding `atom`'s value, written once as the first output event (model thread).
    explicit BooleanValueAtomNode(BooleanValueAtom* atom);

    /// Key 2 {bool, preset flag}; then the common keys.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    AutomationLaneChain* createLaneChain() override;
    void setFromNormalized(double x, EngineObjectNode* source, int32 time) override;
    /// Queues (current as 1 or 0) + steps > 0.
    void step(int32 steps, double low, double high, EngineObjectNode* source, int32 time) override;
    double normalize(bool value) const override { return value ? 1.0 : 0.0; }
    /// A hardware action: 0 toggles, 1 switches on, 2 off; other kinds nothing.
    void performAction(int32 kind, int32 time, EngineObjectNode* source);

    /// The plain routine: the value or the block's events, written on change; idle once nothing changes.
    void process(engine::ProcessContext& context) noexcept;
    /// The routine with monophonic mappings: the switching rule applied to the sum, from the value.
    void processModulated(engine::ProcessContext& context) noexcept;
    /// The modulated routine, then the voice processors.
    void processPolyphonic(engine::ProcessContext& context) noexcept;
    /// The switching threshold of modulation: 1e-4 with the fine threshold, else 0.5.
    float modulationThreshold() const noexcept { return mFineThreshold ? 1e-4F : 0.5F; }

protected:
    engine::ProcessCallback routine() override;
    bool outputMustChange() const override;
    ValueAtomUserInputBuffer::List userInputList() const override { return ValueAtomUserInputBuffer::kBoolList; }
    void takeLaneValues(const AutomationLaneChain& chain) override;

private:
    /// Writes {time, value} unless it repeats the last output while nothing forces it.
    void write(engine::EventTime time, bool value) noexcept;
    /// The first steps of every routine: the output cut to its last event, the input port read.
    void beginOutputBlock() noexcept;

    bool mFineThreshold;
    bool mForceOutput = true;
};

} // namespace vnl::core
