// libFuzzer target of raw MIDI bytes as a driver or a peer delivers them: the bytes are packed into short messages
// (a byte that starts no valid message is skipped), translated by a note input whose MPE settings come from the
// first bytes, and converted into note events block by block. Nothing may crash, read out of bounds or hang.

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/include/engine/event/MidiShortMessage.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/MidiToNoteConverter.h"
#include "engine/core/processor/NoteInput.h"
#include "engine/core/processor/NoteInputRings.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

constexpr engine::int32 kFrames = 128;
constexpr engine::int32 kMessagesPerBlock = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace engine;
    if (size < 3) {
        return 0;
    }
    static NoteInputRings* rings = new NoteInputRings(); // large; made once for the whole run
    NoteInput input(1, *rings);
    input.setMpe((data[0] & 1) != 0, data[0] >> 1 & 1, data[1] & 0x7F);
    input.setAftertouchMode(data[2] & 15, data[2] >> 4 & 3, data[2] >> 6);

    ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    MidiToNoteConverter converter;
    EventOutport output(kNoteEventCode, 64);
    converter.bind(output, context);

    int32 inBlock = 0;
    std::size_t position = 3;
    while (position < size) {
        int32 message = 0;
        if (!packShortMessage(data + position, size - position, message)) {
            ++position;
            continue;
        }
        position += static_cast<std::size_t>(midiDataByteCount(data[position])) + 1;
        input.receive(message, inBlock);
        const int32 translated = input.translate(message);
        converter.convert(output, MidiEvent{static_cast<EventTime>(inBlock * 256), translated});
        if (++inBlock == kMessagesPerBlock) {
            converter.endBlock(context);
            converter.bind(output, context);
            inBlock = 0;
        }
    }
    converter.endBlock(context);
    return 0;
}
