#pragma once

#include "solvane/lib/core/Model.h"

namespace solvane::protocol {

/// The process-wide model that holds the module "solvane_protocol"; every incoming message is read against it.
class ProtocolModel final : public core::Model {
public:
    /// The instance, created (with the module registered) on first use and kept until the process ends.
    static ProtocolModel& instance();

private:
    /// Registers the protocol module unless an instance of it exists already.
    ProtocolModel();
};

} // namespace solvane::protocol
