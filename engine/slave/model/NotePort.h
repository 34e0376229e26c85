#pragma once

#include "schema/vantel_core/NotePortBase.h"

namespace vnl::core {

/// The engine class of "note_port".
class NotePort : public NotePortBase {
public:
    NotePort() = default;

    /// 12 (notes).
    base::core::int32 getLayoutCode() const override;
};

} // namespace vnl::core
