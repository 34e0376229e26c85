#pragma once

// Components: engine objects with input ports, output ports and optional settings, and the voice count they run
// with.

#include "engine/core/core/Arguments.h"
#include "schema/vantel_core/ComponentBase.h"

namespace vnl::core {

/// The engine class of "component".
class Component : public ComponentBase {
public:
    Component() = default;

    /// Called by the settings every time "is_effectively_polyphonic" is set, before updateVoiceCount; nothing by
    /// default.
    virtual void polyphonyChanged(bool polyphonic);
    /// Computes the voice count and sends it to the node under key 0x10000000.
    virtual void updateVoiceCount();
    /// The voices this component offers the components inside it, or 0 when it is not a root module (only root
    /// modules answer a count).
    virtual int32 voiceCountForChildren() const;

    /// 1, unless the settings are effectively polyphonic and a root module above answers a voice count: then that.
    int32 computeVoiceCount() const;
    /// Queues `arguments` (owned) for the node under `key`; deleted at once without node or open batch.
    void sendArgumentsToNode(int32 key, engine::Arguments* arguments);

protected:
    ~Component() override = default;
};

} // namespace vnl::core
