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

#include "schema/vantel_core/DestinationSelectorBase.h"
#include "schema/vantel_core/SourceSelectorBase.h"

namespace vnl::core {

/// "source_selector".
class SourceSelector : public SourceSelectorBase {
public:
    EngineObjectNode* createNode() override;
    void setEngineSource(SourceIoBus* value) override;
    void setCompensationDelay(base::core::int32 value) override;
    void setShouldCompensateDelay(bool value) override;

private:
    void postCompensation(base::core::int32 key);
};

/// "destination_selector".
class DestinationSelector : public DestinationSelectorBase {
public:
    EngineObjectNode* createNode() override;
};

} // namespace vnl::core
