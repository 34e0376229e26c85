#include "engine/core/processor/BoolExpressionProcessor.h"

#include "engine/core/core/AlignedClass.h"

#include "base/core/Assert.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "engine/core/processor/BoolExpressionParser.h"
#include "engine/core/processor/ProcessorPortSupport.h"

#include <algorithm>

namespace engine {

BoolExpressionProcessor::BoolExpressionProcessor(const ProcessorPortLayouts& layouts) {
    ENGINE_CHECK_ONE_LINE(BoolExpressionProcessor, mValues, mOutputBuffer, true)
    // ... and the buffers of the first four inputs with them.
    ENGINE_CHECK_ONE_LINE(BoolExpressionProcessor, mValues, mInputBuffers[3], true)
    BoolExpressionProcessor::setPortLayouts(layouts);
}

BoolExpressionProcessor::~BoolExpressionProcessor() = default;

void BoolExpressionProcessor::setPortLayouts(const ProcessorPortLayouts& layouts) {
    mInports.clear();
    mOutports.clear();
    mReady = false;
    DynamicPortsProcessor::setPortLayouts(layouts);
    findEventPorts();
}

void BoolExpressionProcessor::findEventPorts() {
    std::fill(std::begin(mEventInputs), std::end(mEventInputs), nullptr);
    mInputCount = inportCount();
    for (uint32 i = 0; i < kMaxValues; ++i) {
        if (i < mInputCount) {
            mEventInputs[i] = dynamic_cast<EventInport*>(mInports[i].get());
        }
        holdInput(i, nullptr);
    }
    mEventOutput = outportCount() > 0 ? dynamic_cast<EventOutport*>(mOutports[0].get()) : nullptr;
    mOutputBuffer = mEventOutput != nullptr ? mEventOutput->buffer() : nullptr;
    mOutputCarried = 0;
}

void BoolExpressionProcessor::holdInput(uint32 index, const EventBufferBase* buffer) noexcept {
    mInputBuffers[index] = buffer;
    mInputWatches[index].watch(buffer, &mInputsChanged);
    bool watched = mInputCount <= kMaxValues;
    for (uint32 i = 0; i < mInputCount && i < kMaxValues; ++i) {
        watched = watched && mInputBuffers[i] != nullptr;
    }
    mInputsWatched = watched;
}

bool BoolExpressionProcessor::inputConnected(uint32 index) {
    if (index < kMaxValues && mEventInputs[index] != nullptr) {
        holdInput(index, static_cast<const EventBufferBase*>(mEventInputs[index]->cachedBuffer()));
    }
    return DynamicPortsProcessor::inputConnected(index);
}

void BoolExpressionProcessor::inputDisconnected(uint32 index) {
    if (index < kMaxValues) {
        holdInput(index, nullptr);
    }
    DynamicPortsProcessor::inputDisconnected(index);
}

int32 BoolExpressionProcessor::nameableInputs() const noexcept {
    return static_cast<int32>(std::min<uint32>(inportCount(), kMaxValues));
}

void BoolExpressionProcessor::setExpression(const char* text) {
    mTree = BoolExpressionParser(text, mValues, nameableInputs()).parse();
    mResult = mTree->evaluate() ? 1 : 0;
    if (mEventOutput != nullptr) {
        mEventOutput->pushEvent(BoolEvent{0, mResult != 0});
        mOutputCarried = 0;
    }
}

inline void BoolExpressionProcessor::publish(EventTime time, uint8 result) {
    if (result != mResult) {
        mEventOutput->pushEvent(BoolEvent{time, result != 0});
        mOutputCarried = 0;
    }
    mResult = result;
}

ProcessCallback BoolExpressionProcessor::getProcessCallback() {
    if (!isReady() || mEventOutput == nullptr) {
        return {};
    }
    for (int32 i = 0; i < nameableInputs(); ++i) {
        if (mEventInputs[i] == nullptr) {
            return {};
        }
    }
    return ProcessCallback::bind<&BoolExpressionProcessor::process>(this);
}

void BoolExpressionProcessor::onReady() {
    refresh();
}

void BoolExpressionProcessor::onNotReady() {
    refresh();
}

void BoolExpressionProcessor::process(ProcessContext&) {
    // The buffer, not the port: the port's line is then read only when a result is published.
    if (mOutputCarried == 0 && mOutputBuffer != nullptr) {
        mOutputBuffer->keepLastEvent();
        mOutputCarried = 1;
    }
    // Inputs that held steady values when last read, and whose buffers did not change since, give nothing new.
    if (mInputsChanged.load(std::memory_order_relaxed) == 0) {
        return;
    }
    if (mInputsWatched) {
        mInputsChanged.store(0, std::memory_order_relaxed);
    }
    const uint32 inputs = mInputCount;
    // An input connected after its source last changed shows that value only as the carried-over event: it is
    // adopted at frame 0, so the result follows the inputs' current state, not the state at construction.
    // One pass looks each input's buffer up once: most blocks end here with nothing changed.
    bool adopted = false;
    bool changed = false;
    for (uint32 i = 0; i < inputs && i < kMaxValues; ++i) {
        const EventBufferBase& events = inputEvents(i);
        const uint32 count = events.count();
        if (count == 0)
            continue;
        if (events.timeAt(0) == kCarriedOverTime) {
            const uint8 value = boolEventValue(events, 0);
            if (value != mValues[i]) {
                adopted = true;
                mValues[i] = value;
            }
            // hasChangeInBlock() of a buffer whose first event is carried over.
            changed = changed || count > 1;
        } else {
            changed = changed || events.hasChangeInBlock();
        }
    }
    if (adopted) {
        publish(0, mTree != nullptr && mTree->evaluate() ? 1 : 0);
    }
    if (!changed) {
        return;
    }
    // Events within the block: the next block reads the inputs again (their writers carry the values over).
    mInputsChanged.store(1, std::memory_order_relaxed);
    if (inputs < 2 || inputs > 4) {
        // Reporting may use the heap; this is the one place on this path that does.
        base::core::RealtimeAllocationAllowed reporting;
        BASE_ASSERT(false, "Not implemented");
        return;
    }

    uint32 next[4] = {};
    for (uint32 i = 0; i < inputs; ++i) {
        const EventInport& input = *mEventInputs[i];
        next[i] = input.eventCount() > 0 && input.eventAt(0) == kCarriedOverTime ? 1 : 0;
    }
    for (;;) {
        EventTime time = kEndOfTime;
        for (uint32 i = 0; i < inputs; ++i) {
            if (next[i] < mEventInputs[i]->eventCount()) {
                time = std::min(time, mEventInputs[i]->eventAt(next[i]));
            }
        }
        if (time == kEndOfTime || time == kCarriedOverTime) {
            return;
        }
        for (uint32 i = 0; i < inputs; ++i) {
            const EventInport& input = *mEventInputs[i];
            if (next[i] < input.eventCount() && input.eventAt(next[i]) == time) {
                mValues[i] = boolEventValue(input, next[i]);
                ++next[i];
            }
        }
        publish(time, mTree != nullptr && mTree->evaluate() ? 1 : 0);
    }
}

BoolAndProcessor::BoolAndProcessor(const ProcessorPortLayouts& layouts) : BoolExpressionProcessor(layouts) {
    setExpression("a&b");
}

BoolOrProcessor::BoolOrProcessor(const ProcessorPortLayouts& layouts) : BoolExpressionProcessor(layouts) {
    setExpression("a|b");
}

} // namespace engine
