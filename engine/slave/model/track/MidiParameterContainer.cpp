/*
 * Turns the short MIDI messages of a track's parameter atoms into wrapped note events, holds them
 * back by the input delay and merges them with the incoming notes. The model class mirrors its
 * parameter list into the node through the node manager. In each process call the atoms push into
 * mMessages through the sink method, the messages move into the ring mDelayStore, and those that
 * fall due join the input's events in the output. The ring must stay in time order, so a block's
 * messages are sorted before they are stored.
 */
#include "engine/slave/model/track/MidiParameterContainer.h"

#include "engine/core/core/NodeManager.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/parameter/MidiParameterAtom.h"
#include "engine/slave/model/track/TypedChildren.h"

#include <algorithm>
#include <cstring>

namespace vnl::core {

namespace {

/// Stable insertion sort by time of `count` events at `events` (a block holds few, nearly sorted).
void sortByTime(engine::NoteEvent* events, int32 count) noexcept {
    for (int32 i = 1; i < count; ++i) {
        const engine::NoteEvent moving = events[i];
        int32 j = i;
        // The strict comparison keeps events of equal time in the order they were sent.
        for (; j > 0 && events[j - 1].getTime() > moving.getTime(); --j)
            events[j] = events[j - 1];
        events[j] = moving;
    }
}

/// The same for the events of a note event buffer (slots are wider than the record).
void sortByTime(engine::EventBufferBase& buffer) noexcept {
    const uint32 count = buffer.count();
    for (uint32 i = 1; i < count; ++i) {
        engine::NoteEvent moving;
        // Copied out first, because the shift below overwrites slot i.
        std::memcpy(&moving, buffer.slot(i), sizeof(moving));
        uint32 j = i;
        for (; j > 0 && buffer.timeAt(j - 1) > moving.getTime(); --j)
            std::memcpy(buffer.slot(j), buffer.slot(j - 1), sizeof(moving));
        std::memcpy(buffer.slot(j), &moving, sizeof(moving));
    }
}

} // namespace

// ---- Model

EngineObjectNode* MidiParameterContainer::createNode() {
    return new MidiParameterContainerNode(this);
}

void MidiParameterContainer::insertParameter(MidiParameterAtom* item, int32 index) {
    // The model's list takes the item even without a manager or node; a node made later reads that
    // list in initialize.
    MidiParameterContainerBase::insertParameter(item, index);
    engine::NodeManager* manager = engine::currentNodeManager();
    EngineObjectNode* node = getNode();
    if (manager == nullptr || node == nullptr || item == nullptr)
        return;
    // Read before getOrCreateNode, after which a new node can't be told from an existing one; only
    // a new one gets its settings node here.
    const bool fresh = item->getNode() == nullptr;
    EngineObjectNode* child = item->getOrCreateNode();
    if (child == nullptr)
        return;
    if (fresh)
        child->attachSettingsNode();
    node->prepareChildInsert(*manager, kParametersList, child);
    manager->addChild(node, kParametersList, child, index, node->ownsChildrenOf(kParametersList));
}

void MidiParameterContainer::removeParameter(MidiParameterAtom* item, int32 index, bool deleted) {
    EngineObject::unpublishChild(getNode(), kParametersList, item, index);
    MidiParameterContainerBase::removeParameter(item, index, deleted);
}

void MidiParameterContainer::clearParameters() {
    // Runs before the base call, because getParameter reads the list that the base call empties.
    EngineObject::unpublishAllChildren(getNode(), kParametersList, getParametersCount(),
                                       [this](int32 i) { return getParameter(i); });
    MidiParameterContainerBase::clearParameters();
}

// ---- Node

MidiParameterContainerNode::MidiParameterContainerNode(MidiParameterContainer* container)
    : ComponentNodeWithChildren(container), mOutput(engine::kNoteEventCode, kOutputCapacity) {}

MidiParameterContainerNode::~MidiParameterContainerNode() = default;

engine::Outport* MidiParameterContainerNode::getOutport(uint32 index) {
    return index == 0 ? &mOutput : nullptr;
}

bool MidiParameterContainerNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0)
        return false;
    // A null source is a request to disconnect and counts as success.
    if (source == nullptr) {
        mInput.disconnect();
        return true;
    }
    return mInput.connect(source);
}

void MidiParameterContainerNode::initialize() {
    ComponentNodeWithChildren::initialize();
    if (mDelayStore == nullptr)
        mDelayStore = std::make_unique<engine::UntouchedSlots<engine::NoteEvent>>(static_cast<size_t>(kDelayCapacity));
    auto* container = static_cast<MidiParameterContainer*>(getObject());
    // A missing atom or node is skipped, so the position is the node list's size and not i: with a
    // null at 1, the atom at 2 lands at position 1.
    for (int32 i = 0; i < container->getParametersCount(); ++i) {
        if (MidiParameterAtom* atom = container->getParameter(i)) {
            if (EngineObjectNode* node = atom->getOrCreateNode())
                addChild(MidiParameterContainer::kParametersList, node, mParameters.size());
        }
    }
}

