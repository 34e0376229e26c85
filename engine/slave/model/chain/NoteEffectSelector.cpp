/*
 * Sends incoming notes to the chain currently selected and merges the chains' note outputs into
 * one. A note-off goes to the chain that took its note-on, and a held sustain pedal stays with the
 * chain where it went down, even if the selection has moved since. The key map, the per-chain key
 * records and the latched pedal chain all refer to chains by index, so chainInserted, chainRemoved
 * and chainsCleared must keep them in step with the chain list. Record storage grows through
 * arguments prepared before an insertion, so the insertion itself never allocates.
 */
#include "engine/slave/model/chain/NoteEffectSelector.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"

#include <algorithm>

namespace vnl::core {
namespace {

constexpr size_t kInitialRecords = 16;

/// Record storage sent ahead of a chain insertion; the storage given up travels back.
class KeyRecordStorageArguments final : public engine::Arguments {
public:
    explicit KeyRecordStorageArguments(size_t capacity) { mStorage.reserve(capacity); }
    std::vector<NoteEffectSelectorNode::KeyRecord> mStorage;
};

// Tests for a control change on any of the 16 channels with controller 64, the sustain pedal.
// Status sits in the low byte, the controller in the next and the value in the third: 0x7F40B0 is
// status 0xB0, controller 64, value 127.
bool isSustain(const engine::NoteEvent& event) {
    const int32 message = event.getMidiMessage();
    const int32 status = message & 0xFF;
    return event.getEventType() == engine::WRAPPED_MIDI_EVENT && status >= 0xB0 && status <= 0xBF &&
           ((message >> 8) & 0x7F) == 64;
}

} // namespace

NoteEffectSelectorNode::NoteEffectSelectorNode(NoteEffectSelector* selector)
    : ChainSelectorNode(selector), mNoteOutput(engine::kNoteEventCode, 64) {
    mRecords.reserve(kInitialRecords);
    // -1 marks a key that no chain is holding.
    std::fill(std::begin(mKeyMap), std::end(mKeyMap), -1);
}

engine::Outport* NoteEffectSelectorNode::getOutport(uint32 index) {
    return index == 1 ? &mNoteOutput : ChainSelectorNode::getOutport(index);
}

void NoteEffectSelectorNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kRecordStorageKey) {
        // The capacity check means assign copies the records without allocating. After the swap
        // the old storage belongs to the arguments object and is freed with it, not here.
        if (auto* storage = dynamic_cast<KeyRecordStorageArguments*>(arguments);
            storage != nullptr && storage->mStorage.capacity() >= mRecords.size()) {
            storage->mStorage.assign(mRecords.begin(), mRecords.end());
            mRecords.swap(storage->mStorage);
        }
        return;
    }
    ChainSelectorNode::setArguments(key, arguments);
}

void NoteEffectSelectorNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    ChainSelectorNode::prepareChildInsert(manager, list, child);
    // A planned capacity of 0 means planning has not begun, so it starts from the real vector.
    // From then on the planned numbers count changes that are prepared but perhaps not yet
    // applied.
    if (mPlannedCapacity == 0) {
        mPlannedRecords = mRecords.size();
        mPlannedCapacity = mRecords.capacity();
    }
    // With 16 records planned in a capacity of 16, the next insertion makes 17 and sends storage
    // for 32.
    if (++mPlannedRecords > mPlannedCapacity) {
        mPlannedCapacity = std::max(mPlannedCapacity * 2, mPlannedRecords);
        manager.setArguments(this, kRecordStorageKey, new KeyRecordStorageArguments(mPlannedCapacity));
    }
}

void NoteEffectSelectorNode::prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    ChainSelectorNode::prepareChildErase(manager, list, child);
    if (mPlannedCapacity == 0) {
        mPlannedRecords = mRecords.size();
        mPlannedCapacity = mRecords.capacity();
    }
    if (mPlannedRecords > 0) {
        --mPlannedRecords;
    }
}

void NoteEffectSelectorNode::afterListChange() {
    refresh();
    if (isBypassed()) {
        setBypassed(false);
    }
}

