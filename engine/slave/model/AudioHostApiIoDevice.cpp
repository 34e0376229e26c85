/*
 * Supplies the default behaviour of a driver device. Transport requests are passed on directly
 * within the call, either to the model transport or to its node, and a null target is ignored. The
 * bus and connection hooks are empty, so a device overrides just those it needs.
 */
#include "engine/slave/model/AudioHostApiIoDevice.h"

#include "engine/core/core/Engine.h"
#include "engine/slave/model/ExactTypeCast.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/transport/Transport.h"

namespace vnl::preferences {

// Only the model transport is told here; the node starts through transportStartRequested, which
// arrives from the node's side.
void AudioHostApiIoDevice::requestTransportStart(vnl::core::Transport* transport) {
    if (transport != nullptr)
        transport->transportStarting();
}

void AudioHostApiIoDevice::requestTransportStop(vnl::core::TransportNode* node) {
    if (node != nullptr)
        node->resetPlayState();
}

void AudioHostApiIoDevice::transportStartRequested(vnl::core::TransportNode* node) {
    if (node != nullptr)
        node->onDeviceStart();
}

// Walks from the engine to its root node and on to the document's transport node. A missing
// engine, a missing root or a root that is not a document node gives null, so callers need no
// checks beforehand.
vnl::core::TransportNode* AudioHostApiIoDevice::transportNodeOf(::engine::Engine* engine) noexcept {
    ::engine::EngineNode* root = engine != nullptr ? engine->root() : nullptr;
    if (root == nullptr)
        return nullptr;
    // A device asks before every block.
    auto* document = vnl::core::exactTypeFirstCast<vnl::core::VantelDocumentNode>(root);
    return document != nullptr ? document->transportNode() : nullptr;
}

void AudioHostApiIoDevice::outputBusAdded(AudioBus*) {}
void AudioHostApiIoDevice::outputBusRemoved(AudioBus*) {}
void AudioHostApiIoDevice::inputBusAdded(AudioBus*) {}
void AudioHostApiIoDevice::inputBusRemoved(AudioBus*) {}
void AudioHostApiIoDevice::outputConnectionAdded(AudioIoDeviceConnection*) {}
void AudioHostApiIoDevice::outputConnectionRemoved(AudioIoDeviceConnection*) {}
void AudioHostApiIoDevice::inputConnectionAdded(AudioIoDeviceConnection*) {}
void AudioHostApiIoDevice::inputConnectionRemoved(AudioIoDeviceConnection*) {}
void AudioHostApiIoDevice::inputBusChanged(AudioBus*) {}
void AudioHostApiIoDevice::outputBusChanged(AudioBus*) {}

} // namespace vnl::preferences