void MidiParameterContainerNode::attachSettingsNode() {
    ComponentNodeWithChildren::attachSettingsNode();
    for (MidiParameterAtomNode* node : typedChildren<MidiParameterAtomNode>(mParameters))
        node->attachSettingsNode();
}

NodeChildContainerBase* MidiParameterContainerNode::getChildList(int32 index) {
    return index == MidiParameterContainer::kParametersList ? &mParameters : nullptr;
}

void MidiParameterContainerNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    auto* atom = dynamic_cast<MidiParameterAtomNode*>(child);
    if (list != MidiParameterContainer::kParametersList || atom == nullptr)
        return;
    // The atom borrows this pointer until eraseChild or rebuildChildList sets it back to null.
    atom->setContainer(this);
    mParameters.insert(atom, index);
    atom->updateProcessCallback();
}

void MidiParameterContainerNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (list != MidiParameterContainer::kParametersList)
        return;
    if (auto* atom = dynamic_cast<MidiParameterAtomNode*>(child))
        atom->setContainer(nullptr);
    mParameters.eraseNode(child);
}

void MidiParameterContainerNode::rebuildChildList(int32 list) {
    if (list != MidiParameterContainer::kParametersList)
        return;
    for (MidiParameterAtomNode* atom : typedChildren<MidiParameterAtomNode>(mParameters))
        atom->setContainer(nullptr);
    mParameters.clear();
}

void MidiParameterContainerNode::sendMidiParameterMessage(engine::EventTime time, base::core::uint8 status,
                                                          base::core::uint8 data1, base::core::uint8 data2) noexcept {
    // Packs status first: 0x90, 60 and 100 become 0x643C90.
    pushWrappedMidiEvent(time, status | (data1 << 8) | (data2 << 16));
}

void MidiParameterContainerNode::pushWrappedMidiEvent(engine::EventTime time, int32 message) noexcept {
    // Tested before the capacity, so a bad message counts as refused even when the array is full.
    if ((message & 0x80) == 0) {
        ++mRefusedMessages;
        return;
    }
    if (mMessageCount == kMessageCapacity) {
        ++mDroppedEvents;
        return;
    }
    mMessages[static_cast<size_t>(mMessageCount++)] = engine::NoteEvent::wrappedMidi(time, message);
}

void MidiParameterContainerNode::emit(const engine::NoteEvent& event) noexcept {
    if (!mOutput.buffer()->pushNoteEvent(event))
        ++mDroppedEvents;
}

void MidiParameterContainerNode::process(engine::ProcessContext& context) noexcept {
    for (MidiParameterAtomNode* atom : typedChildren<MidiParameterAtomNode>(mParameters)) {
        if (!atom->isBypassed())
            atom->processCallback().invoke(context);
    }

    // The block's messages join the delay store in time order.
    sortByTime(mMessages.data(), mMessageCount);
    // When the ring is full or was never made, the rest of the block is counted as dropped: three
    // messages with room for one add 2.
    for (int32 i = 0; i < mMessageCount; ++i) {
        if (mDelayCount == kDelayCapacity || mDelayStore == nullptr) {
            mDroppedEvents += static_cast<base::core::uint64>(mMessageCount - i);
            break;
        }
        // The write position wraps: read position 16380 with 10 waiting gives slot 6.
        mDelayStore->store(static_cast<size_t>((mDelayRead + mDelayCount) % kDelayCapacity),
                           mMessages[static_cast<size_t>(i)]);
        ++mDelayCount;
    }
    mMessageCount = 0;

    engine::EventBufferBase& out = *mOutput.buffer();
    out.clear();
    // Input events go in first, so the stable sort below leaves them ahead of wrapped events of
    // the same time.
    if (mInput.isConnected()) {
        const engine::EventBufferBase* in = mInput.buffer();
        for (uint32 i = 0; i < in->count(); ++i)
            emit(*static_cast<const engine::NoteEvent*>(in->slot(i)));
    }

    const int32 frames = context.mFrames;
    const int32 delay = std::max(mInputDelay, 0);
    while (mDelayCount > 0) {
        const engine::NoteEvent event = mDelayStore->load(static_cast<size_t>(mDelayRead));
        const int32 frame = event.getTime() >> 8;
        // The ring is in time order, so the first event that is not due ends the search. With 512
        // frames and a delay of 100, frame 450 is not below 412 and waits.
        if (frame >= frames - delay)
            break;
        engine::NoteEvent due = event;
        // The fraction of a frame is dropped here: time 2690 is frame 10, and with a delay of 5 it
        // leaves at 3840, frame 15.
        due.setTime((delay + frame) * 256);
        emit(due);
        mDelayRead = (mDelayRead + 1) % kDelayCapacity;
        --mDelayCount;
    }
    sortByTime(out);
    // Waiting events are re-timed against the next block's start: frame 450 of 512 becomes -62
    // and, with a delay of 100, leaves at frame 38 of the next block.
    for (int32 i = 0; i < mDelayCount; ++i) {
        const auto slot = static_cast<size_t>((mDelayRead + i) % kDelayCapacity);
        engine::NoteEvent event = mDelayStore->load(slot);
        event.setTime(event.getTime() - frames * 256);
        mDelayStore->store(slot, event);
    }
}

} // namespace vnl::core
