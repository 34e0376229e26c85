/*
 * Queues a request on its host as an action, which later passes the request to that host's run.
 */
#include "pluginhost/lib/PluginHostRequest.h"

#include "pluginhost/lib/PluginHost.h"

namespace engine {

void PluginHostRequest::dispatch(PluginHost& host) {
    mHost = &host;
    host.asyncExec(base::core::SmartPtr<PluginHostAction>(this));
}

void PluginHostRequest::run() {
    if (mHost != nullptr) {
        mHost->run(*this);
    }
}

} // namespace engine
