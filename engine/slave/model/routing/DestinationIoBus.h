#pragma once

// Aims: the engine class of "destination_io_bus": the side of a routing connection that consumes a signal and
// lists the sources routed into it. Every change of the list reaches the bus's node as a keyed record, so the node
// mirrors the model list in the same order.
//
// Notes
// - Keys: 0 {int32 index, pointer node} inserted, 1 {int32 index} removed, 2 {} cleared. Without a node (or
//   without an open batch) the record is dropped: the node reads the list when it is built.
// - A source without a node of its own (a kind the engine does not process) is mirrored as a null entry; the
//   nodes skip null entries.

#include "schema/vantel_core/DestinationIoBusBase.h"

namespace vnl::core {

/// The engine class of "destination_io_bus" (abstract; see the top of this header).
class DestinationIoBus : public DestinationIoBusBase {
public:
    /// Keys of the records the bus posts to its node.
    enum Key : int32 { kSourceInsertedKey = 0, kSourceRemovedKey = 1, kSourcesClearedKey = 2 };

    DestinationIoBus() = default;

    void insertSource(SourceIoBus* item, int32 index) override;
    void removeSource(SourceIoBus* item, int32 index) override;
    void clearSources() override;
};

} // namespace vnl::core
