/*
 * Answers as an audio system without devices: loading and unloading only switch a flag, and the
 * queries return null, so callers must check for a missing device.
 */
#include "engine/slave/model/AudioHostApi.h"

#include "engine/slave/model/AudioHostApiIoDevice.h"

namespace vnl::preferences {

void AudioHostApi::listDevices() {}

void AudioHostApi::load() {
    mLoaded = true;
}

void AudioHostApi::unload() {
    mLoaded = false;
}

AudioIoDevice* AudioHostApi::getSelectedDevice() {
    return nullptr;
}

base::core::SmartPtr<AudioHostApiIoDevice> AudioHostApi::createIoDevice(base::core::int64) {
    return nullptr;
}

void AudioHostApi::updateDeviceMetadata(AudioIoDevice*) {}

} // namespace vnl::preferences
