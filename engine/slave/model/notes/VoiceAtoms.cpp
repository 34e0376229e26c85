/*
 * Hosts the voice processors at the two borders of a polyphonic section: one that opens single
 * inputs into voices and others that collapse voices again. Each node here runs a single processor
 * that handles every voice itself, so voice indexes select ports of that processor and not
 * separate processors. Connections decide whether the node is enabled, and only an enabled node
 * offers a process callback. Whatever a processor needs from its surroundings is handed over in
 * processorAdded, which is run again when the parent or an attached node changes. The atoms build
 * the nodes and post their attribute values as keyed arguments.
 */
#include "engine/slave/model/notes/VoiceAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "engine/slave/model/notes/VoiceProcessors.h"
#include "schema/vantel_common_atoms/Enums.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/modulation/ModulationSourceAtom.h"
#include "engine/slave/model/parameter/DecimalValueAtom.h"

#include <memory>

namespace vnl::common_atoms {

namespace {

/// Wakes the root above `node` (the node forwards the change to its parents).
void wakeRoot(void* node) {
    // The pointer must have been made from an EngineObjectNode pointer, since a cast from void
    // cannot adjust for a different base class.
    static_cast<vnl::core::EngineObjectNode*>(node)->propagateChangeToParents();
}

/// The ordinal of an enumeration value, -1 for none.
int32 ordinalOf(const solvane::core::EnumValue* value) {
    return value != nullptr ? value->getOrdinal() : -1;
}

} // namespace

// ---- Nodes

SingleProcessorVoiceNode::SingleProcessorVoiceNode(vnl::core::Atom* atom, Border border) noexcept
    : AbstractAtomNode(atom), mBorder(border) {}

// Clearing both flags whatever the count keeps the node at one processor even with several voices.
// The count still matters to connectInput, which connects one source to that many voices.
void SingleProcessorVoiceNode::setVoiceCount(int32 count) {
    mVoiceCount = count;
    mFlags &= static_cast<base::core::uint8>(~(kPolyphonic | kProcessorPerVoice));
    voiceModeChanged(count > 1);
    refresh();
}

// An empty callback means the node does no work in the block, which is the state until
// updateEnabled has found the first row connected.
engine::ProcessCallback SingleProcessorVoiceNode::getProcessCallback() {
    if ((mFlags & kEnabled) == 0 || processorCount() == 0) {
        return {};
    }
    return processorAt(0)->processCallback();
}

// A closing node has one output for all voices, so the voice index is ignored there. An opening
// node has an outport per port and voice, and an index out of range gives null.
engine::Outport* SingleProcessorVoiceNode::getVoiceOutport(int32 port, int32 voice) {
    if (processorCount() == 0 || port < 0) {
        return nullptr;
    }
    engine::Processor* processor = processorAt(0);
    if (mBorder == Border::Closing) {
        return processor->getOutport(static_cast<uint32>(port));
    }
    // The cast is unchecked: a node constructed as opening must hold an expander processor, and a
    // closing one a reducer.
    auto* expander = static_cast<engine::PolyphonicExpanderProcessor*>(processor);
    if (voice < 0 || static_cast<uint32>(voice) >= expander->voiceCount() ||
        static_cast<uint32>(port) >= expander->outportCount()) {
        return nullptr;
    }
    return expander->polyphonicOutport(static_cast<uint32>(port), static_cast<uint32>(voice));
}

// The mirror image of getVoiceOutport: here the closing side selects the inport by voice, while
// the opening side has one inport per port and ignores the voice.
void SingleProcessorVoiceNode::connectVoiceInput(int32 port, int32 voice, engine::Outport* source) {
    if (processorCount() == 0 || port < 0) {
        return;
    }
    engine::Processor* processor = processorAt(0);
    engine::Inport* input = nullptr;
    if (mBorder == Border::Closing) {
        auto* reducer = static_cast<engine::PolyphonicReducerProcessor*>(processor);
        if (voice >= 0) {
            input = reducer->polyphonicInport(static_cast<uint32>(port), static_cast<uint32>(voice));
        }
    } else if (static_cast<uint32>(port) < processor->inportCount()) {
        input = processor->inport(static_cast<uint32>(port));
    }
    if (input == nullptr) {
        return;
    }
    // A null source is a valid request and disconnects the input. Either way the enabled state is
    // worked out again, so removing a source can switch the node off.
    if (source != nullptr) {
        input->connect(source);
    } else {
        input->disconnect();
    }
    updateEnabled();
}

// A plain connection carries no voice. On a closing node the one source therefore feeds every
// voice, and at least voice 0 while the voice count is still 0.
bool SingleProcessorVoiceNode::connectInput(uint32 index, engine::Outport* source) {
    if (mBorder == Border::Opening) {
        connectVoiceInput(static_cast<int32>(index), 0, source);
        return true;
    }
    for (int32 v = 0; v < std::max(mVoiceCount, 1); ++v) {
        connectVoiceInput(static_cast<int32>(index), v, source);
    }
    return true;
}

void SingleProcessorVoiceNode::updateEnabled() {
    const base::core::uint8 before = mFlags;
    // Enabled once the first row (notes, or every voice's audio) has a source.
    bool enabled = processorCount() > 0;
    if (enabled) {
        engine::Processor* processor = processorAt(0);
        if (mBorder == Border::Closing) {
            auto* reducer = static_cast<engine::PolyphonicReducerProcessor*>(processor);
            // One voice without a source is enough to disable the node: with four voices, three
            // connected inputs leave it off until the fourth arrives.
            for (uint32 v = 0; v < reducer->voiceCount() && enabled; ++v) {
                const engine::Inport* input = reducer->polyphonicInport(0, v);
                enabled = input != nullptr && input->isConnected();
            }
        } else {
            const engine::Inport* input = processor->inportCount() > 0 ? processor->inport(0) : nullptr;
            enabled = input != nullptr && input->isConnected();
        }
    }
    mFlags = enabled ? static_cast<base::core::uint8>(mFlags | kEnabled)
                     : static_cast<base::core::uint8>(mFlags & ~kEnabled);
    // Connecting voices one by one calls this each time, so the refresh is limited to the calls
    // that really flip the flag.
    if (mFlags != before) {
        refresh();
    }
}

// rootVoiceState() looks at the parent, so a processor added before the node had one received a
// null state. Running processorAdded again after the base call gives it the state of the new
// parent.
void SingleProcessorVoiceNode::setParent(engine::Processable* parent) {
    AbstractAtomNode::setParent(parent);
    if (processorCount() > 0) {
        processorAdded(processorAt(0));
    }
}

// The single processor covers all voices, so there is nothing to switch on or off for one of them.
void SingleProcessorVoiceNode::activateVoice(int32) {}

void SingleProcessorVoiceNode::deactivateVoice(int32) {}

// Only the direct parent is examined. If it is not a root module node the result is null, and the
// processors are given that null.
vnl::core::ModuleVoiceState* SingleProcessorVoiceNode::rootVoiceState() const {
    auto* root = dynamic_cast<vnl::core::RootGenericModuleNode*>(getParentNode());
    return root != nullptr ? &root->voiceState() : nullptr;
}

// The three attached nodes belong to this node once attached. A node that leaves through
// forgetChild clears its slot first and is not deleted here.
PolyphonicNoteVoiceNode::~PolyphonicNoteVoiceNode() {
    delete mSpreadNode;
    delete mHelperNode;
    delete mGlideNode;
}

void PolyphonicNoteVoiceNode::attachGlideNode(vnl::core::EngineObjectNode* node) {
    mGlideNode = node;
    if (node != nullptr) {
        // The parent link lets a glide node deleted on its own leave this slot (forgetChild), not go twice.
        node->setParent(this);
        node->updateProcessCallback();
    }
}

void PolyphonicNoteVoiceNode::attachSharedMemoryHelper(vnl::core::EngineSharedMemoryHelperNode* node) noexcept {
    mHelperNode = node;
    if (node != nullptr) {
        node->forwardTo(this, -1); // a parent, no forwarded arguments
    }
}

// The parent link and the wiring come before the callback update, so the callback is chosen with
// the inputs already in place.
void PolyphonicNoteVoiceNode::attachSpreadNode(vnl::core::ModulationSourceAtomNode* node) {
    mSpreadNode = node;
    if (node != nullptr) {
        node->setParent(this);
        wireSpread();
        node->updateProcessCallback();
    }
}

void PolyphonicNoteVoiceNode::wireSpread() {
    if (mSpreadNode != nullptr) {
        feedModulationSource(*mSpreadNode);
    }
}

void PolyphonicNoteVoiceNode::feedModulationSource(vnl::core::ModulationSourceAtomNode& source) {
    // At least voice 0 is wired, even if the source reports no usable processors yet. A voice for
    // which this node has no outport is passed on as null.
    const int32 voices = std::max(source.usableProcessorCount(), 1);
    for (int32 v = 0; v < voices; ++v) {
        source.connectVoiceInput(0, v, getVoiceOutport(kSpreadOutport, v));
    }
}

bool PolyphonicNoteVoiceNode::connectInput(uint32 index, engine::Outport* source) {
    const bool changed = SingleProcessorVoiceNode::connectInput(index, source);
    // The spread is wired again after each input connection, so it follows the voice outports as
    // they stand after the base call.
    wireSpread();
    return changed;
}

// The glide and spread nodes are held in slots of this class, so the call is passed on to them
// explicitly after the base class has handled its own part.
void PolyphonicNoteVoiceNode::attachSettingsNode() {
    SingleProcessorVoiceNode::attachSettingsNode();
    if (mGlideNode != nullptr) {
        mGlideNode->attachSettingsNode();
    }
    if (mSpreadNode != nullptr) {
        mSpreadNode->attachSettingsNode();
    }
}

bool PolyphonicNoteVoiceNode::forgetChild(vnl::core::EngineObjectNode* child) {
    // The spread node is only fed by this node and its pointer is not handed to the processor, so
    // clearing the slot and the parent link is enough.
    if (child != nullptr && child == mSpreadNode) {
        mSpreadNode = nullptr;
        child->setParent(nullptr);
        return true;
    }
    if (child == nullptr || (child != mGlideNode && child != mHelperNode)) {
        return SingleProcessorVoiceNode::forgetChild(child);
    }
    if (child == mGlideNode) {
        mGlideNode = nullptr;
    } else {
        mHelperNode = nullptr;
    }
    child->setParent(nullptr);
    // The processor still holds the pointer of the glide or helper node that is leaving. Running
    // processorAdded with the slot already cleared replaces it with null, so the slot has to be
    // emptied first.
    if (processorCount() > 0) {
        processorAdded(processorAt(0));
    }
    return true;
}

// This can run several times for the same processor, after a parent change or a forgotten child,
// so each call hands over the complete set of links and not just what changed.
void PolyphonicNoteVoiceNode::processorAdded(engine::Processor* processor) {
    auto* voices = dynamic_cast<PolyphonicNoteVoiceProcessor*>(processor);
    if (voices == nullptr) {
        return;
    }
    voices->setVoiceState(rootVoiceState());
    // The explicit cast fixes the pointer type before it turns into void, matching the type
    // wakeRoot casts back to.
    voices->setWakeHook(&wakeRoot, static_cast<vnl::core::EngineObjectNode*>(this));
    // Without a glide node both the node and its outport are passed as null, which also removes an
    // earlier glide source.
    voices->setGlideSource(mGlideNode, mGlideNode != nullptr ? mGlideNode->getOutport(0) : nullptr);
    voices->setSharedMemoryHelper(mHelperNode);
    wireSpread();
}

void VoiceCollapsingNode::processorAdded(engine::Processor* processor) {
    auto* collapsing = dynamic_cast<VoiceCollapsingProcessor*>(processor);
    if (collapsing == nullptr) {
        return;
    }
    collapsing->setVoiceState(rootVoiceState());
    if (auto* combiner = dynamic_cast<AudioVoiceCombinerProcessor*>(processor)) {
        auto* root = dynamic_cast<vnl::core::RootGenericModuleNode*>(getParentNode());
        // Without a root module above, the combiner is set to true mono; otherwise the root
        // decides.
        combiner->setTrueMono(root == nullptr || root->isTrueMono());
    }
}

// ---- Atoms

vnl::core::EngineObjectNode* PolyphonicNoteVoiceAtom::createNode() {
    // The smart pointer holds the node while the attached ones are created, so an exception on the
    // way frees it together with those already attached.
    auto node = std::make_unique<PolyphonicNoteVoiceNode>(this);
    if (vnl::core::DecimalValueAtom* glide = getGlideTime()) {
        node->attachGlideNode(glide->getOrCreateNode());
    }
    if (auto* helper = dynamic_cast<vnl::core::EngineSharedMemoryHelper*>(getEngineSharedMemoryHelper())) {
        // If the created node is of another type the cast gives null, which the attach method
        // accepts and leaves unattached.
        node->attachSharedMemoryHelper(dynamic_cast<vnl::core::EngineSharedMemoryHelperNode*>(helper->getOrCreateNode()));
    }
    if (vnl::core::ModulationSourceAtom* spread = getVoiceStackSpread()) {
        node->attachSpreadNode(dynamic_cast<vnl::core::ModulationSourceAtomNode*>(spread->getOrCreateNode()));
    }
    return node.release();
}

const engine::ProcessorCreatorSingletonBase* PolyphonicNoteVoiceAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<PolyphonicNoteVoiceProcessor>::instance();
}

