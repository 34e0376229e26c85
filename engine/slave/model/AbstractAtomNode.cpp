/*
 * Runs an atom's engine processors as part of the node tree, using up to one processor per voice.
 * initialize takes port layouts and processors from the atom; later replacements arrive through
 * setArguments, and the replaced objects leave through the record that brought the new ones. Voice
 * count, flags and oversampling shift decide which callback getProcessCallback returns, so
 * installing processors, changing the voice count and connecting an input each call refresh.
 * Running, connecting and activating voices stay within usableProcessorCount, since the voice
 * count and the array size can differ.
 */
#include "engine/slave/model/AbstractAtomNode.h"

#include "engine/core/core/Engine.h"
#include "engine/slave/model/Atom.h"
#include "engine/slave/model/Port.h"

#include <algorithm>

namespace vnl::core {

AbstractAtomNode::AbstractAtomNode(Atom* atom) noexcept : ComponentNode(atom) {}

// The node owns the processors and layouts it holds at this point; those exchanged earlier were
// handed to their record.
AbstractAtomNode::~AbstractAtomNode() {
    delete mProcessors;
    delete mPortLayouts;
}

// Counts at least one voice but never more than the processors present: 4 voices with 2 processors
// give 2, 0 voices with 1 processor give 1, and no processors give 0.
int32 AbstractAtomNode::usableProcessorCount() const noexcept {
    return std::min(std::max(mVoiceCount, 1), processorCount());
}

engine::Processor* AbstractAtomNode::processorOfVoice(int32 voice) const noexcept {
    const int32 usable = usableProcessorCount();
    // This test must precede the clamp, because std::clamp is undefined when the upper bound (-1
    // here) lies below the lower one.
    if (usable == 0) {
        return nullptr;
    }
    // Voices out of range share the nearest processor: with 2 usable, voice 5 maps to processor 1
    // and voice -1 to processor 0.
    return processorAt(std::clamp(voice, 0, usable - 1));
}

engine::Outport* AbstractAtomNode::getOutport(uint32 index) {
    return processorCount() == 0 ? nullptr : processorAt(0)->getOutport(index);
}

bool AbstractAtomNode::connectInput(uint32 index, engine::Outport* source) {
    // The result says whether the first processor has an input at this index, not whether the
    // source differs from the previous one.
    const bool changed = processorCount() > 0 && processorAt(0)->inport(index) != nullptr;
    for (int32 v = 0; v < usableProcessorCount(); ++v) {
        connectVoiceInput(static_cast<int32>(index), v, source);
    }
    return changed;
}

void AbstractAtomNode::initialize() {
    refreshVoiceCount();
    auto* atom = static_cast<Atom*>(getComponent());
    if (atom == nullptr) {
        return;
    }
    // The layouts come first because the processors are built from them. Both stay in unique_ptr
    // until the node takes them, so an exception in between leaks nothing.
    std::unique_ptr<engine::ProcessorConstructionRecord> layouts = atom->buildPortLayouts();
    std::unique_ptr<ProcessorArray> processors;
    if (atom->createsProcessors()) {
        processors = atom->buildProcessors(*layouts);
    }
    delete mPortLayouts;
    mPortLayouts = layouts.release();
    // Set before the processors are installed, since getProcessCallback reads the shift to choose
    // its routine.
    mOversampling = mPortLayouts->mLayouts.mOversamplingShift;
    if (processors != nullptr) {
        // installProcessors returns the array it replaced, which is null the first time.
        delete installProcessors(processors.release()); // model thread, before publication
    }
}

// Two keys change the node itself; every other key is passed on to the processors. Null arguments
// are ignored.
void AbstractAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr) {
        return;
    }
    if (key == engine::Arguments::kChannelCountKey) {
        if (arguments->count() == 0) {
            return;
        }
        auto* record = dynamic_cast<AtomVoiceCountArguments*>(arguments);
        // The sink belongs to the record, so the pointer is kept only while setVoiceCount runs.
        // Arguments of another type still change the count, but then surplus processors stay in
        // the array.
        mDropSink = record == nullptr ? nullptr : &record->dropped();
        setVoiceCount(arguments->intAt(0));
        mDropSink = nullptr;
        return;
    }
    if (key == engine::Arguments::kPortLayoutKey) {
        auto* record = dynamic_cast<AtomConfigurationArguments*>(arguments);
        if (record == nullptr) {
            return; // only the atom's own record says who frees what
        }
        engine::ProcessorConstructionRecord* oldLayouts = nullptr;
        // If the record carries the layouts already in use, nothing counts as replaced; otherwise
        // the record would be handed an object the node still reads.
        if (record->layouts() != nullptr && record->layouts() != mPortLayouts) {
            oldLayouts = mPortLayouts;
            mPortLayouts = record->layouts();
            mOversampling = mPortLayouts->mLayouts.mOversamplingShift;
        }
        // A record without processors leaves the current ones in place.
        ProcessorArray* oldProcessors = record->processors() == nullptr ? nullptr
                                                                         : installProcessors(record->processors());
        // The record receives what was replaced, or null where nothing was. Nothing is deleted in
        // this method.
        record->exchange(oldLayouts, oldProcessors);
        return;
    }
    forwardArgumentsToProcessors(key, arguments);
}

