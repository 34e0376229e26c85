#include "solvane/lib/client-server/ClientActions.h"

namespace solvane::client {

void InitObjectManagerAction::execute(core::ObjectManager*) {
    mClient->initObjectManager(mResponse.get());
}

ProcessResponseAction::~ProcessResponseAction() {
    mClient->returnPermits();
}

void ProcessResponseAction::execute(core::ObjectManager*) {
    mClient->processResponse(mObject.get());
}

void ConnectionBrokenAction::execute(core::ObjectManager*) {
    mClient->onConnectionBroken(*mException);
}

void ShutdownAction::execute(core::ObjectManager*) {
    mClient->onDisconnected();
}

} // namespace solvane::client
