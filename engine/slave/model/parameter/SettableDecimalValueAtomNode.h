#pragma once

// The node of a settable decimal parameter: a decimal parameter whose float event input (from the device graph)
// also sets the value; the application hears of it through message 1 without a source.

#include "engine/core/port/Inport.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"

namespace vnl::core {

class SettableDecimalValueAtom;

/// The node of a SettableDecimalValueAtom.
class SettableDecimalValueAtomNode final : public DecimalValueAtomNode {
public:
    explicit SettableDecimalValueAtomNode(SettableDecimalValueAtom* atom);
    /// Input 0: float events; null disconnects. Wakes the node.
    bool connectInput(uint32 index, engine::Outport* source) override;

protected:
    bool keepsAwake() const noexcept override { return mInput.isConnected(); }
    void readInput() noexcept override;

private:
    engine::EventInport mInput;
};

} // namespace vnl::core
