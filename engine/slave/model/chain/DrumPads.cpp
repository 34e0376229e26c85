/*
 * Plays a set of pads, each a chain answering to one key, and mixes their audio into one output.
 * In each block the preview player's notes and the incoming ones are merged, the observer sees the
 * result, and distributeNotes copies each note to the pad that matches its key and channel. Two
 * bit sets indexed by pad carry the state: mFed marks note buffers to clear in the next block,
 * mRunning the pads to process. Both must shift along when chains are inserted or removed. The
 * model side builds a choke table sorted by source key and sends a whole new one whenever the
 * chokes change.
 */
#include "engine/slave/model/chain/DrumPads.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/analysis/ObserverAtoms.h"
#include "engine/slave/model/transport/PreviewNotePlayer.h"
#include "schema/vantel_core/DrumChokeBase.h"

#include <algorithm>

namespace vnl::core {
namespace {

using base::core::uint8;

// Two note inputs and one note output: input 0 takes the incoming notes, input 1 those of the
// preview player.
engine::ProcessorPortLayouts mergeLayouts() {
    return engine::ProcessorPortLayouts{0, engine::PortLayout({engine::kNoteEventCode, engine::kNoteEventCode}),
                                        engine::PortLayout({engine::kNoteEventCode})};
}

void invokeIfAny(engine::Processable* processable, engine::ProcessContext& context) {
    if (processable != nullptr && !processable->processCallback().isEmpty()) {
        processable->processCallback().invoke(context);
    }
}

// Keeps keys inside the 128 entries of the bit set used in distributeNotes.
bool validKey(int32 key) noexcept {
    return key >= 0 && key < 128;
}

/// Adds `frames` frames of `source` into `target` (stereo); `first` copies instead.
void accumulate(engine::AudioBuffer& target, const engine::AudioBuffer& source, int32 frames, bool first) {
    if (first) {
        target.copyFrom(source, frames);
        return;
    }
    // A constant buffer is represented by its first frame alone, so those two values are written
    // out over all frames before anything is added to them.
    if (target.isConstant()) {
        const float left = target.samples()[0];
        const float right = target.samples()[1];
        target.setConstant(false);
        for (int32 f = 0; f < frames; ++f) {
            target.samples()[f * 2] = left;
            target.samples()[f * 2 + 1] = right;
        }
    }
    // A stride of 0 reads frame 0 again and again for a constant source, and a mono source feeds
    // both sides because right is then 0. The target is stepped by 2, so it must be interleaved
    // stereo.
    const int32 stride = source.isConstant() ? 0 : source.frameStride();
    const int32 right = source.channels() > 1 ? 1 : 0;
    for (int32 f = 0; f < frames; ++f) {
        target.samples()[f * 2] += source.samples()[f * stride];
        target.samples()[f * 2 + 1] += source.samples()[f * stride + right];
    }
}

/// `bits` with a bit inserted at `index` (set to `value`), higher bits moved up; the top bit falls off.
template <size_t N> std::bitset<N> insertBit(const std::bitset<N>& bits, size_t index, bool value) {
    // With bits 0 and 2 set, inserting a set bit at 1 gives bits 0, 1 and 3.
    std::bitset<N> result;
    for (size_t i = 0; i < N; ++i) {
        if (i < index) {
            result[i] = bits[i];
        } else if (i == index) {
            result[i] = value;
        } else {
            result[i] = bits[i - 1];
        }
    }
    return result;
}

/// `bits` without bit `index`, higher bits moved down; the top bit becomes clear.
template <size_t N> std::bitset<N> removeBit(const std::bitset<N>& bits, size_t index) {
    // With bits 0, 1 and 3 set, removing bit 1 leaves bits 0 and 2. The loop stops one short of N
    // so that reading i + 1 stays in range.
    std::bitset<N> result;
    for (size_t i = 0; i + 1 < N; ++i) {
        result[i] = i < index ? bits[i] : bits[i + 1];
    }
    return result;
}

} // namespace

DrumPadsNode::DrumPadsNode(DrumPads* pads, std::unique_ptr<ChokeTable> chokes)
    : MultiNestedDeviceChainContainerNode(pads), mMerge(mergeLayouts()), mChokes(std::move(chokes)) {}

DrumPadsNode::~DrumPadsNode() {
    // forgetChild clears these pointers when it hands a node back, so only nodes still held are
    // deleted.
    delete mObserver;
    delete mPreview;
}

// The chains get the merged notes as their input 1, not the raw source, so preview notes reach
// them too.
engine::Outport* DrumPadsNode::inputForChains(int32 index) {
    return index == 1 ? mMerge.getOutport(0) : MultiNestedDeviceChainContainerNode::inputForChains(index);
}

// The source of input 1 is also wired to the merger, and a null source unplugs it there. The
// result reported is that of the base class.
bool DrumPadsNode::connectInput(uint32 index, engine::Outport* source) {
    const bool handled = MultiNestedDeviceChainContainerNode::connectInput(index, source);
    if (index == 1) {
        if (source == nullptr) {
            mMerge.disconnectInput(0);
        } else {
            mMerge.connectInput(0, source);
        }
    }
    return handled;
}

void DrumPadsNode::initialize() {
    auto* pads = static_cast<DrumPads*>(getComponent());
    if (pads != nullptr) {
        // Nodes already held are kept, so a repeated call does not fetch them again.
        if (mObserver == nullptr && pads->getNoteObserver() != nullptr) {
            EngineObjectNode* node = pads->getNoteObserver()->getOrCreateNode();
            mObserver = node == nullptr ? nullptr : node->asComponentNode();
        }
        if (mPreview == nullptr && pads->getPreviewNotePlayer() != nullptr) {
            mPreview = dynamic_cast<PreviewNotePlayerNode*>(pads->getPreviewNotePlayer()->getOrCreateNode());
        }
    }
    MultiNestedDeviceChainContainerNode::initialize();
    mMerge.setParent(this);
    if (mPreview != nullptr) {
        mMerge.connectInput(1, mPreview->getOutport(0));
        mPreview->setParent(this);
    }
    if (mObserver != nullptr) {
        // Listening behind the merger lets the observer see preview notes as well as incoming
        // ones.
        mObserver->connectInput(0, mMerge.getOutport(0));
        mObserver->setParent(this);
        mObserver->updateProcessCallback();
    }
    // Done last, once the merger's inputs and parent are set.
    mMerge.updateProcessCallback();
}

void DrumPadsNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kChokeTableKey) {
        // A record of another type is ignored and the present table stays in force.
        if (auto* record = dynamic_cast<ChokeTableArguments*>(arguments)) {
            // The replaced table goes back with the record and is freed on the model thread.
            std::swap(mChokes, record->mTable);
        }
        return;
    }
    MultiNestedDeviceChainContainerNode::setArguments(key, arguments);
}

