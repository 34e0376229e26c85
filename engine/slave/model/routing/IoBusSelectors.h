#pragma once

// Aims: the engine classes of the selectors through which a track input or a routing component picks a bus. The
// source selector hands its node the node of the chosen source and its compensation settings; the destination
// selector is mirrored only (its node does nothing).
//
// Notes
// - The chosen source's node is created when missing, so a selection never waits for the order in which the
//   document builds its nodes.
// - A compensation change carries a delay line made here for the new effective delay, so the audio thread only
//   swaps it in.
// - The source selector borrows its source's node (EngineObject::lendNode): a source that goes while still chosen
//   (its track deleted first) is deselected in the same batch, ahead of its node's deletion, and the model forgets
//   it too.

#include "schema/vantel_core/DestinationSelectorBase.h"
#include "schema/vantel_core/SourceSelectorBase.h"

namespace vnl::core {

/// "source_selector".
class SourceSelector : public SourceSelectorBase {
public:
    /// Ends the loan of the chosen source.
    ~SourceSelector() override;

    EngineObjectNode* createNode() override;
    /// Borrows the source chosen before the node (a selection read with the document).
    void nodeCreated(EngineObjectNode* node) override;
    void setEngineSource(SourceIoBus* value) override;
    void setCompensationDelay(base::core::int32 value) override;
    void setShouldCompensateDelay(bool value) override;

protected:
    /// The node selects nothing.
    void lentNodeLeaving(EngineObject& lender, engine::NodeManager& manager) override;
    /// The chosen source is forgotten.
    void nodeLenderGone(EngineObject& lender) override;

private:
    void postCompensation(base::core::int32 key);
    /// Borrows the node of the source chosen now, giving back the one borrowed before.
    void borrowSource();

    SourceIoBus* mLender = nullptr;
};

/// "destination_selector".
class DestinationSelector : public DestinationSelectorBase {
public:
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
