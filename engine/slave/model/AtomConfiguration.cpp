/*
 * Carries ownership of processors and layout records between atom and node. An array deletes the
 * processors it holds and a record deletes its own contents, so whatever is swapped or moved into
 * a record is freed with it.
 */
#include "engine/slave/model/AtomConfiguration.h"

#include "engine/core/core/Processor.h"

#include <algorithm>

namespace vnl::core {

ProcessorArray::ProcessorArray(int32 capacity)
    : mItems(new engine::Processor*[static_cast<std::size_t>(std::max(capacity, 1))]),
      mCapacity(std::max(capacity, 1)) {}

ProcessorArray::~ProcessorArray() {
    for (int32 i = 0; i < mSize; ++i) {
        delete mItems[i];
    }
    delete[] mItems;
}

bool ProcessorArray::push(engine::Processor* processor) noexcept {
    if (mSize >= mCapacity) {
        return false;
    }
    mItems[mSize++] = processor;
    return true;
}

// Takes from the end, so the sink receives them in reverse: with five held and a keep of 2,
// indices 4, 3 and 2 move. A full sink stops the loop and the rest stay here.
void ProcessorArray::moveTailInto(int32 keep, ProcessorArray& sink) noexcept {
    while (mSize > keep && sink.mSize < sink.mCapacity) {
        sink.mItems[sink.mSize++] = mItems[--mSize];
    }
}

AtomConfigurationArguments::AtomConfigurationArguments(engine::ProcessorConstructionRecord* layouts,
                                                       ProcessorArray* processors)
    : mLayouts(layouts), mProcessors(processors) {
    // These entries keep the delivered pointers even after exchange, which changes only the
    // members that the destructor frees.
    pushPointer(layouts);
    pushPointer(processors);
}

AtomConfigurationArguments::~AtomConfigurationArguments() {
    delete mLayouts;
    delete mProcessors;
}

AtomVoiceCountArguments::AtomVoiceCountArguments(int32 voiceCount, int32 droppable) : mDropped(droppable) {
    pushInt(voiceCount);
}

AtomVoiceCountArguments::~AtomVoiceCountArguments() = default;

} // namespace vnl::core
