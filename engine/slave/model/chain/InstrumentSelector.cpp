/*
 * Plays notes through the selected instrument chain while notes already sounding stay with the
 * chain that received them. In a block, process empties the chains' note buffers, walks the input
 * events, during which route fills those buffers, and then runs the chains on the running list.
 * Each chain's record remembers its held notes and pedals, which is how a note-off finds its chain
 * after the selection has moved. Records and running entries go by chain index and are renumbered
 * when the list changes; room for them is planned on the model thread before an insertion.
 */
#include "engine/slave/model/chain/InstrumentSelector.h"

#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/chain/SelectorStorage.h"

#include <algorithm>

namespace vnl::core {
namespace {

constexpr size_t kInitialChains = 16;
constexpr int32 kNoteExpressionEnd = 12;

// The message packs the status into the low byte, then the controller, then the value: 0x7F40B2 is
// controller 64 with value 127 on channel 2.
bool isSustain(const engine::NoteEvent& event) {
    const int32 status = event.getMidiMessage() & 0xFF;
    return event.getEventType() == engine::WRAPPED_MIDI_EVENT && status >= 0xB0 && status <= 0xBF &&
           ((event.getMidiMessage() >> 8) & 0x7F) == 64;
}

/// Note-offs and per-note expressions: they follow the chains holding the note.
bool followsHeldNote(int32 type) {
    return (type >= engine::NOTE_OFF && type <= engine::PRESSURE) || type == engine::ALL_NOTES_OFF ||
           type == kNoteExpressionEnd;
}

// One bit per channel and key, 128 keys to a channel: channel 2, key 60 is bit 316. Callers check
// both ranges first, since 16 × 128 bits is all there is.
size_t bitOf(int32 channel, int32 key) {
    return static_cast<size_t>(channel) * 128 + static_cast<size_t>(key);
}

} // namespace

InstrumentSelectorNode::InstrumentSelectorNode(InstrumentSelector* selector) : RunningChainsSelectorNode(selector) {
    (void)engine::AudioOutport::silence(2); // made here, off the audio thread
    mRecords.reserve(kInitialChains);
    mRunning.reserve(kInitialChains);
}

void InstrumentSelectorNode::initialize() {
    mInitializing = true; // the model thread: the first chains may allocate
    ChainSelectorNode::initialize();
    mInitializing = false;
    mPlannedChains = mRecords.size();
    // A chain may need a place in both vectors, so the smaller capacity sets the limit.
    mPlannedCapacity = std::min(mRecords.capacity(), mRunning.capacity());
}

void InstrumentSelectorNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    ChainSelectorNode::prepareChildInsert(manager, list, child);
    // Counts ahead of the queued operations and sends storage only when the planned room runs out:
    // with room for 16, the 17th chain asks for 32 and the next 15 need nothing.
    if (++mPlannedChains > mPlannedCapacity) {
        mPlannedCapacity = std::max(mPlannedCapacity * 2, mPlannedChains);
        manager.setArguments(this, kStorageKey, new ChainRecordStorage<ChainRecord>(mPlannedCapacity));
    }
}

void InstrumentSelectorNode::prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    ChainSelectorNode::prepareChildErase(manager, list, child);
    if (mPlannedChains > 0) {
        --mPlannedChains;
    }
}

void InstrumentSelectorNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kStorageKey) {
        ChainSelectorNode::setArguments(key, arguments);
        return;
    }
    if (auto* storage = dynamic_cast<ChainRecordStorage<ChainRecord>*>(arguments)) {
        adoptStorage(*storage, mRecords, mRunning);
    }
}

void InstrumentSelectorNode::chainInserted(int64 index) {
    ChainSelectorNode::chainInserted(index);
    NestedDeviceChainNode* chain = chainAt(index);
    // Instrument chains get a silent stereo port as audio input; the selector's own audio only
    // counts as activity in process.
    chain->connectInput(0, &engine::AudioOutport::silence(2));
    // Entries at or behind the new chain keep pointing at the same chains: {0, 2} becomes {0, 3}
    // after an insertion at 1.
    for (int32& entry : mRunning) {
        if (entry >= index) {
            ++entry;
        }
    }
    if (chain->isActive()) {
        chain->deactivate();
    }
    if (mInitializing && mRecords.size() == mRecords.capacity()) {
        mRecords.reserve(mRecords.capacity() * 2);
        mRunning.reserve(mRecords.capacity());
    }
    // Room was sent ahead; a record that would have to grow the storage here is not made.
    if (mRecords.size() < mRecords.capacity() && index >= 0 && static_cast<size_t>(index) <= mRecords.size()) {
        mRecords.insert(mRecords.begin() + index, ChainRecord{});
    }
}

