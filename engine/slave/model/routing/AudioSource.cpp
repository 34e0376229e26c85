/*
 * Maps a bus type ordinal to the channel count source nodes start with.
 */
#include "engine/slave/model/routing/AudioSource.h"

namespace vnl::core {

int32 audioBusChannelCount(int32 busTypeOrdinal) noexcept {
    switch (busTypeOrdinal) {
    case 0:
        return 1;
    case 1:
        return 2;
    default:
        return 0;
    }
}

} // namespace vnl::core
