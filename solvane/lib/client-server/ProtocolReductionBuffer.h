#pragma once

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "schema/solvane_protocol/RequestBase.h"

#include <vector>

namespace solvane::protocol {

/// The engine's pending changes of one client, in the order they were recorded, until the next flush turns them
/// into one request or one composite request. Used on the object manager's thread; the flush runs under the
/// client's mutex.
class ProtocolReductionBuffer : public base::core::Object {
public:
    /// Appends a ready request (counted).
    void append(Request* request);
    /// Moves the pending requests, then `extra` (may be null), into the result: null when there is none, the
    /// request itself when there is one, else a CompositeRequest holding them in order. The buffer is left empty.
    base::core::SmartPtr<Request> flush(Request* extra);
    /// Whether nothing is pending.
    bool isEmpty() const { return mRequests.empty(); }

private:
    std::vector<base::core::SmartPtr<Request>> mRequests;
};

} // namespace solvane::protocol
