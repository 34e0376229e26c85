#pragma once

// Aims: the transfer-function atoms (the gain computers) own the node of their "engine_analysis_helper", through
// which the dynamics gain computer publishes the range of the levels it saw. The atom's node holds the helper's
// node and offers its enabled flag and record to the processors inside it.
//
// Notes
// - The helper's node is this node's child: it forwards the helper's enabled flag here under key 0, and this node
//   hands it on to the processors as every atom node does with its records.
// - Without a helper (the relationship is not nullable, but a peer may leave it out) the range is never enabled.

#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/dynamics/DynamicsProcessors.h"
#include "schema/vantel_common_atoms/TransferFunctionAtomBase.h"

namespace vnl::core {
class EngineSharedMemoryHelperNode;
}

namespace vnl::common_atoms {

/// "transfer_function_atom" (abstract): its node is a TransferFunctionAtomAtomNode.
class TransferFunctionAtom : public TransferFunctionAtomBase {
public:
    vnl::core::EngineObjectNode* createNode() override;
};

/// The atom node of a transfer-function atom; owns the helper's node.
class TransferFunctionAtomAtomNode final : public vnl::core::AbstractAtomNode, public LevelRangeSource {
public:
    /// Takes the helper's node (created when missing) as its child. Model thread.
    explicit TransferFunctionAtomAtomNode(TransferFunctionAtom* atom);
    /// Deletes the helper's node.
    ~TransferFunctionAtomAtomNode() override;

    bool forgetChild(vnl::core::EngineObjectNode* child) override;
    /// The helper's enabled flag and its two-float record, or neither without a helper.
    LevelRangeTarget levelRangeTarget() const noexcept override;

    /// The helper's node, or null.
    vnl::core::EngineSharedMemoryHelperNode* helperNode() const noexcept { return mHelper; }

private:
    vnl::core::EngineSharedMemoryHelperNode* mHelper;
};

} // namespace vnl::common_atoms