// Takes over the given array and returns the previous one, which the caller must dispose of.
ProcessorArray* AbstractAtomNode::installProcessors(ProcessorArray* processors) {
    ProcessorArray* old = mProcessors;
    mProcessors = processors;
    for (int32 i = 0; i < processorCount(); ++i) {
        engine::Processor* processor = processorAt(i);
        // The hook comes before the callback update, so whatever it sets on the processor is in
        // place by then.
        processorAdded(processor);
        processor->updateProcessCallback();
        processor->setParent(this);
    }
    // A processor with inputs is enabled once they are connected.
    if (processorCount() > 0 && processorAt(0)->inportCount() == 0) {
        mFlags |= kEnabled;
    } else {
        mFlags &= static_cast<base::core::uint8>(~kEnabled);
    }
    refresh();
    invalidateRootModule();
    return old;
}

// Sets both voice flags together for more than one voice and clears both otherwise. No processors
// are created here; a larger count can only use those already in the array.
void AbstractAtomNode::setVoiceCount(int32 count) {
    mVoiceCount = count;
    mFlags &= static_cast<base::core::uint8>(~(kPolyphonic | kProcessorPerVoice));
    if (count > 1) {
        mFlags |= kPolyphonic | kProcessorPerVoice;
    }
    // Going from 4 voices to 1 moves processors 1 to 3 into the sink instead of deleting them
    // here. Going from 4 to 2 moves none; usableProcessorCount just stops short of the rest.
    if (count <= 1 && processorCount() > 1 && mDropSink != nullptr) {
        mProcessors->moveTailInto(1, *mDropSink);
    }
    voiceModeChanged(count > 1);
    refresh();
}

void AbstractAtomNode::updateEnabled(engine::Processor* processor) {
    bool enabled = true;
    for (uint32 i = 0; i < processor->inportCount(); ++i) {
        const engine::Inport* input = processor->inport(i);
        // A missing or unconnected input disables the node unless the processor calls it optional.
        // A processor without inputs passes the loop and enables it.
        if (!(input != nullptr && input->isConnected()) && !processor->isInputOptional(i)) {
            enabled = false;
            break;
        }
    }
    if (enabled) {
        mFlags |= kEnabled;
    } else {
        mFlags &= static_cast<base::core::uint8>(~kEnabled);
    }
}

// A null source disconnects the port. The voice index is clamped by processorOfVoice, so an
// out-of-range voice acts on the nearest processor.
void AbstractAtomNode::connectVoiceInput(int32 port, int32 voice, engine::Outport* source) {
    engine::Processor* processor = processorOfVoice(voice);
    if (processor == nullptr) {
        return;
    }
    if (source != nullptr) {
        processor->connectInput(static_cast<uint32>(port), source);
    } else {
        processor->disconnectInput(static_cast<uint32>(port));
    }
    // The enabled flag must be current before refresh, because getProcessCallback returns an empty
    // callback without it.
    updateEnabled(processor);
    processor->updateProcessCallback();
    // The node's own callback follows bit 0.
    refresh();
}

