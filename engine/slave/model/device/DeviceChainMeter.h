#pragma once

// The meter shared by devices and chains: a VU meter of the audio and a note LED of the notes that pass a point of
// the chain. The owner (the chain) connects both inputs; the meter node only runs them.
//
// Notes
// - The meter node owns the nodes of its two atoms and deletes them with itself, unless the node manager took one
//   back first (forgetChild): a node has exactly one owner.

#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_core/DeviceChainMeterBase.h"

namespace vnl::core {

class NoteLedAtomNode;
class VuMeterNode;

/// The node of a DeviceChainMeter.
class DeviceChainMeterNode : public ComponentNode {
public:
    explicit DeviceChainMeterNode(DeviceChainMeter* meter) noexcept;
    /// Deletes the VU and LED nodes it still holds.
    ~DeviceChainMeterNode() override;

    /// No outports.
    engine::Outport* getOutport(uint32) override { return nullptr; }
    /// No inputs of its own: connectMeters feeds the two atoms.
    bool connectInput(uint32, engine::Outport*) override { return false; }
    /// Takes the nodes of both atoms (made when missing) and becomes their parent.
    void initialize() override;
    /// Sets the activated flag of the meter and of both atom nodes.
    void activate() override;
    /// Clears them; the LED's record and held keys go with its own deactivation.
    void deactivate() override;
    /// process while either atom node has a callback.
    engine::ProcessCallback getProcessCallback() override;
    void attachSettingsNode() override;
    bool forgetChild(EngineObjectNode* child) override;

    /// The VU meter reads `audio`, the LED reads `notes`; both callbacks are updated.
    void connectMeters(engine::Outport* audio, engine::Outport* notes);
    /// Runs the VU meter, then the LED.
    void process(engine::ProcessContext& context);

    VuMeterNode* vuNode() const noexcept { return mVuNode; }
    NoteLedAtomNode* ledNode() const noexcept { return mLedNode; }

private:
    VuMeterNode* mVuNode = nullptr;
    NoteLedAtomNode* mLedNode = nullptr;
};

/// The engine class of "device_chain_meter".
class DeviceChainMeter : public DeviceChainMeterBase {
public:
    DeviceChainMeter() = default;

    /// A DeviceChainMeterNode.
    EngineObjectNode* createNode() override;

protected:
    ~DeviceChainMeter() override = default;
};

} // namespace vnl::core
