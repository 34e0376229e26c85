/*
 * Passes a modulation source's signal to the mappings that read it and, when the source runs
 * voices, averages them into one mono buffer. A mapping calls updateMonoOutput() and then reads
 * output 0, or asks for a single voice through voiceSourceOutport(). The node also keeps the list
 * of its mappings, and a mapping's list entry and its pointer back to the source have to change
 * together. Larger list storage is allocated in prepareChildInsert() and swapped in by
 * setArguments() before the insertion needs it. The atom at the end keeps the model's list and the
 * node's in step.
 */
#include "engine/slave/model/modulation/ModulationSourceAtom.h"

#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/modulation/DeviceModulationMapping.h"

#include <algorithm>
#include <memory>

namespace vnl::core {

namespace {

// The argument record keeps its storage untyped, so the type has to be restored before freeing.
void freeMappingStorage(void* storage) noexcept {
    NodeChildContainerBase::freeStorage(static_cast<EngineObjectNode**>(storage));
}

/// The buffer at the end of `outport`'s chain, or null.
const engine::AudioBuffer* audioBufferOf(engine::Outport* outport) noexcept {
    auto* audio = dynamic_cast<engine::AudioOutport*>(outport);
    return audio != nullptr ? audio->chainEndAudioBuffer() : nullptr;
}

} // namespace

// ---- Processor

engine::Outport* ModulationSourceAtomProcessor::getOutport(uint32 index) {
    if (index != 0) {
        return nullptr;
    }
    // Hands out the connected port itself, so nothing is copied or processed. Without a source,
    // readers get a silent one-channel port and need no null check.
    return mSource != nullptr ? mSource : &engine::AudioOutport::silence(1);
}

bool ModulationSourceAtomProcessor::inputConnected(uint32 index) {
    if (index == 0 && !mInports.empty() && mInports[0] != nullptr) {
        mSource = mInports[0]->outport();
    }
    return common_atoms::LayoutPortsProcessor::inputConnected(index);
}

void ModulationSourceAtomProcessor::inputDisconnected(uint32 index) {
    if (index == 0) {
        mSource = nullptr;
    }
    common_atoms::LayoutPortsProcessor::inputDisconnected(index);
}

// ---- Node

ModulationSourceAtomNode::ModulationSourceAtomNode(Atom* atom) : AbstractAtomNode(atom), mMonoOutput(1, kMonoFrames) {
    // The silent outport is made here, off the audio thread.
    (void)engine::AudioOutport::silence(1);
    // Anyone who reads the mean before the first update gets zeros.
    common_atoms::writeConstant(*mMonoOutput.buffer(), 0.0f);
}

// With voices, output 0 is the node's own mean buffer, which is only as fresh as the last
// updateMonoOutput() call.
engine::Outport* ModulationSourceAtomNode::getOutport(uint32 index) {
    if (!runsVoices()) {
        return AbstractAtomNode::getOutport(index);
    }
    return index == 0 ? &mMonoOutput : nullptr;
}

engine::Outport* ModulationSourceAtomNode::voiceSourceOutport(int32 voice) noexcept {
    const int32 processors = usableProcessorCount();
    if (processors == 0 || voice < 0) {
        return nullptr;
    }
    // With four usable processors and voices running, voice 2 reads processor 2, while voice 6
    // falls back to processor 0. Without voices every valid index reads processor 0.
    return processorAt(runsVoices() && voice < processors ? voice : 0)->getOutport(0);
}

void ModulationSourceAtomNode::updateMonoOutput(const engine::ProcessContext& context) noexcept {
    // Several mappings may ask in the same block; the stamp lets the first one compute the mean
    // and the others reuse it.
    if (!runsVoices() || mBlockStamp == context.mBlockCounter) {
        return;
    }
    mBlockStamp = context.mBlockCounter;
    engine::AudioBuffer& mono = *mMonoOutput.buffer();
    // Cleared before the checks below, so each early return leaves silence and not the previous
    // block's mean.
    common_atoms::writeConstant(mono, 0.0f);
    const base::core::uint8* active = findPolyphonicRoot();
    if (active == nullptr) {
        return;
    }
    if (context.mFrames > kMonoFrames) {
        // A block longer than the mono buffer is counted and not mixed, which leaves the mean at
        // zero for that block.
        ++mOversizedBlocks;
        return;
    }
    const auto frames = static_cast<uint32>(std::max(context.mFrames, 0));
    int32 contributors = 0;
    // Limits the index for both the activity flags and the processors: eight voices with four
    // usable processors give four passes.
    const int32 voices = std::min(voiceCount(), usableProcessorCount());
    for (int32 v = 0; v < voices; ++v) {
        if (active[v] == 0) {
            continue;
        }
        const engine::AudioBuffer* signal = audioBufferOf(processorAt(v)->getOutport(0));
        // Only mono signals that cover the block can be mixed. A constant signal is accepted
        // whatever its length.
        if (signal == nullptr || signal->channels() != 1 || (!signal->isConstant() && signal->maxFrames() < context.mFrames)) {
            continue;
        }
        // The first voice is copied over the zeros and later ones are added to it.
        if (contributors == 0) {
            mono.copyFrom(*signal, static_cast<int32>(frames));
        } else {
            engine::AudiobufferOperations::addInPlace(mono, *signal, frames);
        }
        ++contributors;
    }
    // Divides by the voices actually mixed, so skipped ones do not lower the mean: 0.2 and 0.4
    // with a third voice inactive give 0.6 x 0.5 = 0.3. A single contributor is already its own
    // mean.
    if (contributors > 1) {
        engine::AudiobufferOperations::multiplyScalarInPlace(mono, 1.0f / static_cast<float>(contributors), frames);
    }
}

void ModulationSourceAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == ChildStorageArguments::kKey) {
        auto* record = dynamic_cast<ChildStorageArguments*>(arguments);
        if (record != nullptr && record->list() == kMappingList) {
            int64 capacity = record->storageCapacity();
            // The node takes the larger array and the replaced one goes back into the record along
            // with its capacity, so nothing is freed at this point.
            EngineObjectNode** old =
                mMappings.adoptStorage(static_cast<EngineObjectNode**>(record->storage()), capacity);
            record->exchange(old, capacity);
        }
        return;
    }
    AbstractAtomNode::setArguments(key, arguments);
}

