#pragma once

// The engine class of "source_io_bus": the side of a routing connection that produces a signal. Abstract.

#include "schema/vantel_core/SourceIoBusBase.h"

namespace vnl::core {

/// The engine class of "source_io_bus".
class SourceIoBus : public SourceIoBusBase {
public:
    SourceIoBus() = default;
};

} // namespace vnl::core
