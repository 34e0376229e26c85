#pragma once

// What the engine reads of an "inport_connection".

#include "base/core/Types.h"

namespace vnl::core {

class EngineObjectNode;
class InportConnection;

/// The values of one inport connection; the source is the source component's node, or null without one.
struct InportConnectionValues {
    const EngineObjectNode* mSource = nullptr;
    base::core::int32 mOutportIndex = 0;
    bool mHighQuality = true;
    double mUnconnectedValue = 0.0;
};

/// The values of `connection` (defaults for null).
InportConnectionValues inportConnectionValues(const InportConnection* connection);

} // namespace vnl::core
