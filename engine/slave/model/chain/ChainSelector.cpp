/*
 * Decides which of several chains is current and keeps the model object in step with that choice.
 * The model's setters store a value and send it to the node as a keyed argument; the node posts
 * messages back for the index it settled on and for what it learnt. walkIndexEvents interleaves
 * the index parameter's events with the notes, and each note passes through onEvent, which may
 * select, before route. Selections by event go through select, which clamps the index, flags the
 * change and updates the history; the model hears of it only once reportEffectiveIndex is called.
 */
#include "engine/slave/model/chain/ChainSelector.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"
#include "schema/vantel_core/ChainSelectorIndexedValueAtomBase.h"
#include "schema/vantel_core/Enums.h"

#include <algorithm>
#include <cstdlib>

namespace vnl::core {
namespace {

// An absent or empty record leaves a setting as it was, because the callers pass the current value
// as the fallback.
int32 intOf(const engine::Arguments* arguments, int32 fallback) {
    return arguments != nullptr && arguments->count() > 0 ? arguments->intAt(0) : fallback;
}

// There is no fallback here: an absent or empty record reads as false.
bool boolOf(const engine::Arguments* arguments) {
    return arguments != nullptr && arguments->count() > 0 && arguments->boolAt(0);
}

} // namespace

// Copies the model's settings once; later changes arrive through setArguments. The random modes
// are seeded from std::rand, so their order follows whatever std::srand set.
ChainSelectorNode::ChainSelectorNode(ChainSelector* selector)
    : MultiNestedDeviceChainContainerNode(selector), mRandom(static_cast<std::mt19937::result_type>(std::rand())) {
    // The later checks compare against the capacity, so insertions stay within the memory reserved
    // here and never reallocate.
    mHistory.reserve(kMaxHistory);
    if (selector == nullptr) {
        return;
    }
    if (auto* atom = selector->getIndexedValueAtom()) {
        EngineObjectNode* node = atom->getOrCreateNode();
        mIndexNode = node == nullptr ? nullptr : node->asComponentNode();
        if (mIndexNode != nullptr) {
            mIndexNode->setParent(this);
            mIndexNode->updateProcessCallback();
        }
    }
    mMode = selector->getMode() == nullptr ? kManual : selector->getMode()->getOrdinal();
    mAllChannels = selector->getAllChannels();
    // The model counts channels from 1, the node from 0 as MIDI status bytes do: channel 10
    // becomes 9.
    mChannel = std::clamp(selector->getChannel() - 1, 0, 15);
    mController = selector->getCc();
    mBaseKey = selector->getBaseKey();
    mLearning = selector->getMidiLearn();
}

ChainSelectorNode::~ChainSelectorNode() {
    // Null when forgetChild has already given the node back, which prevents a second delete.
    delete mIndexNode;
}

void ChainSelectorNode::setArguments(int32 key, engine::Arguments* arguments) {
    switch (key) {
    case kModeKey:
        mMode = intOf(arguments, mMode);
        break;
    case kAllChannelsKey:
        mAllChannels = boolOf(arguments);
        break;
    case kChannelKey:
        // The value is already counted from 0, since ChainSelector::setChannel subtracts 1 before
        // sending.
        mChannel = std::clamp(intOf(arguments, mChannel), 0, 15);
        break;
    case kControllerKey:
        mController = intOf(arguments, mController);
        break;
    case kBaseKeyKey:
        mBaseKey = intOf(arguments, mBaseKey);
        break;
    case kLearnKey:
        mLearning = boolOf(arguments);
        break;
    default:
        MultiNestedDeviceChainContainerNode::setArguments(key, arguments);
        break;
    }
}

void ChainSelectorNode::activate() {
    // Only the order of past selections is dropped here; mCurrent is not touched.
    mHistory.clear();
    MultiNestedDeviceChainContainerNode::activate();
}

void ChainSelectorNode::childChanged(engine::Processable*) {
    refresh();
}

engine::ProcessCallback ChainSelectorNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&ChainSelectorNode::process>(this);
}

