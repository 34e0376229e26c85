/*
 * Answers the fixed layout code 4 without reading the channel count.
 */
#include "engine/slave/model/DoubleAudioPort.h"

namespace vnl::core {

base::core::int32 DoubleAudioPort::getLayoutCode() const {
    return 4;
}

} // namespace vnl::core
