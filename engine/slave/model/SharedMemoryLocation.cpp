/*
 * Turns a locator into an address through the current shared-memory client and remembers the
 * outcome, whether an address or a refusal.
 */
#include "engine/slave/model/SharedMemoryLocation.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/EngineDocumentClient.h"

namespace vnl::core {

base::core::uint8* SharedMemoryLocation::resolve(base::core::uint64 bytes) {
    // A refused locator returns the null address here, so the failure is logged only once.
    if (mAddress != nullptr || mRefused || mLocator == kNone)
        return mAddress;
    base::core::SharedMemoryClient* client = currentSharedMemoryClient();
    // A missing client is not recorded as a refusal, so a later call tries again.
    if (client == nullptr)
        return nullptr;
    try {
        mAddress = client->resolve(mLocator, bytes);
        // Set only after resolve returns; an exception leaves both the address and the client
        // unset.
        mClient = client;
    } catch (const base::core::IOException& failure) {
        mRefused = true;
        base::core::standardErrorStream().writeLine(base::core::StringBuilder()
                                                        .append("Refused shared memory record ")
                                                        .append(static_cast<base::core::int64>(mLocator))
                                                        .append(": ")
                                                        .append(failure.getMessage()));
    }
    return mAddress;
}

} // namespace vnl::core
