/*
 * Runs a compiled program instance inside the engine's block processing. Construction checks the
 * program's ports against the processor's layout, binds its event outputs to the port buffers and
 * lets the program write its initial values; a program that does not fit leaves mInterface null,
 * and then no callback is given. In each block, process gathers port pointers into the member
 * arrays, makes one call, then takes over the written events and the constant flags. The same
 * event preparation and finishing steps surround both the initial-value call and the block call,
 * sharing mEventOutputs and mEventOutputBindings.
 */
#include "engine/slave/model/fulgor/FulgorAtomProcessor.h"

#include "engine/core/port/PortCode.h"
#include "engine/slave/model/fulgor/FulgorAtom.h"

#include <cstdint>

namespace vnl::common_atoms {

using base::core::SmartPtr;
using fulgor::ComponentInterface;

namespace {

// The lists are parallel: entry i of each describes one audio port of the program. Sample format
// must match as well as channel count, since process hands over raw sample pointers without
// converting anything.
bool portsFit(const std::vector<int32>& indices, const std::vector<int32>& channels, const std::vector<bool>& isDouble,
              const engine::PortLayout& layout) {
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const int32 index = indices[i];
        if (index < 0 || index >= layout.count())
            return false;
        const int32 code = layout.code(index);
        if (!engine::isAudioCode(code) || engine::channelCountOfCode(code) != channels[i] ||
            engine::is64BitAudioCode(code) != isDouble[i])
            return false;
    }
    return true;
}

bool eventPortsFit(const std::vector<int32>& indices, const std::vector<int32>& sizes,
                   const engine::PortLayout& layout) {
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const int32 index = indices[i];
        if (index < 0 || index >= layout.count() || !engine::isEventCode(layout.code(index)))
            return false;
        // A smaller program event is accepted, a larger one is not: with 16-byte port events, a
        // size of 12 passes and 24 is refused. An index without a size is refused too.
        if (i >= sizes.size() || sizes[i] < 0 || sizes[i] > engine::eventSizeOfCode(layout.code(index)))
            return false;
    }
    return true;
}

} // namespace

FulgorAtomProcessor::FulgorAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                         engine::ProcessorVoice voice)
    : LayoutPortsProcessor(record) {
    // The record carries the atom as the Atom that built it.
    if (auto* atom = dynamic_cast<FulgorAtom*>(static_cast<vnl::core::Atom*>(record.mAtom)); atom != nullptr)
        install(atom->makeInstance(voice), record);
}

FulgorAtomProcessor::FulgorAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                         SmartPtr<ComponentInterface> instance)
    : LayoutPortsProcessor(record) {
    install(std::move(instance), record);
}

FulgorAtomProcessor::~FulgorAtomProcessor() {
    // Pairs the last startProcessing when the processor is destroyed while still active. It has to
    // happen in this body, because mInterface gives up the instance once the body ends.
    if (mInterface != nullptr && mStarted)
        mInterface->stopProcessing();
}

bool FulgorAtomProcessor::fits(const ComponentInterface::Descriptor& d, const engine::ProcessorConstructionRecord& r) {
    const engine::PortLayout& in = r.mLayouts.mInputs;
    const engine::PortLayout& out = r.mLayouts.mOutputs;
    // The caps keep install and process inside the fixed arrays of 64 entries, which are indexed
    // by the program's port position, and keep each audio port within one bit of a 64-bit mask.
    return d.mAudioInputIndices.size() <= std::size_t(kMaximumAudioPorts) &&
           d.mAudioOutputIndices.size() <= std::size_t(kMaximumAudioPorts) &&
           d.mEventInputIndices.size() <= std::size_t(kMaximumEventPorts) &&
           d.mEventOutputIndices.size() <= std::size_t(kMaximumEventPorts) &&
           portsFit(d.mAudioInputIndices, d.mAudioInputChannelCounts, d.mAudioInputIsDouble, in) &&
           portsFit(d.mAudioOutputIndices, d.mAudioOutputChannelCounts, d.mAudioOutputIsDouble, out) &&
           eventPortsFit(d.mEventInputIndices, d.mEventInputSizes, in) &&
           eventPortsFit(d.mEventOutputIndices, d.mEventOutputSizes, out);
}