// As in the setters below, the base class stores the value before it is posted under the
// processor's key, so the atom and the message agree.
void PolyphonicNoteVoiceAtom::setUserRequestedVoices(int32 value) {
    PolyphonicNoteVoiceAtomBase::setUserRequestedVoices(value);
    sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kRequestedVoicesKey, engine::Arguments::ofInt(value));
}

void PolyphonicNoteVoiceAtom::setSoftVoiceLimit(int32 value) {
    PolyphonicNoteVoiceAtomBase::setSoftVoiceLimit(value);
    sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kSoftVoiceLimitKey, engine::Arguments::ofInt(value));
}

void PolyphonicNoteVoiceAtom::setVoiceStacking(int32 value) {
    PolyphonicNoteVoiceAtomBase::setVoiceStacking(value);
    sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kVoiceStackingKey, engine::Arguments::ofInt(value));
}

void PolyphonicNoteVoiceAtom::setMonoMode(MonoMode* value) {
    PolyphonicNoteVoiceAtomBase::setMonoMode(value);
    sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kAlternatingMonoKey,
                        engine::Arguments::ofBool(ordinalOf(value) == 1));
}

void PolyphonicNoteVoiceAtom::setLegatoGlide(bool value) {
    PolyphonicNoteVoiceAtomBase::setLegatoGlide(value);
    sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kLegatoGlideKey, engine::Arguments::ofBool(value));
}

