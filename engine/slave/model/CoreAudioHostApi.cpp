/*
 * Ends the device listing without adding a device; loading does nothing.
 */
#include "engine/slave/model/CoreAudioHostApi.h"

namespace vnl::preferences {

void CoreAudioHostApi::listDevices() {
    finishAddingSelectableDevicesFromEngine();
}

void CoreAudioHostApi::load() {}

} // namespace vnl::preferences
