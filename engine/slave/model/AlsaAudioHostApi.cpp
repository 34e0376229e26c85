/*
 * Reports a list without devices by ending the report right after beginning it.
 */
#include "engine/slave/model/AlsaAudioHostApi.h"

namespace vnl::preferences {

void AlsaAudioHostApi::listDevices() {
    beginAddingSelectableDevicesFromEngine();
    finishAddingSelectableDevicesFromEngine();
}

} // namespace vnl::preferences
