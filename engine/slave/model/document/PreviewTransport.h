#pragma once

// Aims: the engine class of "preview_transport" and its node. A file preview either follows the document's
// transport or runs its own one in its own timing: then the node runs that transport's three block steps on a
// context of its own, derived from the document's block, before the preview's tracks run.
//
// Notes:
// - The node has no process callback; the file preview player's node prepares it once per block (audio thread).
// - The own transport is marked as a preview transport, so "is_playing" starts and stops it directly instead of
//   through the device.

#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_core/PreviewTransportBase.h"

#include <array>

namespace vnl::core {

class PreviewTransport;
class TransportNode;

/// The node of a PreviewTransport.
class alignas(64) PreviewTransportNode : public ComponentNode {
public:
    /// Oversampling orders derived from the own context each block.
    static constexpr int32 kDerivedContexts = 4;

    explicit PreviewTransportNode(PreviewTransport* transport) noexcept;
    /// Deletes the transport's node.
    ~PreviewTransportNode() override;

    /// The transport's node (created when missing) marked as a preview transport; the flag copied.
    void initialize() override;
    /// Key 0 (one bool): use the document's transport. Every other key is ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Takes the transport's node out when it is `child`.
    bool forgetChild(EngineObjectNode* child) override;

    /// Runs the own transport's block steps on the own context from `documentContext` (audio thread); nothing
    /// while the document's transport is used or without a transport node.
    void prepareBlock(engine::ProcessContext& documentContext) noexcept;
    /// The context the preview's tracks run with: `documentContext` itself while it is used, else the own one.
    engine::ProcessContext& contextFor(engine::ProcessContext& documentContext) noexcept {
        return mUsesDocumentTransport ? documentContext : mOwnContext;
    }

    bool usesDocumentTransport() const noexcept { return mUsesDocumentTransport; }
    TransportNode* transportNode() const noexcept { return mTransportNode; }
    const engine::ProcessContext& ownContext() const noexcept { return mOwnContext; }

private:
    bool mUsesDocumentTransport = false;
    engine::ProcessContext mOwnContext;
    std::array<engine::ProcessContext, kDerivedContexts> mDerivedContexts;
    TransportNode* mTransportNode = nullptr;
};

/// The engine class of "preview_transport".
class PreviewTransport : public PreviewTransportBase {
public:
    PreviewTransport() = default;

    EngineObjectNode* createNode() override;
    /// Stores the flag and queues it for the node (key 0).
    void setUseDocumentTransport(bool value) override;
    /// Marks the transport as a preview transport.
    void onRead(const solvane::core::ReadOptions& options) override;
};

} // namespace vnl::core
