#pragma once

// The node of a MIDI component's "source_to_pull" note source belongs to the component's node: adopted when the
// component's node is made, deleted with it.

#include "engine/slave/model/EngineObjectNode.h"

namespace vnl::core {

/// Owns the node of the note source a component's output is pulled through.
class PulledSource {
public:
    PulledSource() = default;
    ~PulledSource() { delete mNode; }
    PulledSource(const PulledSource&) = delete;
    PulledSource& operator=(const PulledSource&) = delete;

    /// Takes `node` (owned; may be null) below `owner`.
    void adopt(EngineObjectNode* node, EngineObjectNode* owner) {
        if (node != nullptr)
            node->setParent(owner);
        mNode = node;
    }
    /// Lets go of `child` when it is the source's node; true then.
    bool forget(EngineObjectNode* child) noexcept {
        if (child == nullptr || child != mNode)
            return false;
        mNode = nullptr;
        return true;
    }
    EngineObjectNode* node() const noexcept { return mNode; }

private:
    EngineObjectNode* mNode = nullptr;
};

} // namespace vnl::core