engine::ProcessContext& AbstractAtomNode::oversampledContext(engine::ProcessContext& context) const noexcept {
    if (mOversampling < 1 || mOversampling > engine::ProcessContext::kMaxOversamplingShift) {
        return context;
    }
    // Slots start at shift 1, so shift 1 reads slot 0 and shift 2 reads slot 1. An empty slot,
    // like a shift out of range, falls back to the given context.
    engine::ProcessContext* derived = context.mOversampled[mOversampling - 1];
    return derived == nullptr ? context : *derived;
}

void AbstractAtomNode::runAllVoices(engine::ProcessContext& context) {
    const int32 count = usableProcessorCount();
    for (int32 v = 0; v < count; ++v) {
        // The callback is fetched on each run, so one changed by updateProcessCallback is picked
        // up the next time.
        processorAt(v)->processCallback().invoke(context);
    }
}

void AbstractAtomNode::runAllVoicesOversampled(engine::ProcessContext& context) {
    runAllVoices(oversampledContext(context));
}

void AbstractAtomNode::runActiveVoices(engine::ProcessContext& context) {
    // The array is indexed by voice and nonzero means active: {1, 0, 1} with 3 usable processors
    // runs 0 and 2. Without an array every usable voice runs.
    const base::core::uint8* active = findPolyphonicRoot();
    if (active == nullptr) {
        runAllVoices(context);
        return;
    }
    const int32 count = usableProcessorCount();
    for (int32 v = 0; v < count; ++v) {
        if (active[v] != 0) {
            processorAt(v)->processCallback().invoke(context);
        }
    }
}

void AbstractAtomNode::runActiveVoicesOversampled(engine::ProcessContext& context) {
    runActiveVoices(oversampledContext(context));
}

engine::ProcessCallback AbstractAtomNode::getProcessCallback() {
    if ((mFlags & kEnabled) == 0 || processorCount() == 0) {
        return {};
    }
    const bool polyphonic = (mFlags & kPolyphonic) != 0;
    const bool perVoice = (mFlags & kProcessorPerVoice) != 0;
    // With a single voice, no oversampling and no forced routine, the processor's own callback is
    // returned and this node's loop is skipped.
    if (mVoiceCount <= 1 && !polyphonic && !perVoice && (mFlags & kForceRoutine) == 0 && mOversampling == 0) {
        return processorAt(0)->processCallback();
    }
    const bool activeOnly = polyphonic && perVoice && findPolyphonicRoot() != nullptr;
    // Written only when one of the node's own routines is chosen; the earlier returns leave it as
    // it was.
    mRunsAllVoices = !activeOnly;
    if (activeOnly) {
        // Oversampling is settled when the callback is bound, so a later change of shift needs a
        // newly fetched callback to take full effect.
        return mOversampling == 0 ? engine::ProcessCallback::bind<&AbstractAtomNode::runActiveVoices>(this)
                                  : engine::ProcessCallback::bind<&AbstractAtomNode::runActiveVoicesOversampled>(this);
    }
    return mOversampling == 0 ? engine::ProcessCallback::bind<&AbstractAtomNode::runAllVoices>(this)
                              : engine::ProcessCallback::bind<&AbstractAtomNode::runAllVoicesOversampled>(this);
}

// The node itself is activated before its processors, and deactivate goes the other way round.
// Voices marked inactive are skipped here and can be started by activateVoice.
void AbstractAtomNode::activate() {
    ComponentNode::activate();
    const base::core::uint8* active = findPolyphonicRoot();
    for (int32 v = 0; v < usableProcessorCount(); ++v) {
        if (active == nullptr || active[v] != 0) {
            processorAt(v)->activate();
        }
    }
}

void AbstractAtomNode::deactivate() {
    const base::core::uint8* active = findPolyphonicRoot();
    for (int32 v = 0; v < usableProcessorCount(); ++v) {
        if (active == nullptr || active[v] != 0) {
            processorAt(v)->deactivate();
        }
    }
    ComponentNode::deactivate();
}

void AbstractAtomNode::activateVoice(int32 voice) {
    // The index is checked rather than clamped, because clamping would activate another voice's
    // processor. A single-voice node is left to activate.
    if (mVoiceCount >= 2 && voice >= 0 && voice < usableProcessorCount()) {
        processorAt(voice)->activate();
    }
}