void NoteEffectSelectorNode::chainInserted(int64 index) {
    ChainSelectorNode::chainInserted(index);
    // Room was sent ahead; a record that would have to grow the storage here is not made.
    if (mRecords.size() < mRecords.capacity() && index >= 0 && static_cast<size_t>(index) <= mRecords.size()) {
        mRecords.insert(mRecords.begin() + index, KeyRecord{});
    }
    // Keys held by chains at or behind the new one move up with them: after an insertion at 1, a
    // key mapped to 1 maps to 2, while one mapped to 0 stays.
    for (int32& chain : mKeyMap) {
        if (chain != -1 && chain >= index) {
            ++chain;
        }
    }
    if (mLatched && mLatchedChain >= index) {
        ++mLatchedChain;
    }
}

void NoteEffectSelectorNode::chainRemoved(int64 index) {
    ChainSelectorNode::chainRemoved(index);
    if (index >= 0 && static_cast<size_t>(index) < mRecords.size()) {
        mRecords.erase(mRecords.begin() + index);
    }
    // Keys of the removed chain become free, so their later note-offs are dropped; keys of chains
    // behind it move down by one.
    for (int32& chain : mKeyMap) {
        if (chain == index) {
            chain = -1;
        } else if (chain > index) {
            --chain;
        }
    }
    if (mLatched && mLatchedChain == index) {
        mLatched = false;
        mLatchedChain = -1;
    } else if (mLatched && mLatchedChain > index) {
        --mLatchedChain;
    }
    afterListChange();
}

void NoteEffectSelectorNode::chainsCleared() {
    ChainSelectorNode::chainsCleared();
    // Clearing keeps the vector's capacity, so later insertions can reuse the room.
    mRecords.clear();
    std::fill(std::begin(mKeyMap), std::end(mKeyMap), -1);
    mLatched = false;
    mLatchedChain = -1;
    afterListChange();
}

engine::ProcessCallback NoteEffectSelectorNode::getProcessCallback() {
    // Bound even without chains, because process must then still copy the input notes to the
    // output.
    return engine::ProcessCallback::bind<&NoteEffectSelectorNode::process>(this);
}

void NoteEffectSelectorNode::send(int32 chain, const engine::NoteEvent& event) {
    if (chain < 0 || chain >= chainCount()) {
        return;
    }
    if (engine::EventBufferBase* notes = chainAt(chain)->dedicatedNoteBuffer()) {
        notes->pushNoteEvent(event);
    }
}

void NoteEffectSelectorNode::route(const engine::NoteEvent& event) {
    const int32 key = event.getStoredKey();
    const bool keyed = event.getEventType() == engine::NOTE_ON || event.getEventType() == engine::NOTE_OFF;
    if (keyed && (key < 0 || key >= 128)) {
        return; // never indexes the key map
    }
    if (event.getEventType() == engine::NOTE_OFF) {
        // The key map decides, not the current index: if key 60 went down in chain 0 and the
        // selection is now 2, the note-off still reaches chain 0.
        const int32 chain = mKeyMap[key];
        if (chain < 0 || chain >= chainCount()) {
            return; // no chain took its note-on
        }
        send(chain, event);
        if (static_cast<size_t>(chain) < mRecords.size()) {
            KeyRecord& record = mRecords[static_cast<size_t>(chain)];
            if (record.mHeld[static_cast<size_t>(key)]) {
                record.mHeld.reset(static_cast<size_t>(key));
                for (uint16_t i = 0; i < record.mCount; ++i) {
                    if (record.mKeys[i] == key) {
                        // The last key fills the gap, so order is not kept: releasing 60 from 60,
                        // 64, 67 leaves 67, 64.
                        record.mKeys[i] = record.mKeys[record.mCount - 1];
                        --record.mCount;
                        break;
                    }
                }
            }
        }
        // Freed after use, so a second note-off for the same key finds no chain and is dropped.
        mKeyMap[key] = -1;
        return;
    }
    if (isSustain(event)) {
        const bool down = ((event.getMidiMessage() >> 16) & 0x7F) >= 64;
        // While latched, every sustain message goes to the latched chain, and a value below 64
        // sends the release there before unlatching. A pedal pressed in chain 1 is thus released
        // in chain 1, even with chain 2 selected.
        if (mLatched) {
            send(mLatchedChain, event);
            if (!down) {
                mLatched = false;
                mLatchedChain = -1;
            }
            return;
        }
        if (down) {
            mLatched = true;
            mLatchedChain = currentIndex();
        }
        send(currentIndex(), event);
        return;
    }
    const int32 current = currentIndex();
    if (current < 0 || current >= chainCount()) {
        return;
    }
    send(current, event);
    if (event.getEventType() == engine::NOTE_ON) {
        mKeyMap[key] = current;
        if (static_cast<size_t>(current) < mRecords.size()) {
            KeyRecord& record = mRecords[static_cast<size_t>(current)];
            // A key struck again while held is recorded once, which is why the note-off branch can
            // stop at the first match.
            if (!record.mHeld[static_cast<size_t>(key)] && record.mCount < 128) {
                record.mHeld.set(static_cast<size_t>(key));
                record.mKeys[record.mCount++] = static_cast<base::core::uint8>(key);
            }
        }
    }
}