void ModulationSourceAtomNode::addChild(int32 list, engine::EngineObjectNode* child, int64 index) {
    auto* mapping = dynamic_cast<DeviceModulationMappingNode*>(child);
    if (list != kMappingList || mapping == nullptr) {
        return;
    }
    mMappings.insert(mapping, index);
    mapping->setSourceNode(this);
}

void ModulationSourceAtomNode::removeChild(int32 list, engine::EngineObjectNode* child, int64) {
    auto* mapping = dynamic_cast<DeviceModulationMappingNode*>(child);
    // The erase is part of the condition: a mapping that is not in this list keeps its source
    // pointer, which may belong to another node.
    if (list != kMappingList || mapping == nullptr || !mMappings.eraseNode(mapping)) {
        return;
    }
    mapping->setSourceNode(nullptr);
}

void ModulationSourceAtomNode::childrenChanged(int32 list) {
    if (list != kMappingList) {
        return;
    }
    // The links are cut while the list can still be walked; after clear() the mappings would go on
    // reading this node with no way to reach them.
    for (int64 i = 0; i < mMappings.size(); ++i) {
        mMappings.at(i)->setSourceNode(nullptr);
    }
    mMappings.clear();
}

void ModulationSourceAtomNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode*) {
    if (list != kMappingList) {
        return;
    }
    int64 capacity = 0;
    // Storage comes back only when the list has to grow, so most insertions post no record. When
    // one is posted, it has to reach the node ahead of the insertion itself.
    if (EngineObjectNode** storage = mMappings.planInsert(capacity)) {
        manager.setArguments(this, ChildStorageArguments::kKey,
                             new ChildStorageArguments(list, storage, capacity, &freeMappingStorage));
    }
}

