/*
 * Builds a processor's ports from layout codes and tracks whether its required inputs are
 * connected. Building, connecting and disconnecting all lead to updateInputState, which recomputes
 * readiness and calls a hook only when the answer changes. Connections are read from the inports
 * themselves, so no separate count has to be kept in step.
 */
#include "engine/core/core/DynamicPortsProcessor.h"

#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/port/PortFactory.h"

namespace engine {

Outport* DynamicPortsProcessor::getOutport(uint32 index) {
    return index < mOutports.size() ? mOutports[index].get() : nullptr;
}

Inport* DynamicPortsProcessor::inport(uint32 index) {
    return index < mInports.size() ? mInports[index].get() : nullptr;
}

bool DynamicPortsProcessor::inputConnected(uint32) {
    if (!mReady) {
        updateInputState();
    }
    return false;
}

void DynamicPortsProcessor::inputDisconnected(uint32) {
    if (mReady) {
        updateInputState();
    }
}

void DynamicPortsProcessor::setPortLayouts(const ProcessorPortLayouts& layouts) {
    buildPorts(layouts);
    // A processor with no required inputs becomes ready here, without waiting for a connection.
    updateInputState();
}

void DynamicPortsProcessor::onReady() {}

void DynamicPortsProcessor::onNotReady() {}

uint32 DynamicPortsProcessor::outportFrames(uint32, uint32 frames) {
    return frames;
}

bool DynamicPortsProcessor::allInputsConnected() const {
    for (uint32 i = 0; i < mInports.size(); ++i) {
        bool connected = mInports[i] != nullptr && mInports[i]->isConnected();
        if (!connected && !isInputOptional(i)) {
            return false;
        }
    }
    return true;
}

void DynamicPortsProcessor::buildPorts(const ProcessorPortLayouts& layouts) {
    const PortLayout& inputs = layouts.mInputs;
    const PortLayout& outputs = layouts.mOutputs;
    // Ports are appended to those already built, so the reservation adds to the current size.
    mInports.reserve(mInports.size() + static_cast<std::size_t>(inputs.count()));
    mOutports.reserve(mOutports.size() + static_cast<std::size_t>(outputs.count()));
    for (int64 i = 0; i < inputs.count(); ++i) {
        mInports.push_back(createInport(inputs.code(i)));
    }
    // An internal block of 64 frames with a shift of 1 gives 128 frames.
    uint32 blockFrames = static_cast<uint32>(runningInternalBlockSize()) << layouts.mOversamplingShift;
    for (int64 j = 0; j < outputs.count(); ++j) {
        uint32 frames = outportFrames(static_cast<uint32>(j), blockFrames);
        mOutports.push_back(createOutport(outputs.code(j), static_cast<int32>(frames)));
    }
}

void DynamicPortsProcessor::updateInputState() {
    bool ready = allInputsConnected();
    if (ready == mReady) {
        return;
    }
    // Updated before the hooks run, so isReady() called inside them gives the new state.
    mReady = ready;
    if (ready) {
        onReady();
    } else {
        onNotReady();
    }
}

} // namespace engine