void PolyphonicNoteVoiceAtom::setStealSameKey(bool value) {
    PolyphonicNoteVoiceAtomBase::setStealSameKey(value);
    sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kStealSameKeyKey, engine::Arguments::ofBool(value));
}

void PolyphonicNoteVoiceAtom::setStealFadeTime(int32 value) {
    PolyphonicNoteVoiceAtomBase::setStealFadeTime(value);
    sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kStealFadeTimeKey, engine::Arguments::ofInt(value));
}

void PolyphonicNoteVoiceAtom::setRetriggerMode(vnl::core::VoiceRetriggerMode* value) {
    PolyphonicNoteVoiceAtomBase::setRetriggerMode(value);
    // Unlike the mono mode, a null value is stored but not posted, so no message changes the mode
    // the processor already uses. The voice priority below is treated the same way.
    if (value != nullptr) {
        sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kRetriggerModeKey,
                            engine::Arguments::ofInt(value->getOrdinal()));
    }
}

void PolyphonicNoteVoiceAtom::setVoicePriority(vnl::core::VoicePriority* value) {
    PolyphonicNoteVoiceAtomBase::setVoicePriority(value);
    if (value != nullptr) {
        sendArgumentsToNode(PolyphonicNoteVoiceProcessor::kVoicePriorityKey,
                            engine::Arguments::ofInt(value->getOrdinal()));
    }
}

