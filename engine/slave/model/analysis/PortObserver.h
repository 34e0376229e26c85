#pragma once

// The engine class of "port_observer", the base of the three port observers. An observer that arrives in a
// synchronisation message comes without its helper (a transient member) and gets it in a separate change, after
// its node was made: the helper's node is then made here and handed to the observer's node (key 1).

#include "schema/vantel_core/PortObserverBase.h"

namespace vnl::core {

/// The engine class of "port_observer".
class PortObserver : public PortObserverBase {
public:
    PortObserver() = default;

    /// Stores the helper; with a node, hands the helper's node (made when missing) to it.
    void setEngineSharedMemoryHelper(EngineSharedMemoryHelper* value) override;
    /// Borrows the observed object's node the new node took.
    void nodeCreated(EngineObjectNode* node) override;

protected:
    ~PortObserver() override;
    /// Queues the observed node's removal from the observer's node (key 2).
    void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) override;
    void nodeLenderGone(EngineObject& lender) override;

private:
    /// The object whose node the observer's node reads (borrowed; it tells the observer before it goes).
    EngineObject* mObservedLender = nullptr;
};

} // namespace vnl::core