void FulgorAtomProcessor::install(SmartPtr<ComponentInterface> instance,
                                  const engine::ProcessorConstructionRecord& record) {
    // The tests go in this order because fits needs a descriptor to read. On refusal mInterface
    // stays null, the state that activate, deactivate and getProcessCallback check for.
    if (instance == nullptr || instance->getDescriptor() == nullptr || !fits(*instance->getDescriptor(), record))
        return;
    mInterface = std::move(instance);
    const ComponentInterface::Descriptor& d = *mInterface->getDescriptor();
    // Sized once, before any record is prepared: the records keep raw pointers to these elements,
    // so a later resize could leave them dangling.
    mEventOutputBindings.resize(d.mEventOutputIndices.size());
    for (std::size_t i = 0; i < d.mEventOutputIndices.size(); ++i) {
        EventOutputBinding& binding = mEventOutputBindings[i];
        binding.buffer = eventOutput(uint32(d.mEventOutputIndices[i])).buffer();
        if (binding.buffer != nullptr)
            binding.overflow.resize(std::size_t(kOverflowSlots) * binding.buffer->eventSize());
    }
    // Initial values are written like the events of a block and kept as the outputs' first values.
    prepareEventPorts();
    mInterface->initValueOutports(mEventOutputs.data());
    finishEventOutputs();
}

void* FulgorAtomProcessor::growEventOutput(fulgor::EventOutputDescriptor* record) noexcept {
    auto& binding = *static_cast<EventOutputBinding*>(record->buffer);
    if (binding.overflow.empty() || record->eventSize <= 0)
        return record->data;
    // The program goes on writing at data + count * size: put the scratch window there, for as many calls as it
    // takes. Nothing written from here on reaches the buffer.
    const std::uintptr_t window = reinterpret_cast<std::uintptr_t>(binding.overflow.data());
    // Shifting the base back makes the program's next index land on the window's start. With
    // 12-byte events and a call at count 8, the offset is 96, so event 8 goes to window + 0 and
    // the capacity becomes 24. A further call at count 24 uses offset 288 and overwrites the same
    // 16 scratch slots. The arithmetic is done on integers because the shifted base may lie
    // outside the vector.
    const std::uintptr_t offset = std::uintptr_t(record->count) * std::uintptr_t(record->eventSize);
    record->data = reinterpret_cast<void*>(window - offset);
    record->capacity = record->count + int32(kOverflowSlots);
    return record->data;
}

void FulgorAtomProcessor::prepareEventOutput(fulgor::EventOutputDescriptor& record,
                                             EventOutputBinding& binding) noexcept {
    engine::EventBufferBase* buffer = binding.buffer;
    buffer->clear();
    record.data = buffer->capacity() > 0 ? buffer->slot(0) : nullptr;
    record.grow = &FulgorAtomProcessor::growEventOutput;
    // The static grow call receives nothing but the record, so this pointer is its only way to the
    // scratch window.
    record.buffer = &binding;
    record.count = 0;
    record.capacity = int32(buffer->capacity());
    record.eventSize = int32(buffer->eventSize());
}

uint32 FulgorAtomProcessor::finishEventOutput(const fulgor::EventOutputDescriptor& record) noexcept {
    const auto& binding = *static_cast<const EventOutputBinding*>(record.buffer);
    const uint32 written = record.count > 0 ? uint32(record.count) : 0u;
    uint32 kept = 0;
    // Appending marks the slots the program filled as events (their bytes stay) and, when the buffer runs out,
    // asks for more room for later blocks.
    while (kept < written && binding.buffer->appendSlot() != nullptr)
        ++kept;
    // With 11 events written and room for 8, the ninth appendSlot gives null, the loop ends with
    // kept at 8, and 3 are reported as dropped. A negative count is treated as 0.
    return written - kept;
}