void ChainSelectorNode::process(engine::ProcessContext& context) {
    if (mIndexNode != nullptr && !mIndexNode->processCallback().isEmpty()) {
        mIndexNode->processCallback().invoke(context);
    }
}

void ChainSelectorNode::attachSettingsNode() {
    MultiNestedDeviceChainContainerNode::attachSettingsNode();
    if (mIndexNode != nullptr) {
        mIndexNode->attachSettingsNode();
    }
}

bool ChainSelectorNode::forgetChild(EngineObjectNode* child) {
    // The null test keeps a null child from matching an absent index node.
    if (child != nullptr && child == mIndexNode) {
        mIndexNode = nullptr;
        child->setParent(nullptr);
        return true;
    }
    return MultiNestedDeviceChainContainerNode::forgetChild(child);
}

void ChainSelectorNode::propagateChangeToParents() {
    // A root module around wakes from auto-suspend through its own propagation.
    if (auto* root = dynamic_cast<RootGenericModuleNode*>(getParentNode())) {
        root->propagateChangeToParents();
        return;
    }
    MultiNestedDeviceChainContainerNode::propagateChangeToParents();
}

void ChainSelectorNode::chainInserted(int64 index) {
    // History entries are positions, so those at or after the new chain move up to keep naming the
    // same chains.
    for (base::core::uint16& entry : mHistory) {
        if (entry >= index) {
            ++entry;
        }
    }
    // The count already includes the new chain, so 1 means it is the first, and it becomes
    // current.
    if (count() == 1) {
        mCurrent = 0;
        return;
    }
    // The current chain itself has moved up and its index follows: with 2 current, an insertion at
    // 1 selects 3.
    if (index <= mCurrent) {
        select(mCurrent + 1);
    }
}

// With 3 current, removing chain 1 selects 2. Removing the last chain while it is current falls
// back to the new last one through the clamp in select.
void ChainSelectorNode::chainRemoved(int64 index) {
    // The removed chain's entry has to go before the shift below, which gives its index to the
    // chain that followed it.
    mHistory.erase(std::remove(mHistory.begin(), mHistory.end(), static_cast<base::core::uint16>(index)),
                   mHistory.end());
    for (base::core::uint16& entry : mHistory) {
        if (entry > index) {
            --entry;
        }
    }
    // A removed current chain is followed by the next one at the same index: nothing changes, nothing is reported.
    select(index < mCurrent ? mCurrent - 1 : mCurrent);
}

void ChainSelectorNode::chainsCleared() {
    mHistory.clear();
    mCurrent = -1;
}

// Erasing first keeps a chain from appearing twice and frees its place in a full list. A chain
// that is new to a full list is not stored.
void ChainSelectorNode::toFrontOfHistory(int32 index) {
    const auto entry = static_cast<base::core::uint16>(index);
    mHistory.erase(std::remove(mHistory.begin(), mHistory.end(), entry), mHistory.end());
    if (mHistory.size() < mHistory.capacity()) {
        mHistory.insert(mHistory.begin(), entry);
    }
}

void ChainSelectorNode::select(int32 index) {
    // Tested before the clamp, whose upper bound would otherwise be -1 and below its lower one.
    if (count() == 0) {
        mCurrent = -1;
        mChanged = true;
        return;
    }
    const int32 chosen = std::clamp(index, 0, count() - 1);
    // Selecting the current chain again neither flags a change nor reorders the history.
    if (chosen == mCurrent) {
        return;
    }
    mCurrent = chosen;
    mChanged = true;
    toFrontOfHistory(chosen);
}

// A chain without a device chain counts as free. Otherwise the tracker behind its output note mute
// decides, and pending notes count as busy too.
bool ChainSelectorNode::isChainBusy(int64 index) const noexcept {
    const DeviceChainNode* chain = mChains.at(index)->deviceChainNode();
    if (chain == nullptr) {
        return false;
    }
    const engine::NoteTracker& tracker = chain->outputNoteMute().tracker();
    return !tracker.isClear() || tracker.hasPending();
}

