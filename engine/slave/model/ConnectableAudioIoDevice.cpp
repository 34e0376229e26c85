/*
 * Passes changes to a device model's input and output connections on to the engine device that
 * serves it. Each override runs the generated base method first, so the engine hook is called
 * after the model's own update. When engineDevice() returns null, the change stays in the model
 * alone.
 */
#include "engine/slave/model/ConnectableAudioIoDevice.h"

#include "engine/slave/model/AudioHostApiIoDevice.h"
#include "schema/vantel_preferences/AudioIoDeviceConnectionBase.h"

namespace vnl::preferences {

using base::core::int32;

void ConnectableAudioIoDevice::insertAudioInputConnection(AudioIoDeviceConnection* item, int32 index) {
    ConnectableAudioIoDeviceBase::insertAudioInputConnection(item, index);
    if (AudioHostApiIoDevice* device = engineDevice())
        device->inputConnectionAdded(item);
}

void ConnectableAudioIoDevice::removeAudioInputConnection(AudioIoDeviceConnection* item, int32 index, bool deleted) {
    // The removal may release the last reference; the hook still reads the connection's ports.
    base::core::SmartPtr<AudioIoDeviceConnection> keep = item;
    // The reference in keep lasts until this method returns, so item stays valid through both this
    // call and the hook below.
    ConnectableAudioIoDeviceBase::removeAudioInputConnection(item, index, deleted);
    if (AudioHostApiIoDevice* device = engineDevice())
        device->inputConnectionRemoved(item);
}

void ConnectableAudioIoDevice::insertAudioOutputConnection(AudioIoDeviceConnection* item, int32 index) {
    ConnectableAudioIoDeviceBase::insertAudioOutputConnection(item, index);
    if (AudioHostApiIoDevice* device = engineDevice())
        device->outputConnectionAdded(item);
}

void ConnectableAudioIoDevice::removeAudioOutputConnection(AudioIoDeviceConnection* item, int32 index, bool deleted) {
    // Must be taken before the base call: afterwards item could already be freed, and the hook
    // would get a dangling pointer.
    base::core::SmartPtr<AudioIoDeviceConnection> keep = item;
    ConnectableAudioIoDeviceBase::removeAudioOutputConnection(item, index, deleted);
    if (AudioHostApiIoDevice* device = engineDevice())
        device->outputConnectionRemoved(item);
}

} // namespace vnl::preferences
