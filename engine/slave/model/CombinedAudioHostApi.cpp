/*
 * Answers the selected device from one stored selection and lists devices only while mLoaded is
 * set.
 */
#include "engine/slave/model/CombinedAudioHostApi.h"

namespace vnl::preferences {

AudioIoDevice* CombinedAudioHostApi::getSelectedDevice() {
    return getSelectedAudioDevice();
}

void CombinedAudioHostApi::askEngineToListSelectableDevices() {
    if (mLoaded)
        listDevices();
}

} // namespace vnl::preferences
