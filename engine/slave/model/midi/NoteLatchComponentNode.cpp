/*
 * Holds notes by swallowing their note offs and sending its own once a latched note ends. In each
 * block process() finds out whether the transport plays, then processBlock() rewrites mOwnOutport
 * from the input and the table of latched notes. Listeners see that outport while the latch is
 * enabled or notes remain, otherwise the input itself. Entries 0 to mCount - 1 of mNotes are in
 * use, each a note whose note off is still owed, so entries leave only through unlatchAt() or
 * releaseAll().
 */
#include "engine/slave/model/midi/NoteLatchComponentNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/VantelDocumentNode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/midi/NoteEventStream.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <cstring>

namespace vnl::core {

NoteLatchComponentNode::NoteLatchComponentNode(Component* component, const NoteLatchSettings& settings,
                                               EngineSharedMemoryHelperNode* analysis)
    : ComponentNode(component), mEnabled(settings.mEnabled), mMode(settings.mMode),
      mVelocityThreshold(settings.mVelocityThreshold), mMono(settings.mMono), mAnalysisNode(analysis),
      mOwnOutport(engine::kNoteEventCode, kOutportCapacity) {
    updateForwardTarget();
}

NoteLatchComponentNode::~NoteLatchComponentNode() {
    delete mAnalysisNode;
}

bool NoteLatchComponentNode::forgetChild(EngineObjectNode* child) {
    bool found = ComponentNode::forgetChild(child);
    // Dropping the pointer keeps the destructor from deleting a helper node that has already left
    // this one.
    if (child == mAnalysisNode) {
        mAnalysisNode = nullptr;
        found = true;
    }
    return found;
}

void NoteLatchComponentNode::updateForwardTarget() noexcept {
    // Remaining notes keep the own outport shown even after disabling, because their note offs are
    // written there; switching at once would leave them hanging downstream.
    if (mEnabled || mCount > 0)
        mProxyOutport.setTarget(&mOwnOutport);
    else
        mProxyOutport.setTarget(dynamic_cast<engine::EventOutport*>(mInput));
}

void NoteLatchComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    // A release needs no payload, so it is taken before empty arguments go to the base class. The
    // flag waits for processBlock(), which can write the note offs.
    if (key == kReleaseKey) {
        mReleaseRequested = true;
        return;
    }
    if (key == engine::Arguments::kChannelCountKey || arguments == nullptr || arguments->count() < 1) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case kEnabledKey:
        mEnabled = arguments->boolAt(0);
        updateForwardTarget();
        return;
    case kModeKey:
        mMode = arguments->intAt(0);
        return;
    case kMonoKey:
        mMono = arguments->boolAt(0);
        return;
    case kThresholdKey:
        mVelocityThreshold = arguments->intAt(0);
        return;
    default:
        return;
    }
}

engine::ProcessCallback NoteLatchComponentNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteLatchComponentNode::process>(this);
}

engine::Outport* NoteLatchComponentNode::getOutport(uint32) {
    return &mProxyOutport;
}

bool NoteLatchComponentNode::connectInput(uint32, engine::Outport* source) {
    mInput = source;
    updateForwardTarget();
    return true;
}

void NoteLatchComponentNode::process(engine::ProcessContext& context) noexcept {
    bool playing = context.mAdvancing;
    // The nearest document node above ends the search; without one, or when it has no transport,
    // the context's own flag stands.
    for (EngineObjectNode* node = getParent(); node != nullptr; node = node->getParent()) {
        if (auto* document = dynamic_cast<VantelDocumentNode*>(node)) {
            if (document->transportNode() != nullptr)
                playing = document->transportNode()->blockState().mPlaying;
            break;
        }
    }
    processBlock(playing);
}

int32 NoteLatchComponentNode::find(int32 channel, int32 key) const noexcept {
    for (int32 i = 0; i < mCount; ++i) {
        if (mNotes[static_cast<size_t>(i)].mChannel == channel && mNotes[static_cast<size_t>(i)].mKey == key)
            return i;
    }
    return -1;
}

// `index` must lie in 0 to mCount - 1. The entry is copied first because the last one overwrites
// it: removing index 0 of A, B, C leaves C, B and sends the note off for A.
void NoteLatchComponentNode::unlatchAt(int32 index, engine::EventTime time) noexcept {
    const Latched note = mNotes[static_cast<size_t>(index)];
    mNotes[static_cast<size_t>(index)] = mNotes[static_cast<size_t>(mCount - 1)];
    mNotes[static_cast<size_t>(mCount - 1)] = Latched{};
    --mCount;
    mOwnOutport.pushEvent(midi::noteEvent(time, note.mChannel, note.mKey, engine::NOTE_OFF, 0.0F));
}

