#include "solvane/lib/client-server/ClientObjectManagerListener.h"

#include "solvane/lib/client-server/Client.h"

namespace solvane::client {

void ClientObjectManagerListener::actionStarted(core::ObjectManager*) {
    mClient->actionStarted();
}

void ClientObjectManagerListener::actionFinished(core::ObjectManager*) {
    mClient->actionFinished();
}

void ClientObjectManagerListener::objectManagerShutDown(core::ObjectManager*) {
    mClient->disconnect();
}

} // namespace solvane::client
