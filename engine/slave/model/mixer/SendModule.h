#pragma once

// The engine class of a send: its tap (pre- or post-fader), activity and output alignment delay become argument
// keys of the send's node. The channel sent to and the return point are stored only.

#include "schema/vantel_core/SendModuleBase.h"

namespace vnl::core {

class EngineObjectNode;

/// The engine class of "send_module".
class SendModule : public SendModuleBase {
public:
    /// Argument keys of the send's node.
    enum Key : int32 { kPreFaderKey = 0, kAlignmentDelayKey = 1, kActiveKey = 2 };
    /// The node's member slots: the amount atom's node and the output's.
    static constexpr int32 kAmountSlot = 0;
    static constexpr int32 kOutputSlot = 1;

    SendModule() = default;

    EngineObjectNode* createNode() override;
    void setPreFaderResult(bool value) override;
    void setIsActive(bool value) override;
    void setOutputAlignmentCompensationDelay(int32 value) override;
    /// A new amount atom's node takes the old one's place in the send's node.
    void setSendAmount(SendValueAtom* value) override;
    /// A new output's node takes the old one's place in the send's node.
    void setSendOutput(SendAudioSource* value) override;
};

} // namespace vnl::core
