/*
 * Delivers each compensation atom's delay to the processors in its node, and names the processor
 * type each atom runs. The shared hooks cover three moments: a changed value, newly delivered
 * processors and a newly made node. Each asks the virtual delayRecord for a new record, which the
 * audio atom fills with delay lines and the event atoms with rings, one per processor. The first
 * two send it through sendArgumentsToNode, while nodeCreated hands it to the node directly. The
 * fixed-delay atom uses none of this.
 */
#include "engine/slave/model/atoms/DelayAtoms.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/core/processor/ProcessorPortSupport.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/atoms/DelayProcessors.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vnl::common_atoms {

/// Key 0 of every compensation processor.
constexpr base::core::int32 kDelayKey = engine::FixedDelayProcessor::kDelayKey;
// The shared hooks send one key to both audio and event processors, so the build must stop if
// their keys ever differ.
static_assert(kDelayKey == BoolDelayCompensationAtomProcessor::kDelayKey);

template <typename Base> void CompensationDelayHooks<Base>::setCompensationDelay(base::core::int32 value) {
    // The base stores the value first because delayRecord reads it back through
    // getCompensationDelay; in the reverse order the previous delay would be sent.
    Base::setCompensationDelay(value);
    if (engine::Arguments* record = delayRecord()) {
        this->sendArgumentsToNode(kDelayKey, record);
    }
}

// The stored delay is unchanged here, but the record is built anew, since its lines or rings are
// handed over and its processor count follows the current voice count.
template <typename Base> void CompensationDelayHooks<Base>::configurationSent() {
    if (engine::Arguments* record = delayRecord()) {
        this->sendArgumentsToNode(kDelayKey, record);
    }
}

template <typename Base> void CompensationDelayHooks<Base>::nodeCreated(vnl::core::EngineObjectNode* node) {
    Base::nodeCreated(node);
    // The direct call leaves ownership here, so the record, with whatever the processors swapped
    // into it, is freed on return. The other two hooks give up the raw pointer to
    // sendArgumentsToNode instead.
    std::unique_ptr<engine::Arguments> record(delayRecord());
    if (record != nullptr && node != nullptr) {
        node->setArguments(kDelayKey, record.get()); // not published yet: nothing else touches it
    }
}

template <typename Base> engine::Arguments* CompensationDelayHooks<Base>::delayRecord() {
    return engine::Arguments::ofInt(this->getCompensationDelay());
}

// Never below 1: an atom without voice support counts as one processor, and so does a voice count
// of 0, while 8 voices give 8.
template <typename Base> base::core::int32 CompensationDelayHooks<Base>::processorCount() {
    return this->supportsVoices() ? std::max(this->computeVoiceCount(), 1) : 1;
}

template <typename Base>
template <typename EventType>
engine::Arguments* CompensationDelayHooks<Base>::eventDelayRecord() {
    return new engine::EventDelayArguments<EventType>(this->getCompensationDelay(), processorCount());
}

// The hooks' bodies are visible only here, so each base they are used with must be instantiated
// here to link. A new compensation atom needs its own line.
template class CompensationDelayHooks<DelayCompensationAtomBase>;
template class CompensationDelayHooks<BoolDelayCompensationAtomBase>;
template class CompensationDelayHooks<NoteDelayCompensationAtomBase>;
template class CompensationDelayHooks<IntDelayCompensationAtomBase>;

const engine::ProcessorCreatorSingletonBase* DelayCompensationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<DelayCompensationProcessor>::instance();
}

engine::Arguments* DelayCompensationAtom::delayRecord() {
    // Checked before anything else so that no lines are allocated when there is no node to receive
    // them.
    if (getNode() == nullptr) {
        return nullptr;
    }
    const base::core::int32 frames = getCompensationDelay();
    // This branch only writes the log line; `frames` passes on to the record unchanged.
    if (frames > engine::FixedDelayProcessor::kMaxDelayFrames) {
        base::core::standardErrorStream().writeLine(base::core::StringBuilder()
                                                        .append("Compensation delay of ")
                                                        .append(frames)
                                                        .append(" frames limited to ")
                                                        .append(engine::FixedDelayProcessor::kMaxDelayFrames));
    }
    base::core::int32 channels = 0;
    // The channel count sizes the lines, so it is read from the output layout. Only
    // std::invalid_argument becomes a null record; other exceptions reach the caller.
    try {
        channels = engine::audioChannelCount(buildPortLayouts()->mLayouts.mOutputs, 0, "DelayCompensationAtom");
    } catch (const std::invalid_argument&) {
        return nullptr; // no audio output: the node holds no delay processor either
    }
    // One line per processor the node holds, each sized for this delay on this thread.
    return new engine::DelayLineArguments(frames, channels, processorCount());
}

// The event atoms differ only in the event type of their rings, which has to go with the processor
// type named in the same atom's getProcessorCreator.
engine::Arguments* BoolDelayCompensationAtom::delayRecord() {
    return eventDelayRecord<engine::BoolEvent>();
}

engine::Arguments* NoteDelayCompensationAtom::delayRecord() {
    return eventDelayRecord<engine::NoteEvent>();
}

engine::Arguments* IntDelayCompensationAtom::delayRecord() {
    return eventDelayRecord<engine::IntEvent>();
}

const engine::ProcessorCreatorSingletonBase* BoolDelayCompensationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<BoolDelayCompensationAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* NoteDelayCompensationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<NoteDelayCompensationAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* IntDelayCompensationAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<IntDelayCompensationAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* FixedDelayAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<FixedDelayAtomProcessor>::instance();
}

} // namespace vnl::common_atoms
