#pragma once

#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"

namespace solvane::protocol {

/// One end of a synchronisation connection, as the messages see it while they are read and executed.
class ClientOrServer {
public:
    /// The options embedded object data is read with.
    virtual const core::ReadOptions& getReadOptions() = 0;
    /// The options messages are written with.
    virtual const core::WriteOptions& getWriteOptions() = 0;
    /// The model the documents of this end are decoded against.
    virtual core::Model* getModel() = 0;
    /// Whether this end is a client.
    virtual bool isClient() = 0;

protected:
    /// Never destroyed through this interface.
    ~ClientOrServer() = default;
};

} // namespace solvane::protocol