void AbstractAtomNode::deactivateVoice(int32 voice) {
    if (mVoiceCount >= 2 && voice >= 0 && voice < usableProcessorCount()) {
        processorAt(voice)->deactivate();
    }
}

engine::Outport* AbstractAtomNode::getVoiceOutport(int32 port, int32 voice) {
    // With one voice, every voice index reads the output of processor 0.
    engine::Processor* processor = hasProcessorPerVoice() ? processorOfVoice(voice) : processorOfVoice(0);
    return processor == nullptr ? nullptr : processor->getOutport(static_cast<uint32>(port));
}

bool AbstractAtomNode::isPolyphonic() {
    return mVoiceCount > 1;
}

bool AbstractAtomNode::hasProcessorPerVoice() {
    return mVoiceCount > 1;
}

int32 AbstractAtomNode::inportLayoutCount() {
    return mPortLayouts == nullptr ? 0 : static_cast<int32>(mPortLayouts->mLayouts.mInputs.count());
}

int32 AbstractAtomNode::outportLayoutCount() {
    return mPortLayouts == nullptr ? 0 : static_cast<int32>(mPortLayouts->mLayouts.mOutputs.count());
}

// Before initialize has stored layouts the count is 0, so every index yields kNoLayout.
// outportLayoutCode works the same way.
int32 AbstractAtomNode::inportLayoutCode(int32 index) {
    if (index < 0 || index >= inportLayoutCount()) {
        return Port::kNoLayout;
    }
    return mPortLayouts->mLayouts.mInputs.code(index);
}

int32 AbstractAtomNode::outportLayoutCode(int32 index) {
    if (index < 0 || index >= outportLayoutCount()) {
        return Port::kNoLayout;
    }
    return mPortLayouts->mLayouts.mOutputs.code(index);
}

bool AbstractAtomNode::canInlineProcessor() {
    return true;
}

void AbstractAtomNode::forwardArgumentsToProcessors(int32 key, engine::Arguments* arguments) {
    // Covers the whole array, not just the usable part, so processors idle under a lower voice
    // count get the same arguments.
    for (int32 i = 0; i < processorCount(); ++i) {
        processorAt(i)->setArguments(key, arguments);
    }
}

void AbstractAtomNode::processorAdded(engine::Processor*) {}

// Called on every setVoiceCount, even if the mode stays the same, and before refresh.
void AbstractAtomNode::voiceModeChanged(bool) {}

bool AbstractAtomNode::allowsVoiceParallel() {
    return true;
}

// Runs one voice without looking at the active flags, so the caller chooses which voices to run.
// An index out of range does nothing.
void AbstractAtomNode::runVoice(int32 voice, engine::ProcessContext& context) {
    if (voice >= 0 && voice < usableProcessorCount()) {
        processorAt(voice)->processCallback().invoke(oversampledContext(context));
    }
}

// Only the direct parent is asked. Null means there is no parent, it is not a component node or it
// supplies no array; callers then treat every voice as active.
const base::core::uint8* AbstractAtomNode::findPolyphonicRoot() const {
    const EngineObjectNode* parent = getParent();
    ComponentNode* component = parent == nullptr ? nullptr : const_cast<EngineObjectNode*>(parent)->asComponentNode();
    return component == nullptr ? nullptr : component->activeVoices();
}

void AbstractAtomNode::invalidateRootModule() {
    if (EngineObjectNode* parent = getParent()) {
        if (ComponentNode* component = parent->asComponentNode()) {
            component->childProcessorsChanged(this);
        }
    }
}

float AbstractAtomNode::oversampledSampleRate() const {
    const engine::Engine* running = engine::currentEngine();
    if (running == nullptr) {
        return 0.0F;
    }
    // The rate is cut to a whole number so that it can be shifted: 48000 with a shift of 2 gives
    // 192000.
    const auto rate = static_cast<base::core::int64>(const_cast<engine::Engine*>(running)->context().mSampleRate);
    return static_cast<float>(rate << mOversampling);
}

} // namespace vnl::core
