/*
 * Answers the selected device from the audio output selection, and lists devices only once mLoaded
 * is set.
 */
#include "engine/slave/model/SeparatedAudioHostApi.h"

namespace vnl::preferences {

AudioIoDevice* SeparatedAudioHostApi::getSelectedDevice() {
    return getSelectedAudioOutputDevice();
}

void SeparatedAudioHostApi::askEngineToListSelectableDevices() {
    if (mLoaded)
        listDevices();
}

} // namespace vnl::preferences