// The spread source is told as well, so that its voice mode changes together with this atom's.
// updateVoiceCount does the same for the number of voices, which feedModulationSource later relies
// on through the source's usable processors.
void PolyphonicNoteVoiceAtom::polyphonyChanged(bool polyphonic) {
    PolyphonicNoteVoiceAtomBase::polyphonyChanged(polyphonic);
    if (vnl::core::ModulationSourceAtom* spread = getVoiceStackSpread()) {
        spread->polyphonyChanged(polyphonic);
    }
}

void PolyphonicNoteVoiceAtom::updateVoiceCount() {
    PolyphonicNoteVoiceAtomBase::updateVoiceCount();
    if (vnl::core::ModulationSourceAtom* spread = getVoiceStackSpread()) {
        spread->updateVoiceCount();
    }
}

vnl::core::EngineObjectNode* AudioVoiceCombinerAtom::createNode() {
    // The sum atom below uses the same node class; the two differ in the processor creator they
    // return, and only a combiner processor receives the true mono setting.
    return new VoiceCollapsingNode(this);
}

const engine::ProcessorCreatorSingletonBase* AudioVoiceCombinerAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<AudioVoiceCombinerProcessor>::instance();
}

void AudioVoiceCombinerAtom::setFadeOutTime(int32 value) {
    AudioVoiceCombinerAtomBase::setFadeOutTime(value);
    sendArgumentsToNode(AudioVoiceCombinerProcessor::kFadeOutTimeKey, engine::Arguments::ofInt(value));
}

vnl::core::EngineObjectNode* AudioVoiceSumAtom::createNode() {
    return new VoiceCollapsingNode(this);
}

const engine::ProcessorCreatorSingletonBase* AudioVoiceSumAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<AudioVoiceSumProcessor>::instance();
}

} // namespace vnl::common_atoms