void ModulationSourceAtomNode::prepareChildErase(engine::NodeManager&, int32 list, EngineObjectNode*) {
    if (list == kMappingList) {
        mMappings.planErase();
    }
}

bool ModulationSourceAtomNode::forgetChild(EngineObjectNode* child) {
    if (auto* mapping = dynamic_cast<DeviceModulationMappingNode*>(child); mapping != nullptr &&
                                                                            mMappings.eraseNode(mapping)) {
        mapping->setSourceNode(nullptr);
        return true;
    }
    return AbstractAtomNode::forgetChild(child);
}

void ModulationSourceAtomNode::removedFromGraph() {
    // The mapping nodes go with this node: no parameter may keep reading them.
    for (int64 i = 0; i < mMappings.size(); ++i) {
        DeviceModulationMappingNode* mapping = mMappings.at(i);
        // Cleared first, so the mapping's own removedFromGraph() finds no source and does not call
        // back into this node.
        mapping->setSourceNode(nullptr);
        if (EngineObjectNode* parameter = mapping->getParent()) {
            parameter->forgetChild(mapping);
            mapping->setParent(nullptr);
        }
    }
    AbstractAtomNode::removedFromGraph();
}

// A new processor has no source yet. If the parent is a feeder, it is asked to connect one; any
// other parent is passed over.
void ModulationSourceAtomNode::processorAdded(engine::Processor*) {
    if (auto* feeder = dynamic_cast<ModulationSourceFeeder*>(getParent())) {
        feeder->feedModulationSource(*this);
    }
}

// A change between one voice and several alters which processors need a source, so the feeder
// connects them again.
void ModulationSourceAtomNode::voiceModeChanged(bool) {
    if (auto* feeder = dynamic_cast<ModulationSourceFeeder*>(getParent())) {
        feeder->feedModulationSource(*this);
    }
}

// ---- Atom

const engine::ProcessorCreatorSingletonBase* ModulationSourceAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<ModulationSourceAtomProcessor>::instance();
}

EngineObjectNode* ModulationSourceAtom::createNode() {
    // Held by the smart pointer until the mappings are linked, so an exception on the way does not
    // leak the node.
    auto node = std::make_unique<ModulationSourceAtomNode>(this);
    for (int32 i = 0; i < getMappingsCount(); ++i) {
        DeviceModulationMapping* mapping = getMapping(i);
        auto* mappingNode =
            mapping == nullptr ? nullptr : dynamic_cast<DeviceModulationMappingNode*>(mapping->getOrCreateNode());
        // A mapping that appears twice in the model is linked once. Appending at size() closes
        // gaps: A, null, B in the model become A at 0 and B at 1.
        if (mappingNode != nullptr && node->mappings().indexOf(mappingNode) < 0) {
            node->addChild(ModulationSourceAtomNode::kMappingList, mappingNode, node->mappings().size());
        }
    }
    return node.release();
}

void ModulationSourceAtom::insertMapping(DeviceModulationMapping* item, int32 index) {
    ModulationSourceAtomBase::insertMapping(item, index);
    EngineObject::publishChild(getNode(), ModulationSourceAtomNode::kMappingList, item, index);
}

void ModulationSourceAtom::removeMapping(DeviceModulationMapping* item, int32 index, bool deleted) {
    // Comes before the base call, which may let go of the item; insertMapping() uses the opposite
    // order because the item has to be in the model first.
    EngineObject::unpublishChild(getNode(), ModulationSourceAtomNode::kMappingList, item, index);
    ModulationSourceAtomBase::removeMapping(item, index, deleted);
}

void ModulationSourceAtom::clearMappings() {
    // The count and the getter read the model's list, so this has to run before the base class
    // empties it.
    EngineObject::unpublishAllChildren(getNode(), ModulationSourceAtomNode::kMappingList, getMappingsCount(),
                                       [this](int32 i) { return getMapping(i); });
    ModulationSourceAtomBase::clearMappings();
}

} // namespace vnl::core
