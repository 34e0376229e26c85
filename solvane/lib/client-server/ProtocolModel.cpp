#include "solvane/lib/client-server/ProtocolModel.h"

#include "schema/solvane_protocol/SolvaneProtocolModule.h"

namespace solvane::protocol {

ProtocolModel::ProtocolModel() {
    ensureProtocolModule(*this);
}

ProtocolModel& ProtocolModel::instance() {
    // Never released: messages read on any thread until exit refer to its class definitions.
    static ProtocolModel* model = [] {
        auto* created = new ProtocolModel();
        created->incrementRefCount();
        return created;
    }();
    return *model;
}

} // namespace solvane::protocol