void DrumPadsNode::activate() {
    MultiNestedDeviceChainContainerNode::activate();
    for (engine::Processable* own : {static_cast<engine::Processable*>(mObserver),
                                     static_cast<engine::Processable*>(mPreview),
                                     static_cast<engine::Processable*>(&mMerge)}) {
        if (own != nullptr) {
            own->activate();
        }
    }
    // Only pads marked as running are activated; the others wait until feed gives them a note.
    for (int64 i = 0; i < std::min<int64>(mChains.size(), kMaxPads); ++i) {
        if (mRunning[static_cast<size_t>(i)]) {
            mChains.at(i)->activate();
        }
    }
}

void DrumPadsNode::deactivate() {
    for (engine::Processable* own : {static_cast<engine::Processable*>(mObserver),
                                     static_cast<engine::Processable*>(mPreview),
                                     static_cast<engine::Processable*>(&mMerge)}) {
        if (own != nullptr) {
            own->deactivate();
        }
    }
    // Covers all chains, including those past kMaxPads, and asks each for its own state. mRunning
    // is kept, so the next activate resumes the same pads.
    for (int64 i = 0; i < mChains.size(); ++i) {
        if (mChains.at(i)->isActive()) {
            mChains.at(i)->deactivate();
        }
    }
    MultiNestedDeviceChainContainerNode::deactivate();
}

void DrumPadsNode::childChanged(engine::Processable* child) {
    refresh();
    // A preview player that now has work must get this node processed again, even if no note comes
    // in from outside.
    if (child == mPreview && mPreview != nullptr && !mPreview->processCallback().isEmpty()) {
        propagateChangeToParents(); // wakes the device around
    }
}

engine::ProcessCallback DrumPadsNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&DrumPadsNode::process>(this);
}

void DrumPadsNode::attachSettingsNode() {
    MultiNestedDeviceChainContainerNode::attachSettingsNode();
    if (mObserver != nullptr) {
        mObserver->attachSettingsNode();
    }
}

bool DrumPadsNode::forgetChild(EngineObjectNode* child) {
    if (child != nullptr && (child == mObserver || child == mPreview)) {
        if (child == mObserver) {
            mObserver = nullptr;
        } else {
            mPreview = nullptr;
            // The merger would otherwise go on reading the output of a node this object no longer
            // holds.
            mMerge.disconnectInput(1);
        }
        child->setParent(nullptr);
        return true;
    }
    return MultiNestedDeviceChainContainerNode::forgetChild(child);
}