void NoteEffectSelectorNode::process(engine::ProcessContext& context) {
    ComponentNode* index = indexNode();
    if (index != nullptr && !index->processCallback().isEmpty()) {
        index->processCallback().invoke(context);
    }
    if (mAudioOutput != nullptr && mAudioOutput->buffer() != nullptr) {
        mAudioOutput->buffer()->clear();
    }
    mNoteOutput.clear();
    const engine::EventBufferBase* input = noteInputEvents();
    // With no chains the notes pass straight through, unless the selector is learning; then
    // nothing is copied and the output stays empty.
    if (chainCount() == 0 && !isLearning()) {
        for (uint32 e = 0; input != nullptr && e < input->count(); ++e) {
            mNoteOutput.buffer()->pushNoteEvent(*static_cast<const engine::NoteEvent*>(input->slot(e)));
        }
        setBusy(false);
        reportEffectiveIndex();
        return;
    }
    const bool audio = audioInputPresent(context.mFrames);
    // The dedicated buffers still hold the last block's events and must be emptied before new ones
    // are sent to the chains.
    for (int64 i = 0; i < chainCount(); ++i) {
        if (engine::EventBufferBase* notes = chainAt(i)->dedicatedNoteBuffer()) {
            notes->clear();
        }
    }
    if (chainCount() > 0) {
        walkIndexEvents(input);
    }
    const engine::EventBufferBase* outputs[kMaxMerged] = {};
    int32 merged = 0;
    bool ran = false;
    for (int64 i = 0; i < chainCount(); ++i) {
        NestedDeviceChainNode* chain = chainAt(i);
        const engine::EventBufferBase* fed = chain->dedicatedNoteBuffer();
        // Each chain is told of its own routed notes, not of the selector's whole input, so an
        // unselected chain that got no events is not woken by notes meant for another.
        chain->setInputActivity(audio, fed != nullptr && !fed->isEmpty());
        if (chain->processCallback().isEmpty()) {
            continue;
        }
        chain->processCallback().invoke(context);
        ran = true;
        const auto* out = static_cast<const engine::EventBufferBase*>(chain->getOutport(1)->chainEndBuffer());
        // A chain beyond the limit has still run; only its notes are left out of the merge.
        if (out != nullptr && merged < kMaxMerged) {
            outputs[merged++] = out;
        }
    }
    // Frame by frame, chains in order, as the note-effect layer merges.
    uint32 positions[kMaxMerged] = {};
    for (int32 f = 0; f < context.mFrames; ++f) {
        for (int32 k = 0; k < merged; ++k) {
            const engine::EventBufferBase& out = *outputs[k];
            // The time shifted right by 8 is the frame, so 1282 falls in frame 5. Each position
            // only moves forward, events at the same frame come out in chain order, and events at
            // or past the block's end are not copied.
            while (positions[k] < out.count() && (out.timeAt(positions[k]) >> 8) <= f) {
                if ((out.timeAt(positions[k]) >> 8) == f) {
                    mNoteOutput.buffer()->pushNoteEvent(*static_cast<const engine::NoteEvent*>(out.slot(positions[k])));
                }
                ++positions[k];
            }
        }
    }
    setBusy(ran || (index != nullptr && index->isBusy()));
    reportEffectiveIndex();
}

EngineObjectNode* NoteEffectSelector::createNode() {
    return new NoteEffectSelectorNode(this);
}

} // namespace vnl::core