// Needs an installed instance. Records are filled by the program's port position, while the port
// itself is looked up through the descriptor's index; an output without a buffer gets an empty
// record, so nothing from an earlier call lingers in it.
void FulgorAtomProcessor::prepareEventPorts() noexcept {
    const ComponentInterface::Descriptor& d = *mInterface->getDescriptor();
    for (std::size_t i = 0; i < d.mEventInputIndices.size(); ++i) {
        const engine::EventBufferBase* buffer = eventInput(uint32(d.mEventInputIndices[i])).buffer();
        fulgor::EventInputDescriptor& record = mEventInputs[i];
        record.data = buffer->count() > 0 ? buffer->slot(0) : nullptr;
        record.count = int32(buffer->count());
        record.capacity = int32(buffer->capacity());
        record.eventSize = int32(buffer->eventSize());
    }
    for (std::size_t i = 0; i < mEventOutputBindings.size(); ++i) {
        if (mEventOutputBindings[i].buffer != nullptr)
            prepareEventOutput(mEventOutputs[i], mEventOutputBindings[i]);
        else
            mEventOutputs[i] = {};
    }
}

void FulgorAtomProcessor::finishEventOutputs() noexcept {
    for (std::size_t i = 0; i < mEventOutputBindings.size(); ++i) {
        // The total includes initial values dropped during construction, since install ends with
        // this same step.
        if (mEventOutputBindings[i].buffer != nullptr)
            mDroppedEvents += finishEventOutput(mEventOutputs[i]);
    }
}

void FulgorAtomProcessor::activate() {
    LayoutPortsProcessor::activate();
    if (mInterface != nullptr && !mStarted) {
        mInterface->startProcessing();
        mStarted = true;
    }
}

// Mirrors activate: the program stops before the base class deactivates, just as it started after
// the base was active. mStarted makes repeated calls harmless to the start and stop pairing.
void FulgorAtomProcessor::deactivate() {
    if (mInterface != nullptr && mStarted) {
        mInterface->stopProcessing();
        mStarted = false;
    }
    LayoutPortsProcessor::deactivate();
}

engine::ProcessCallback FulgorAtomProcessor::getProcessCallback() {
    if (mInterface == nullptr)
        return {};
    return engine::ProcessCallback::bind<&FulgorAtomProcessor::process>(this);
}

void FulgorAtomProcessor::process(engine::ProcessContext&) {
    const ComponentInterface::Descriptor& d = *mInterface->getDescriptor();
    // Bit i stands for the program's i-th audio input, not for the port number: with input indices
    // 3 and 7 and only port 7 constant, the mask is 2.
    uint64 inputConstantMask = 0;
    for (std::size_t i = 0; i < d.mAudioInputIndices.size(); ++i) {
        const engine::AudioBuffer& buffer = *audioInput(uint32(d.mAudioInputIndices[i])).buffer();
        mAudioInputPointers[i] = buffer.samples();
        if (buffer.isConstant())
            inputConstantMask |= uint64(1) << i;
    }
    for (std::size_t i = 0; i < d.mAudioOutputIndices.size(); ++i)
        mAudioOutputPointers[i] = audioOutput(uint32(d.mAudioOutputIndices[i])).samples();
    prepareEventPorts();
    // Cleared before the call, so an output the program does not mark counts as changing, whatever
    // the previous block said.
    mOutputConstantMask = 0;
    fulgor::ProcessArguments arguments{mAudioInputPointers.data(), inputConstantMask, mAudioOutputPointers.data(),
                                       &mOutputConstantMask, mEventInputs.data(), mEventOutputs.data()};
    mInterface->process(arguments);
    finishEventOutputs();
    // Each flag is written in every block, set or cleared: a mask of 5 marks the program's outputs
    // 0 and 2 constant and output 1 not.
    for (std::size_t i = 0; i < d.mAudioOutputIndices.size(); ++i)
        audioOutput(uint32(d.mAudioOutputIndices[i])).setConstant((mOutputConstantMask >> i) & 1u);
}

} // namespace vnl::common_atoms