// The chain is already in mChains at this point. An active one counts as running at once, while
// its fed bit starts clear because distributeNotes has put nothing in its buffer yet. Indices past
// the limit have no bits to shift.
void DrumPadsNode::chainInserted(int64 index) {
    if (index < 0 || index >= kMaxPads) {
        return;
    }
    const auto at = static_cast<size_t>(index);
    mRunning = insertBit(mRunning, at, mChains.at(index)->isActive());
    mFed = insertBit(mFed, at, false);
}

void DrumPadsNode::chainRemoved(int64 index) {
    if (index < 0 || index >= kMaxPads) {
        return;
    }
    // Both sets close the gap, so the bits of the later pads still belong to the same chains.
    mRunning = removeBit(mRunning, static_cast<size_t>(index));
    mFed = removeBit(mFed, static_cast<size_t>(index));
}

void DrumPadsNode::chainsCleared() {
    mRunning.reset();
    mFed.reset();
}

// The lowest index wins when several pads match. With two pads on key 36, the second is reached
// only if the first refuses the channel; with anyChannel it is not reached at all. Gives -1 when
// no pad matches.
int64 DrumPadsNode::padFor(int32 key, int32 channel, bool anyChannel) const noexcept {
    const int64 pads = std::min<int64>(mChains.size(), kMaxPads);
    for (int64 i = 0; i < pads; ++i) {
        const NestedDeviceChainNode* pad = mChains.at(i);
        if (pad->playNote() == key && (anyChannel || pad->acceptsChannel(channel))) {
            return i;
        }
    }
    return -1;
}

// Marks the pad as fed, so the next block clears its buffer, and as running, so process runs it in
// this block. A pad that had gone idle is activated here.
void DrumPadsNode::feed(int64 pad, const engine::NoteEvent& event) {
    NestedDeviceChainNode* chain = mChains.at(pad);
    if (engine::EventBufferBase* notes = chain->dedicatedNoteBuffer()) {
        notes->pushNoteEvent(event);
    }
    mFed.set(static_cast<size_t>(pad));
    mRunning.set(static_cast<size_t>(pad));
    if (!chain->isActive()) {
        chain->activate();
    }
}

void DrumPadsNode::distributeNotes() {
    const int64 pads = std::min<int64>(mChains.size(), kMaxPads);
    // Only pads that got notes in the previous block have anything to clear. This must come before
    // the new notes are pushed, or the old ones would play again.
    for (int64 i = 0; i < pads; ++i) {
        if (mFed[static_cast<size_t>(i)]) {
            if (engine::EventBufferBase* notes = mChains.at(i)->dedicatedNoteBuffer()) {
                notes->clear();
            }
        }
    }
    mFed.reset();
    std::bitset<128> struck;
    const auto* merged = static_cast<const engine::EventBufferBase*>(mMerge.getOutport(0)->chainEndBuffer());
    for (uint32 e = 0; merged != nullptr && e < merged->count(); ++e) {
        const auto& event = *static_cast<const engine::NoteEvent*>(merged->slot(e));
        const int32 key = event.getStoredKey();
        // Wrapped MIDI messages and keys outside 0 to 127 reach no pad.
        if (event.getEventType() == engine::WRAPPED_MIDI_EVENT || !validKey(key)) {
            continue;
        }
        struck.set(static_cast<size_t>(key));
        const int64 pad = padFor(key, event.getChannel(), false);
        if (pad < 0) {
            continue;
        }
        // The merged buffer is shared with the observer, so the channel override is applied to a
        // copy. The pad was looked up with the original channel.
        engine::NoteEvent copy = event;
        if (const int32 override = mChains.at(pad)->overrideNoteChannel(); override != -1) {
            copy.setChannel(override);
        }
        feed(pad, copy);
        if (event.getEventType() != engine::NOTE_ON || mChokes == nullptr) {
            continue;
        }
        // Pairing the key with 0, the smallest target, finds the first entry of that key whatever
        // the order of its targets. In a table of 42-46, 44-46, 44-50, key 44 starts at the second
        // entry.
        const auto first = std::lower_bound(mChokes->begin(), mChokes->end(), std::make_pair(static_cast<uint8>(key),
                                                                                              static_cast<uint8>(0)));
        for (auto it = first; it != mChokes->end() && it->first == key; ++it) {
            // A choke ignores channels. With a choke from 42 to 46, a note-on for 42 sends
            // all-notes-off at the same time to the first pad on key 46. It goes straight to that
            // pad and not through this loop, so chokes set for key 46 are not triggered in turn.
            const int64 choked = padFor(it->second, 0, true);
            if (choked < 0) {
                continue;
            }
            feed(choked, engine::NoteEvent(event.getTime(), event.getChannel(), it->second, engine::ALL_NOTES_OFF,
                                           0.0F, 0));
            struck.set(it->second);
        }
    }
    // Running pads that were not struck get false here, which ends the activity reported for an
    // earlier block.
    for (int64 i = 0; i < pads; ++i) {
        if (mRunning[static_cast<size_t>(i)]) {
            NestedDeviceChainNode* pad = mChains.at(i);
            const int32 key = pad->playNote();
            pad->setInputActivity(false, validKey(key) && struck[static_cast<size_t>(key)]);
        }
    }
}

