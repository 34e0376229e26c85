#pragma once

// Aims: the engine class of "document_state" and its node, which keeps the node of the document's shared onset
// timelines alive for as long as the document state exists, so the clips that look a timeline up by its id find
// its node.
//
// Notes:
// - The node has no process callback: it only owns. A node handed back for its own object's deletion is taken out
//   through forgetChild, so it is never deleted twice.

#include "engine/slave/model/EngineObjectNode.h"
#include "schema/vantel_core/DocumentStateBase.h"

namespace vnl::core {

class DocumentState;

/// The node of a DocumentState: owns the node of its shared onset timelines.
class DocumentStateNode : public EngineObjectNode {
public:
    explicit DocumentStateNode(DocumentState* state) noexcept;
    /// Deletes the onset timelines' node.
    ~DocumentStateNode() override;

    /// The node of the state's "shared_onset_timelines", created on demand (model thread, before publication).
    void initialize() override;
    /// Takes the onset timelines' node out when it is `child`.
    bool forgetChild(EngineObjectNode* child) override;

    /// The shared onset timelines' node, or null.
    EngineObjectNode* sharedOnsetTimelinesNode() const noexcept { return mSharedOnsetTimelinesNode; }
    /// Replaces the held node (the old one is deleted).
    void setSharedOnsetTimelinesNode(EngineObjectNode* node);

private:
    EngineObjectNode* mSharedOnsetTimelinesNode = nullptr;
};

/// The engine class of "document_state".
class DocumentState : public DocumentStateBase {
public:
    DocumentState() = default;

    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
