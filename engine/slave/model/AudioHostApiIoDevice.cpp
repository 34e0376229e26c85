#include "engine/slave/model/AudioHostApiIoDevice.h"

namespace vnl::preferences {

void AudioHostApiIoDevice::requestTransportStop(::engine::TransportNode*) {}
void AudioHostApiIoDevice::transportStartRequested(::engine::TransportNode*) {}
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
