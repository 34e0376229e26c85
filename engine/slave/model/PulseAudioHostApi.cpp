/*
 * Overrides load with an empty body, so calling it changes nothing.
 */
#include "engine/slave/model/PulseAudioHostApi.h"

namespace vnl::preferences {

void PulseAudioHostApi::load() {}

} // namespace vnl::preferences
