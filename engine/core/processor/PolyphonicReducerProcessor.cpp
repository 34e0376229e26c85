/*
 * Builds and hands out the ports where the voices of a region come together into monophonic
 * outputs. The constructor lays out one inport per row and voice, then the outports, and
 * polyphonicInport() finds an inport by the same row-major arithmetic. Lookups beyond the ports
 * return null here, so callers have to test the result.
 */
#include "engine/core/processor/PolyphonicReducerProcessor.h"

#include "base/core/Assert.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/port/PortFactory.h"

namespace engine {

PolyphonicReducerProcessor::PolyphonicReducerProcessor(const ProcessorPortLayouts& layouts, uint32 voiceCount)
    : mPortCount(static_cast<uint16>(layouts.mInputs.count())), mVoiceCount(static_cast<uint16>(voiceCount)) {
    const PortLayout& inputs = layouts.mInputs;
    const PortLayout& outputs = layouts.mOutputs;
    // Here mMonoPorts holds the per-voice inports and mPolyPorts the monophonic outports, whatever
    // the names suggest.
    mMonoPorts.reserve(std::size_t{mPortCount} * mVoiceCount);
    for (uint32 row = 0; row < mPortCount; ++row) {
        for (uint32 voice = 0; voice < mVoiceCount; ++voice) {
            mMonoPorts.push_back(createInport(inputs.code(row)));
        }
    }
    const int32 frames = runningInternalBlockSize() << layouts.mOversamplingShift;
    mPolyPorts.reserve(static_cast<std::size_t>(outputs.count()));
    for (int64 j = 0; j < outputs.count(); ++j) {
        mPolyPorts.push_back(createOutport(outputs.code(j), frames));
    }
}

Outport* PolyphonicReducerProcessor::getOutport(uint32 index) {
    return index < mPolyPorts.size() ? mPolyPorts[index].get() : nullptr;
}

bool PolyphonicReducerProcessor::isPolyphonicReducer() const {
    return true;
}

// Even an index below inportCount() ends up here, because that count is of rows; code walking the
// inputs has to go through polyphonicInport().
Inport* PolyphonicReducerProcessor::inport(uint32) {
    base::core::abortWithMessage(
        base::core::String("Illegal state: can only use polyphonic outports on this processor"),
        "engine/core/processor/PolyphonicReducerProcessor", 63);
}

bool PolyphonicReducerProcessor::inputConnected(uint32) {
    return false;
}

void PolyphonicReducerProcessor::inputDisconnected(uint32) {}

Inport* PolyphonicReducerProcessor::polyphonicInport(uint32 row, uint32 voice) {
    // Rows and voices come from the device's wiring: an index outside the processor finds no port.
    if (row >= mPortCount || voice >= mVoiceCount) {
        return nullptr;
    }
    // The vector's operator[] does no checking, so both tests above are needed: with 4 voices, row
    // 0 and voice 4 would otherwise pick row 1, voice 0.
    return mMonoPorts[std::size_t{row} * mVoiceCount + voice].get();
}

} // namespace engine