void ChainSelectorNode::selectFree(int32 start) {
    const int32 chains = count();
    if (chains == 0) {
        select(0);
        return;
    }
    // The second modulo folds a negative start into range: with 4 chains, 4 becomes 0 and -1
    // becomes 3.
    const int32 first = ((start % chains) + chains) % chains;
    for (int32 i = 0; i < chains; ++i) {
        const int32 c = (first + i) % chains;
        if (!isChainBusy(c)) {
            select(c);
            return;
        }
    }
    // All chains are busy here. Chains missing from the history count as the oldest and are
    // appended behind it: with 3 chains, first 0 and history 2, 0, chain 1 is appended and then
    // selected.
    for (int32 i = 0; i < chains && mHistory.size() < mHistory.capacity(); ++i) {
        const auto c = static_cast<base::core::uint16>((first + i) % chains);
        if (std::find(mHistory.begin(), mHistory.end(), c) == mHistory.end()) {
            mHistory.push_back(c);
        }
    }
    select(mHistory.empty() ? first : mHistory.back());
}

// While learning, every channel passes, because the event itself is to define the channel.
bool ChainSelectorNode::passesChannel(int32 channel) const noexcept {
    return mLearning || mAllChannels || channel == mChannel;
}

void ChainSelectorNode::post(int32 id, int32 value) {
    postMessageToObject(id, new ChainSelectorMessage(value));
}

// The turn-taking and random modes act on note-ons but return false, so the note is still routed,
// to the chain just chosen. Key, control change and program change modes return true for the
// events they select by.
bool ChainSelectorNode::onEvent(const engine::NoteEvent& event) {
    const bool noteOn = event.getEventType() == engine::NOTE_ON;
    const bool wrapped = event.getEventType() == engine::WRAPPED_MIDI_EVENT;
    const int32 message = event.getMidiMessage();
    // The status is in the low byte, followed by two data bytes of 7 bits: 0x6407B1 gives status
    // 0xB1, data1 7 and data2 100.
    const int32 status = message & 0xFF;
    const int32 data1 = (message >> 8) & 0x7F;
    const int32 data2 = (message >> 16) & 0x7F;
    const int32 chains = count();
    switch (mMode) {
    case kRoundRobin:
        if (noteOn) {
            select(chains == 0 ? 0 : (mCurrent + 1) % chains);
        }
        return false;
    case kFreeRobin:
        if (noteOn) {
            selectFree(mCurrent + 1);
        }
        return false;
    case kRandom:
        if (noteOn) {
            // Both bounds are included, so the current chain can come up again.
            select(chains < 2 ? 0 : std::uniform_int_distribution<int32>(0, chains - 1)(mRandom));
        }
        return false;
    case kRandomOther:
        if (noteOn) {
            if (chains < 2) {
                select(0);
            } else {
                // Draws from one chain fewer and steps over the current one. With 4 chains and 1
                // current, d is 0, 1 or 2 and selects 0, 2 or 3.
                const int32 d = std::uniform_int_distribution<int32>(0, chains - 2)(mRandom);
                select(d >= mCurrent ? d + 1 : d);
            }
        }
        return false;
    case kFreeVoice:
        if (noteOn) {
            // The search starts at chain 0 each time, so low chains are preferred, whereas free
            // robin goes on from behind the current one.
            selectFree(0);
        }
        return false;
    case kKeys: {
        if (!noteOn || !passesChannel(event.getChannel())) {
            return false;
        }
        const int32 key = event.getStoredKey();
        if (mLearning) {
            // Learning is finished before the range test below, so the learnt key is itself the
            // base key and selects chain 0 if there is one.
            mLearning = false;
            mChannel = event.getChannel() & 15;
            mBaseKey = key;
            post(kChannelKey, mChannel);
            post(kBaseKeyKey, mBaseKey);
            postMessageToObject(kLearnDoneMessage, nullptr);
        }
        // Base key 36 with 4 chains maps keys 36 to 39 to chains 0 to 3. Key 40 is not consumed
        // and stays an ordinary note.
        if (key >= mBaseKey && key < mBaseKey + chains) {
            select(key - mBaseKey);
            return true;
        }
        return false;
    }
    case kCc: {
        const bool controlChange = wrapped && status >= 0xB0 && status <= 0xBF;
        // While learning, any controller number is accepted as well as any channel.
        if (!controlChange || !passesChannel(status & 15) || (data1 != mController && !mLearning)) {
            return false;
        }
        if (mLearning) {
            mLearning = false;
            mChannel = status & 15;
            mController = data1;
            post(kChannelKey, mChannel);
            post(kControllerKey, mController);
            postMessageToObject(kLearnDoneMessage, nullptr);
        }
        // Splits the 128 controller values into equal steps: 4 chains give a step of 32, so value
        // 100 selects chain 3. The division truncates, so 3 chains give 42, and values 126 and 127
        // yield 3, which select clamps to 2.
        const int32 step = chains == 0 ? 128 : std::max(1, 128 / std::min(chains, 127));
        select(data2 / step);
        return true;
    }
    case kProgramChange: {
        const bool programChange = wrapped && status >= 0xC0 && status <= 0xCF;
        if (!programChange || !passesChannel(status & 15)) {
            return false;
        }
        // Only the channel is learnt in this mode. The program number is the chain index itself,
        // and numbers past the last chain select the last.
        if (mLearning) {
            mChannel = status & 15;
            mLearning = false;
            post(kChannelKey, mChannel);
            postMessageToObject(kLearnDoneMessage, nullptr);
        }
        select(data1);
        return true;
    }
    case kManual:
    default:
        return false;
    }
}