void DrumPadsNode::process(engine::ProcessContext& context) {
    engine::AudioBuffer* out = mAudioOutput == nullptr ? nullptr : mAudioOutput->buffer();
    // Cleared up front, so the output is silent when no pad runs.
    if (out != nullptr) {
        out->clear();
    }
    // The order matters: the merger reads the preview's notes of this block, and the observer and
    // distributeNotes read the merger's output.
    invokeIfAny(mPreview, context);
    invokeIfAny(&mMerge, context);
    invokeIfAny(mObserver, context);
    distributeNotes();
    const int32 frames = out == nullptr ? 0 : std::min(context.mFrames, out->maxFrames());
    bool ran = false;
    const int64 pads = std::min<int64>(mChains.size(), kMaxPads);
    for (int64 i = 0; i < pads; ++i) {
        if (!mRunning[static_cast<size_t>(i)]) {
            continue;
        }
        NestedDeviceChainNode* pad = mChains.at(i);
        // An empty callback means the pad has nothing left to do. It leaves the running set and is
        // deactivated until feed wakes it.
        if (pad->processCallback().isEmpty()) {
            mRunning.reset(static_cast<size_t>(i));
            if (pad->isActive()) {
                pad->deactivate();
            }
            continue;
        }
        pad->processCallback().invoke(context);
        const auto* audio = static_cast<const engine::AudioBuffer*>(pad->getOutport(0)->chainEndBuffer());
        if (out != nullptr && audio != nullptr) {
            // The first pad overwrites the output and later ones add to it.
            accumulate(*out, *audio, frames, !ran);
        }
        // Set even if the pad gave no audio; the next pad then adds to the cleared output, with
        // the same result as a copy.
        ran = true;
    }
    setBusy(ran);
}

// ---- Model

std::unique_ptr<ChokeTable> DrumPads::buildChokeTable() const {
    auto table = std::make_unique<ChokeTable>();
    for (int32 i = 0; i < getChokesCount(); ++i) {
        const DrumChoke* choke = getChoke(i);
        // Each key is cut to its low 8 bits, as stored sets hold them: 300 chokes from key 44.
        if (choke != nullptr)
            table->emplace_back(static_cast<uint8>(choke->getSrcKey()), static_cast<uint8>(choke->getDstKey()));
    }
    // The search in distributeNotes relies on this order by source key. A stable sort keeps the
    // targets of one key in the order of the chokes.
    std::stable_sort(table->begin(), table->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return table;
}

EngineObjectNode* DrumPads::createNode() {
    return new DrumPadsNode(this, buildChokeTable());
}

void DrumPads::insertNestedDeviceChain(NestedDeviceChain* item, int32 index) {
    DrumPadsBase::insertNestedDeviceChain(item, index);
    // The pad is still inserted; the message is written once per object, however many more follow.
    if (getNestedDeviceChainsCount() > DrumPadsNode::kMaxPads && !mLoggedTooManyPads) {
        mLoggedTooManyPads = true;
        base::core::standardErrorStream().writeLine(base::core::StringBuilder("Drum machine holds more than ")
                                                    << DrumPadsNode::kMaxPads
                                                    << " pads: the ones past it are not played");
    }
}

// Builds a complete new table each time and hands it over with the record, so the table the node
// is reading is never edited from here.
void DrumPads::publishChokeTable() {
    sendArgumentsToNode(DrumPadsNode::kChokeTableKey, new ChokeTableArguments(buildChokeTable()));
}

void DrumPads::insertChoke(DrumChoke* item, int32 index) {
    DrumPadsBase::insertChoke(item, index);
    publishChokeTable();
}

void DrumPads::removeChoke(DrumChoke* item, int32 index, bool deleted) {
    // The base class has to drop the choke first, since the new table is built from what the model
    // then holds.
    DrumPadsBase::removeChoke(item, index, deleted);
    publishChokeTable();
}

void DrumPads::clearChokes() {
    DrumPadsBase::clearChokes();
    publishChokeTable(); // an empty table: no choke stays in force
}

} // namespace vnl::core
