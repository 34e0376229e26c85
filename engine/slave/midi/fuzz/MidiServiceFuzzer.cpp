// libFuzzer target: the MIDI service reader over arbitrary bytes from the application. Every input either reads as
// messages (whose expressions are then evaluated) or ends in a protocol error or the end of the stream; nothing may
// abort, read out of bounds or hang.

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "engine/slave/midi/MidiServiceMessages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<base::core::uint8> bytes(data, data + size);
    base::core::VectorInputStream input(&bytes, base::core::LittleEndian);
    int previous = -1;
    try {
        while (true) {
            const engine::MidiServiceMessage message = engine::readMidiServiceMessage(input, previous);
            if (message.mExpression != nullptr)
                message.mExpression->evaluate(engine::MidiEvent{0, message.mInts.empty() ? 0 : message.mInts[0]});
            previous = message.mKind;
        }
    } catch (const base::core::Exception&) {
        // A protocol error or the end of the data: the reader stops here.
    }
    return 0;
}
