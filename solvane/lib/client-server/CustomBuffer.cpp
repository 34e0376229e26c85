#include "solvane/lib/client-server/CustomBuffer.h"

#include "solvane/lib/client-server/Client.h"

namespace solvane::client {

CustomBuffer::~CustomBuffer() {
    // The client's list holds a counted reference, so a listed buffer is never destroyed here; only the pointer
    // is left to clear.
    mClient = nullptr;
}

void CustomBuffer::detach() {
    Client* client = mClient;
    mClient = nullptr;
    if (client != nullptr) {
        base::core::SmartPtr<CustomBuffer> keep(this);
        client->removeCustomBuffer(this);
    }
}

} // namespace solvane::client
