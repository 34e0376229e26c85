#pragma once

#include "base/core/Object.h"
#include "solvane/lib/core/ObjectInput.h"
#include "solvane/lib/core/ObjectOutput.h"

namespace solvane::client {

/// Where a client's messages come from and go to: one object input and one object output over a connection.
class ServerConnection : public base::core::Object {
public:
    /// The input the client's reader reads messages from.
    virtual io::ObjectInput& getObjectInput() = 0;
    /// The output the client's writer writes messages to.
    virtual io::ObjectOutput& getObjectOutput() = 0;
    /// Ends the connection in both directions; callable from any thread, also while a read or write blocks.
    virtual void close() = 0;
};

} // namespace solvane::client
