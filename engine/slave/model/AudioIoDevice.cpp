#include "engine/slave/model/AudioIoDevice.h"

#include "engine/slave/model/AudioBus.h"
#include "engine/slave/model/AudioHostApiIoDevice.h"
#include "schema/vantel_preferences/UserDefinedAudioBusBase.h"

namespace vnl::preferences {

using base::core::int32;

void AudioIoDevice::insertUserDefinedAudioInputBus(UserDefinedAudioBus* item, int32 index) {
    AudioIoDeviceBase::insertUserDefinedAudioInputBus(item, index);
    if (mEngineDevice != nullptr)
        mEngineDevice->inputBusAdded(item);
}

void AudioIoDevice::removeUserDefinedAudioInputBus(UserDefinedAudioBus* item, int32 index, bool deleted) {
    // The removal may release the last reference; the hook still reads the bus's mapping.
    base::core::SmartPtr<UserDefinedAudioBus> keep = item;
    AudioIoDeviceBase::removeUserDefinedAudioInputBus(item, index, deleted);
    if (mEngineDevice != nullptr)
        mEngineDevice->inputBusRemoved(item);
}

void AudioIoDevice::insertUserDefinedAudioOutputBus(UserDefinedAudioBus* item, int32 index) {
    AudioIoDeviceBase::insertUserDefinedAudioOutputBus(item, index);
    if (mEngineDevice != nullptr)
        mEngineDevice->outputBusAdded(item);
}

void AudioIoDevice::removeUserDefinedAudioOutputBus(UserDefinedAudioBus* item, int32 index, bool deleted) {
    base::core::SmartPtr<UserDefinedAudioBus> keep = item;
    AudioIoDeviceBase::removeUserDefinedAudioOutputBus(item, index, deleted);
    if (mEngineDevice != nullptr)
        mEngineDevice->outputBusRemoved(item);
}

void AudioIoDevice::forgetEngineDevice(AudioHostApiIoDevice* device) {
    if (mEngineDevice == device)
        mEngineDevice = nullptr;
}

} // namespace vnl::preferences