void InstrumentSelectorNode::chainRemoved(int64 index) {
    ChainSelectorNode::chainRemoved(index);
    // Erase first, then move down; otherwise the entry just behind the removed chain would take
    // its index and be erased too.
    mRunning.erase(std::remove(mRunning.begin(), mRunning.end(), static_cast<int32>(index)), mRunning.end());
    for (int32& entry : mRunning) {
        if (entry > index) {
            --entry;
        }
    }
    if (index >= 0 && static_cast<size_t>(index) < mRecords.size()) {
        mRecords.erase(mRecords.begin() + index);
    }
    afterListChange();
}

void InstrumentSelectorNode::chainsCleared() {
    ChainSelectorNode::chainsCleared();
    mRunning.clear();
    mRecords.clear();
    afterListChange();
}

engine::ProcessCallback InstrumentSelectorNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&InstrumentSelectorNode::process>(this);
}

// False for an index, channel or key out of range, so callers need not check.
bool InstrumentSelectorNode::holds(int64 index, int32 channel, int32 key) const noexcept {
    return index >= 0 && static_cast<size_t>(index) < mRecords.size() && channel >= 0 && channel < 16 && key >= 0 &&
           key < 128 && mRecords[static_cast<size_t>(index)].mHeld[bitOf(channel, key)];
}

base::core::uint16 InstrumentSelectorNode::sustainMask(int64 index) const noexcept {
    return index >= 0 && static_cast<size_t>(index) < mRecords.size() ? mRecords[static_cast<size_t>(index)].mSustain
                                                                       : 0;
}

void InstrumentSelectorNode::send(int32 index, const engine::NoteEvent& event) {
    if (engine::EventBufferBase* notes = chainAt(index)->dedicatedNoteBuffer()) {
        notes->pushNoteEvent(event);
    }
}

// Puts a chain on the running list, unless it is already there, has no record or the list is full.
// It has to come before any send to that chain, because starting clears the note buffer.
void InstrumentSelectorNode::startRunning(engine::EventTime time, int32 index) {
    if (index < 0 || index >= chainCount() || static_cast<size_t>(index) >= mRecords.size() ||
        std::find(mRunning.begin(), mRunning.end(), index) != mRunning.end() || mRunning.size() == mRunning.capacity()) {
        return;
    }
    mRunning.push_back(index);
    NestedDeviceChainNode* chain = chainAt(index);
    if (engine::EventBufferBase* notes = chain->dedicatedNoteBuffer()) {
        notes->clear();
    }
    chain->activate();
    // Pedals held while the chain slept are pressed again.
    const base::core::uint16 sustain = mRecords[static_cast<size_t>(index)].mSustain;
    for (int32 channel = 0; channel < 16; ++channel) {
        if ((sustain >> channel) & 1) {
            // The mask holds one bit per channel, not the pedal's value, so the pedal returns as
            // 127: channel 3 gives 0x7F40B3. As callers send their event afterwards, the pedal
            // comes ahead of the note.
            engine::NoteEvent pedal = engine::NoteEvent::wrappedMidi(time, (0xB0 + channel) | 64 << 8 | 127 << 16);
            send(index, pedal);
        }
    }
}

void InstrumentSelectorNode::onIndexEvent(int32, bool) {
    // Without input a newly selected chain is left asleep; route starts it when a note arrives.
    if (mInputPresent && currentIndex() >= 0) {
        startRunning(0, currentIndex());
    }
}

