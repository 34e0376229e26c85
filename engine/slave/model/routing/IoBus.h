#pragma once

// The engine class of "io_bus": the named end point of a routing connection. Abstract: only the concrete sources
// and destinations make nodes.

#include "schema/vantel_core/IoBusBase.h"

namespace vnl::core {

/// The engine class of "io_bus".
class IoBus : public IoBusBase {
public:
    IoBus() = default;
};

} // namespace vnl::core
