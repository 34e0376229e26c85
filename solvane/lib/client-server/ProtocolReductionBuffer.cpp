#include "solvane/lib/client-server/ProtocolReductionBuffer.h"

#include "schema/solvane_protocol/CompositeRequestBase.h"

namespace solvane::protocol {

using base::core::SmartPtr;

void ProtocolReductionBuffer::append(Request* request) {
    if (request != nullptr)
        mRequests.emplace_back(request);
}

SmartPtr<Request> ProtocolReductionBuffer::flush(Request* extra) {
    std::vector<SmartPtr<Request>> items;
    items.swap(mRequests);
    if (extra != nullptr)
        items.emplace_back(extra);
    if (items.empty())
        return nullptr;
    if (items.size() == 1)
        return items.front();
    SmartPtr<CompositeRequest> composite(new CompositeRequest());
    composite->bindRelationships();
    for (const SmartPtr<Request>& item : items)
        composite->insertRequest(item.get(), composite->getRequestsCount());
    return composite;
}

} // namespace solvane::protocol