void NoteLatchComponentNode::releaseAll(engine::EventTime time) noexcept {
    for (int32 i = 0; i < mCount; ++i) {
        const Latched& note = mNotes[static_cast<size_t>(i)];
        mOwnOutport.pushEvent(midi::noteEvent(time, note.mChannel, note.mKey, engine::NOTE_OFF, 0.0F));
        mNotes[static_cast<size_t>(i)] = Latched{};
    }
    mCount = 0;
    mChordActive = false;
    mReleaseRequested = false;
}

void NoteLatchComponentNode::latch(const engine::NoteEvent& event) noexcept {
    // Making room comes before the capacity check: with 32 notes latched, pressing one of them
    // again takes the count to 31 and back to 32, so the note restarts instead of being dropped.
    if (mMono) {
        releaseAll(event.getTime());
    } else if (const int32 index = find(event.getChannel(), event.getStoredKey()); index >= 0) {
        unlatchAt(index, event.getTime());
    }
    if (mCount >= kMaxNotes)
        return;
    mNotes[static_cast<size_t>(mCount)] = Latched{static_cast<base::core::uint8>(event.getChannel()),
                                                  static_cast<base::core::uint8>(event.getStoredKey())};
    ++mCount;
    mOwnOutport.pushEvent(event);
}

void NoteLatchComponentNode::publishCount() noexcept {
    mPublishedCount = mCount;
    if (mAnalysisNode == nullptr)
        return;
    if (base::core::uint8* record = mAnalysisNode->record(sizeof(int32)))
        std::memcpy(record, &mCount, sizeof(int32));
}

void NoteLatchComponentNode::processBlock(bool playing) noexcept {
    const int32 countBefore = mCount;
    mOwnOutport.clear();
    const midi::NoteEventsView input(mInput);
    if (!mEnabled) {
        // The proxy still shows the own outport in this block, so it must carry the input as well
        // as the note offs. With mCount now 0, the next disabled block takes the other branch and
        // redirects the proxy.
        if (mCount > 0) {
            releaseAll(0);
            for (base::core::uint32 i = 0; i < input.count(); ++i)
                mOwnOutport.pushEvent(input[i]);
            publishCount();
        } else {
            updateForwardTarget();
        }
        mPreviousPlaying = playing;
        return;
    }
    // Only the change from playing to stopped releases, so notes latched while the transport
    // stands stay. Time 0 puts the note offs at the start of the block.
    if ((mMono && mCount > 1) || (mPreviousPlaying && !playing) || mReleaseRequested)
        releaseAll(0);

    for (base::core::uint32 i = 0; i < input.count(); ++i) {
        const engine::NoteEvent& event = input[i];
        const int32 type = event.getEventType();
        if (type != engine::NOTE_ON && type != engine::NOTE_OFF) {
            mOwnOutport.pushEvent(event);
            continue;
        }
        const int32 channel = event.getChannel();
        const int32 key = event.getStoredKey();
        switch (mMode) {
        case kChord:
            // The first key of a chord is its anchor. While it is held, further presses join;
            // letting it go only closes the chord, which sounds on until the next press replaces
            // it. Note offs of other keys are swallowed.
            if (type == engine::NOTE_OFF) {
                if (mChordActive && key == mAnchorKey && channel == mAnchorChannel && !mMono)
                    mChordActive = false;
            } else {
                if (mMono || !mChordActive) {
                    releaseAll(event.getTime());
                    mChordActive = true;
                    mAnchorKey = key;
                    mAnchorChannel = channel;
                }
                latch(event);
            }
            break;
        case kToggle:
            if (type == engine::NOTE_ON) {
                if (const int32 index = find(channel, key); index >= 0)
                    unlatchAt(index, event.getTime());
                else
                    latch(event);
            }
            break;
        case kVelocity:
            if (type == engine::NOTE_ON) {
                // With a threshold of 64, a value of 0.5 gives 63.5 and counts as soft, while 0.51
                // gives 64.77 and latches. A soft press of an unlatched note sends nothing.
                if (event.getValue() * 127.0F >= static_cast<float>(mVelocityThreshold))
                    latch(event);
                else if (const int32 index = find(channel, key); index >= 0)
                    unlatchAt(index, event.getTime());
            }
            break;
        default:
            break;
        }
    }
    if (mCount != countBefore)
        publishCount();
    mPreviousPlaying = playing;
}

} // namespace vnl::core
