#pragma once

// Aims: the engine class of "destination_io_bus": the side of a routing connection that consumes a signal and
// lists the sources routed into it. Every change of the list reaches the bus's node as a keyed record, so the node
// mirrors the model list in the same order.
//
// Notes
// - Keys: 0 {int32 index, pointer node} inserted, 1 {int32 index} removed, 2 {} cleared, 4 {pointer node} that
//   source's node leaves (3 is the hardware output's). Without a node (or without an open batch) the record is
//   dropped: the node reads the list when it is built.
// - A source without a node of its own (a kind the engine does not process) is mirrored as a null entry; the
//   nodes skip null entries.
// - The bus borrows the node of every source it lists (EngineObject::lendNode). A source that goes while still
//   listed (its track deleted before the application unroutes it) stays in the list as a null entry, in the model
//   and, through key 4 queued ahead of the node's deletion in the same batch, in the node: the node never reads a
//   freed source, and the application's later removal of that entry by its index removes the right one.

#include "schema/vantel_core/DestinationIoBusBase.h"

#include <vector>

namespace vnl::core {

/// The engine class of "destination_io_bus" (abstract; see the top of this header).
class DestinationIoBus : public DestinationIoBusBase {
public:
    /// Keys of the records the bus posts to its node.
    enum Key : int32 { kSourceInsertedKey = 0, kSourceRemovedKey = 1, kSourcesClearedKey = 2, kSourceLeavingKey = 4 };

    DestinationIoBus() = default;
    /// Ends the loans of the sources still listed.
    ~DestinationIoBus() override;

    void insertSource(SourceIoBus* item, int32 index) override;
    void removeSource(SourceIoBus* item, int32 index) override;
    void clearSources() override;
    /// Borrows the sources the list held before the node (a list read with the document).
    void nodeCreated(EngineObjectNode* node) override;

protected:
    /// Key 4 for the leaving source's node.
    void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) override;
    /// The source's entries become null entries.
    void nodeLenderGone(EngineObject& lender) override;

private:
    /// Borrows `source`'s node unless already borrowed (null: nothing).
    void borrow(SourceIoBus* source);
    /// Ends the loan of `source` once the list no longer holds it.
    void endLoanUnlisted(SourceIoBus* source);

    /// The sources whose nodes this bus borrows, each once.
    std::vector<SourceIoBus*> mLenders;
};

} // namespace vnl::core
