/*
 * Chooses the converter that lets an outport feed an inport of another form, judging by the port
 * codes alone, and gives converters inert defaults for connecting inputs and setting arguments.
 */
#include "engine/core/port/OutportConverter.h"

#include "base/core/Assert.h"
#include "engine/core/port/AudioOutportConverter.h"
#include "engine/core/port/EventOutportConverter.h"
#include "engine/core/port/PortCode.h"

namespace engine {

std::unique_ptr<OutportConverter> OutportConverter::create(Outport* source, int32 sourceOrder, int32 targetOrder,
                                                           int32 sourceCode, int32 targetCode, bool polyphase) {
    // Tested first because 30 is no event code and would otherwise reach the abort below.
    if (targetCode == kNoConversionCode) {
        return nullptr;
    }
    // One code above 7 is enough to enter, then both must be event codes: 1 to 9 aborts, 9 to 8
    // converts.
    if (sourceCode > 7 || targetCode > 7) {
        if (!isEventCode(sourceCode) || !isEventCode(targetCode)) {
            BASE_ABORT("Illegal state: cant make a audio<->event connection");
        }
        return std::make_unique<EventOutportConverter>(source, sourceOrder, targetOrder, targetCode);
    }
    return std::make_unique<AudioOutportConverter>(source, sourceOrder, targetOrder, sourceCode, targetCode,
                                                   polyphase);
}

bool OutportConverter::connectInput(uint32, Outport*) {
    return false;
}

void OutportConverter::setArguments(int32, Arguments*) {}

} // namespace engine