// Picks the receiver by the kind of event: the chains holding the note, all running chains for the
// sustain pedal, or the selected chain for the rest.
void InstrumentSelectorNode::route(const engine::NoteEvent& event) {
    const int32 type = event.getEventType();
    const int32 channel = event.getChannel();
    const int32 key = event.getStoredKey();
    if (followsHeldNote(type)) {
        if (channel < 0 || channel >= 16 || key < 0 || key >= 128) {
            return; // never indexes the held-note bits
        }
        // Looks through all chains, not only the selected one: if key 60 began on chain 0 and
        // chain 1 is now selected, the note-off still goes to chain 0.
        for (int32 c = 0; c < chainCount() && static_cast<size_t>(c) < mRecords.size(); ++c) {
            if (!mRecords[static_cast<size_t>(c)].mHeld[bitOf(channel, key)]) {
                continue;
            }
            // A chain that fell asleep with the note held is woken, so that it can take the event.
            startRunning(event.getTime(), c);
            send(c, event);
            if (type == engine::NOTE_OFF) {
                // Only a note-off ends the hold; expressions leave the bit set, so later ones
                // still find the chain.
                mRecords[static_cast<size_t>(c)].mHeld.reset(bitOf(channel, key));
            }
        }
        return;
    }
    if (isSustain(event)) {
        const int32 pedalChannel = event.getMidiMessage() & 15;
        // Values from 64 up count as pressed. The bit kept per channel is what startRunning uses
        // to press the pedal again.
        const bool down = ((event.getMidiMessage() >> 16) & 0x7F) >= 64;
        for (int32 c : mRunning) {
            send(c, event);
            base::core::uint16& mask = mRecords[static_cast<size_t>(c)].mSustain;
            mask = down ? static_cast<base::core::uint16>(mask | 1U << pedalChannel)
                        : static_cast<base::core::uint16>(mask & ~(1U << pedalChannel));
        }
        return;
    }
    const int32 current = currentIndex();
    if (current < 0 || current >= chainCount() || static_cast<size_t>(current) >= mRecords.size()) {
        return;
    }
    startRunning(event.getTime(), current);
    send(current, event);
    // The hold is recorded for the chain that got the note-on, and the range check keeps the bit
    // index within the set.
    if (type == engine::NOTE_ON && channel >= 0 && channel < 16 && key >= 0 && key < 128) {
        mRecords[static_cast<size_t>(current)].mHeld.set(bitOf(channel, key));
    }
}

void InstrumentSelectorNode::process(engine::ProcessContext& context) {
    ComponentNode* index = indexNode();
    if (index != nullptr && !index->processCallback().isEmpty()) {
        index->processCallback().invoke(context);
    }
    engine::AudioBuffer* out = mAudioOutput == nullptr ? nullptr : mAudioOutput->buffer();
    // Cleared before the early return, so a selector without chains puts out silence.
    if (out != nullptr) {
        out->clear();
    }
    if (chainCount() == 0 && !isLearning()) {
        reportEffectiveIndex();
        return;
    }
    const bool audio = audioInputPresent(context.mFrames);
    const engine::EventBufferBase* notes = noteInputEvents();
    // Set before the walk, because onIndexEvent decides by it whether to start a chain.
    mInputPresent = audio || (notes != nullptr && !notes->isEmpty());
    // Every chain's, so a chain that went to sleep keeps no stale notes.
    for (int64 c = 0; c < chainCount(); ++c) {
        if (engine::EventBufferBase* dedicated = chainAt(c)->dedicatedNoteBuffer()) {
            dedicated->clear();
        }
    }
    if (chainCount() > 0) {
        walkIndexEvents(notes);
    }
    const int32 frames = out == nullptr ? 0 : std::min(context.mFrames, out->maxFrames());
    bool ran = false;
    // No increment here: runRunningChain moves r on or removes the entry. It is called before `||
    // ran`, so every listed chain gets its turn.
    for (size_t r = 0; r < mRunning.size();) {
        NestedDeviceChainNode* chain = chainAt(mRunning[r]);
        const engine::EventBufferBase* fed = chain->dedicatedNoteBuffer();
        // Note activity is judged by the chain's own buffer, so a chain that received nothing in
        // this block is not reported as having notes.
        chain->setInputActivity(audio, fed != nullptr && !fed->isEmpty());
        ran = runRunningChain(r, context, out, frames) || ran;
    }
    setBusy(ran || (index != nullptr && index->isBusy()));
    reportEffectiveIndex();
}

EngineObjectNode* InstrumentSelector::createNode() {
    return new InstrumentSelectorNode(this);
}

} // namespace vnl::core