// Has to agree with the cases onEvent consumes, but changes nothing. handleNotes asks after
// onEvent has run, so an event that was just learnt from is recognised by the values it set.
bool ChainSelectorNode::isSelectionEvent(const engine::NoteEvent& event) const {
    const bool wrapped = event.getEventType() == engine::WRAPPED_MIDI_EVENT;
    const int32 status = event.getMidiMessage() & 0xFF;
    switch (mMode) {
    case kKeys:
        return event.getEventType() == engine::NOTE_ON && passesChannel(event.getChannel()) &&
               event.getStoredKey() >= mBaseKey && event.getStoredKey() < mBaseKey + count();
    case kCc:
        return wrapped && status >= 0xB0 && status <= 0xBF && passesChannel(status & 15) &&
               (((event.getMidiMessage() >> 8) & 0x7F) == mController || mLearning);
    case kProgramChange:
        return wrapped && status >= 0xC0 && status <= 0xCF && passesChannel(status & 15);
    default:
        return false;
    }
}

const engine::EventBufferBase* ChainSelectorNode::indexEvents() const noexcept {
    engine::Outport* output = mIndexNode == nullptr ? nullptr : mIndexNode->getOutport(0);
    return output == nullptr ? nullptr : static_cast<const engine::EventBufferBase*>(output->chainEndBuffer());
}

// Does nothing for a plain selector; an override can act at the frame of the switch.
void ChainSelectorNode::onIndexEvent(int32, bool) {}

// Without an override the note goes nowhere.
void ChainSelectorNode::route(const engine::NoteEvent&) {}

void ChainSelectorNode::walkIndexEvents(const engine::EventBufferBase* notes) {
    const engine::EventBufferBase* index = indexEvents();
    if (index == nullptr || index->isEmpty()) {
        return;
    }
    // Shared by all index events of the block, so each note is handled once and in order.
    uint32 next = 0;
    for (uint32 j = 0; j < index->count(); ++j) {
        const auto& event = *static_cast<const engine::IntEvent*>(index->slot(j));
        const int32 before = mCurrent;
        // In the other modes an index event selects nothing but still drives the handling of the
        // notes.
        if (mMode == kManual) {
            select(event.mValue);
        }
        // Times carry 8 fractional bits, so a time of 1000 is frame 3; negative times count as
        // frame 0.
        onIndexEvent(std::max<int32>(event.mTime, 0) >> 8, before != mCurrent);
        if (notes != nullptr) {
            const bool last = j + 1 == index->count();
            // Notes up to and including the time of the next index event are handled before that
            // event is applied, so a note at exactly that time still meets the earlier index.
            handleNotes(*notes, next, last, last ? 0 : index->timeAt(j + 1));
        }
    }
}

