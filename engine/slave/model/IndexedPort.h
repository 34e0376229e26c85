#pragma once

#include "schema/vantel_core/IndexedPortBase.h"

namespace vnl::core {

/// The engine class of "indexed_port".
class IndexedPort : public IndexedPortBase {
public:
    IndexedPort() = default;

    /// 24 (integer and indexed).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
