#pragma once

// Graph nodes that are not processors: the nodes engine model objects own.

#include "engine/core/core/Processable.h"

namespace engine {

/// A graph node owned by an engine model object.
class EngineNode : public Processable {
public:
    /// Called by the engine on its root node at the start of every running internal block, before the root's
    /// callback; nothing by default.
    virtual void beginBlock();
};

} // namespace engine