void ChainSelectorNode::handleNotes(const engine::EventBufferBase& notes, uint32& next, bool all,
                                    engine::EventTime until) {
    const auto at = [&notes](uint32 i) -> const engine::NoteEvent& {
        return *static_cast<const engine::NoteEvent*>(notes.slot(i));
    };
    const bool selecting = mMode == kKeys || mMode == kCc || mMode == kProgramChange;
    while (next < notes.count() && (all || notes.timeAt(next) <= until)) {
        if (!selecting) {
            if (!onEvent(at(next))) {
                route(at(next));
            }
            ++next;
            continue;
        }
        // Events of equal time are gathered first, so a selecting event also governs notes that
        // stand before it in the buffer at the same time.
        uint32 end = next;
        while (end < notes.count() && notes.timeAt(end) == notes.timeAt(next)) {
            ++end;
        }
        for (uint32 i = next; i < end; ++i) {
            onEvent(at(i));
        }
        for (uint32 i = next; i < end; ++i) {
            if (!isSelectionEvent(at(i))) {
                route(at(i));
            }
        }
        next = end;
    }
}

void ChainSelectorNode::reportEffectiveIndex() {
    // Several selections between two reports lead to one message, carrying the last index.
    if (mChanged) {
        mChanged = false;
        post(kEffectiveIndexMessage, mCurrent);
    }
}

// ---- Model

EngineObjectNode* ChainSelector::createNode() {
    return new ChainSelectorNode(this);
}

void ChainSelector::setMode(ChainSelectorMode* value) {
    ChainSelectorBase::setMode(value);
    // A null mode is sent as 0, which is manual, matching the node's constructor.
    sendArgumentsToNode(ChainSelectorNode::kModeKey, engine::Arguments::ofInt(value == nullptr ? 0 : value->getOrdinal()));
}

void ChainSelector::setAllChannels(bool value) {
    ChainSelectorBase::setAllChannels(value);
    sendArgumentsToNode(ChainSelectorNode::kAllChannelsKey, engine::Arguments::ofBool(value));
}

void ChainSelector::setChannel(int32 value) {
    ChainSelectorBase::setChannel(value);
    // The model keeps counting from 1; receiveNodeMessage adds the 1 back when a channel was
    // learnt.
    sendArgumentsToNode(ChainSelectorNode::kChannelKey, engine::Arguments::ofInt(value - 1));
}

void ChainSelector::setCc(int32 value) {
    ChainSelectorBase::setCc(value);
    sendArgumentsToNode(ChainSelectorNode::kControllerKey, engine::Arguments::ofInt(value));
}

void ChainSelector::setBaseKey(int32 value) {
    ChainSelectorBase::setBaseKey(value);
    sendArgumentsToNode(ChainSelectorNode::kBaseKeyKey, engine::Arguments::ofInt(value));
}

void ChainSelector::setMidiLearn(bool value) {
    ChainSelectorBase::setMidiLearn(value);
    sendArgumentsToNode(ChainSelectorNode::kLearnKey, engine::Arguments::ofBool(value));
}

void ChainSelector::receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) {
    // The cast gives null for kLearnDoneMessage, which is posted without a payload, so that case
    // does not test it.
    const auto* message = dynamic_cast<const ChainSelectorMessage*>(payload);
    switch (id) {
    case ChainSelectorNode::kEffectiveIndexMessage:
        if (message != nullptr) {
            setEffectiveIndexAndPublish(message->mValue);
        }
        break;
    case ChainSelectorNode::kChannelKey:
        if (message != nullptr) {
            setChannelAndPublish(message->mValue + 1);
        }
        break;
    case ChainSelectorNode::kControllerKey:
        if (message != nullptr) {
            setCcAndPublish(message->mValue);
        }
        break;
    case ChainSelectorNode::kBaseKeyKey:
        if (message != nullptr) {
            setBaseKeyAndPublish(message->mValue);
        }
        break;
    case ChainSelectorNode::kLearnDoneMessage:
        setMidiLearnAndPublish(false);
        break;
    default:
        ChainSelectorBase::receiveNodeMessage(id, payload);
        break;
    }
}

} // namespace vnl::core
