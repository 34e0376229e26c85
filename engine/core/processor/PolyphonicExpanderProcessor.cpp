/*
 * Builds and hands out the ports where monophonic signals enter a voice region. The constructor
 * creates the inports and a flat table of outports, one per row and voice, and the accessors turn
 * a row and voice into a table index. The table is not resized afterwards, so that index
 * arithmetic relies on the constructor's fill order.
 */
#include "engine/core/processor/PolyphonicExpanderProcessor.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/port/PortFactory.h"

#include <stdexcept>
#include <string>

namespace engine {

PolyphonicExpanderProcessor::PolyphonicExpanderProcessor(const ProcessorPortLayouts& layouts, uint32 voiceCount)
    : mPortCount(static_cast<uint16>(layouts.mOutputs.count())), mVoiceCount(static_cast<uint16>(voiceCount)) {
    const PortLayout& inputs = layouts.mInputs;
    const PortLayout& outputs = layouts.mOutputs;
    mMonoPorts.reserve(static_cast<std::size_t>(inputs.count()));
    for (int64 i = 0; i < inputs.count(); ++i) {
        mMonoPorts.push_back(createInport(inputs.code(i)));
    }
    const int32 frames = runningInternalBlockSize() << layouts.mOversamplingShift;
    // Widening to size_t first keeps the product of two 16-bit counts from being computed as int,
    // which it could overflow.
    mPolyPorts.reserve(std::size_t{mPortCount} * mVoiceCount);
    for (uint32 row = 0; row < mPortCount; ++row) {
        // Voices have to be the inner loop: with 4 voices, row 2 starts at entry 8 and its voice 1
        // is entry 9.
        for (uint32 voice = 0; voice < mVoiceCount; ++voice) {
            mPolyPorts.push_back(createOutport(outputs.code(row), frames));
        }
    }
}

Outport* PolyphonicExpanderProcessor::getOutport(uint32 index) {
    return mPolyPorts.at(std::size_t{index} * mVoiceCount).get();
}

bool PolyphonicExpanderProcessor::isPolyphonicExpander() const {
    return true;
}

Inport* PolyphonicExpanderProcessor::inport(uint32 index) {
    return mMonoPorts.at(index).get();
}

bool PolyphonicExpanderProcessor::inputConnected(uint32) {
    return false;
}

void PolyphonicExpanderProcessor::inputDisconnected(uint32) {}

Outport* PolyphonicExpanderProcessor::polyphonicOutport(uint32 row, uint32 voice) {
    // A voice past the last would land on the next row's ports: check it on its own.
    if (voice >= mVoiceCount) {
        throw std::out_of_range("PolyphonicExpanderProcessor: voice " + std::to_string(voice) + " of " +
                                std::to_string(mVoiceCount));
    }
    // The row needs no check of its own: with 3 rows of 4 voices, row 3 gives at least index 12,
    // where at() throws.
    return mPolyPorts.at(std::size_t{row} * mVoiceCount + voice).get();
}

} // namespace engine
