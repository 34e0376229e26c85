/*
 * Builds each keyboard ring on first use and empties one into a caller's array until the array is
 * full or nothing is unread.
 */
#include "engine/core/midiserver/KeyboardRings.h"

#include <algorithm>

namespace engine::MidiSystem {

KeyboardRing& computerKeyboardRing() {
    // Allocated once and not deleted, so the ring stays usable while static objects are destroyed
    // at exit.
    static KeyboardRing* ring = new KeyboardRing();
    return *ring;
}

KeyboardRing& onscreenKeyboardRing() {
    static KeyboardRing* ring = new KeyboardRing();
    return *ring;
}

int32 drainKeyboardRing(KeyboardRing& ring, NoteEvent* out, int32 capacity) noexcept {
    const int32 limit = std::min(capacity, static_cast<int32>(kKeyboardRingSize));
    int32 count = 0;
    while (count < limit && ring.take(out[count]))
        ++count;
    return count;
}

} // namespace engine::MidiSystem
