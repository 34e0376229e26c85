/*
 * Routes a track's note events to the nodes that other parts read them from: one direct feed and
 * one that passes through a mute gate and a delay. wire() rebuilds the whole route from the
 * current members, so the methods that change an input, the delay, the nodes or the running state
 * finish by calling it. process() then runs the gate, the delay and the LED in that order for each
 * block. The object owns the three nodes it holds, unless forgetChild() releases one.
 */
#include "engine/slave/model/track/TrackNoteOutputs.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/analysis/LedNodes.h"
#include "engine/slave/model/analysis/NoteLedAtom.h"
#include "engine/slave/model/analysis/ObserverNodes.h"
#include "engine/slave/model/midi/MidiComponents.h"
#include "engine/slave/model/track/Track.h"
#include "schema/vantel_core/TrackNoteSourceBase.h"
#include "schema/vantel_core/TrackNoteSourceWithCompensationDelayBase.h"

#include <algorithm>

namespace vnl::core {

namespace {

EngineObjectNode* memberNode(EngineObject* object) {
    return object == nullptr ? nullptr : object->getOrCreateNode();
}

/// `node` takes the place of `held`, which goes when it is a different node.
void replace(EngineObjectNode*& held, EngineObjectNode* node) {
    if (node != held)
        delete held;
    held = node;
}

// The cast yields null for a null source or another node type, so such a source is skipped without
// a separate check.
void offer(EngineObjectNode* source, engine::EventOutport* port) noexcept {
    if (auto* pulled = dynamic_cast<PulledNoteSourceNode*>(source))
        pulled->setPulledOutport(port);
}

} // namespace

// The delay storage is allocated here, so that setDelay() can take it over by a swap instead of
// allocating. A count of zero or less carries no storage.
NoteOutputDelayArguments::NoteOutputDelayArguments(int32 frames) {
    pushInt(frames);
    if (frames > 0) {
        mDelay = std::make_unique<NoteOutputDelay>();
        mDelay->prepareDelay(frames);
    }
}

NoteOutputDelayArguments::~NoteOutputDelayArguments() = default;

TrackNoteOutputs::TrackNoteOutputs(int32 frames) : mFrames(std::max(frames, 0)), mNothing(&engine::nullOutport()) {
    engine::Arguments muteOnTrue;
    muteOnTrue.pushBool(true);
    mGate.setArguments(engine::NoteMuteProcessor::kMuteOnTrueKey, &muteOnTrue);
    if (mFrames > 0) {
        mDelay = std::make_unique<NoteOutputDelay>();
        mDelay->prepareDelay(mFrames);
    }
    wire();
}

TrackNoteOutputs::~TrackNoteOutputs() {
    delete mSource;
    delete mDelayedSource;
    delete mLed;
}

// A node that the track returns again is kept, while a different or null one causes the old node
// to be deleted. wire() must come last, because new nodes have no ports or inputs until then.
void TrackNoteOutputs::takeNodes(Track* track, engine::Processable* parent) {
    mParent = parent;
    replace(mSource, memberNode(track->getPostFxNoteSource()));
    replace(mDelayedSource, memberNode(track->getPostFxNoteSourceWithDelay()));
    replace(mLed, memberNode(track->getNoteOutputTriggerLed()));
    if (mLed != nullptr) {
        mLed->setParent(parent);
        mLed->activate();
    }
    if (mDelay != nullptr)
        mDelay->setParent(parent);
    mGate.setParent(parent);
    wire();
}

void TrackNoteOutputs::connectNotes(engine::Outport* notes) noexcept {
    mNotes = notes;
    wire();
}

void TrackNoteOutputs::connectMuteState(engine::Outport* muted) noexcept {
    mMuted = muted;
    wire();
}

void TrackNoteOutputs::setDelay(engine::Arguments* arguments) noexcept {
    if (arguments == nullptr || arguments->count() < 1)
        return;
    // Negative counts become 0. With a delay present, -5 sets it to 0 frames and it stays in the
    // chain; without one, no delay is created.
    const int32 frames = std::max(arguments->intAt(0), 0);
    if (mDelay == nullptr && frames > 0) {
        auto* record = dynamic_cast<NoteOutputDelayArguments*>(arguments);
        if (record == nullptr || record->mDelay == nullptr)
            return; // no storage came along: the notes stay undelayed
        // The record takes nothing back: the track had no delay.
        mDelay.swap(record->mDelay);
        mDelay->setParent(mParent);
    }
    mFrames = frames;
    if (mDelay != nullptr)
        mDelay->setDelay(mFrames);
    wire();
}

// The delayed feed is built in steps: `notes` starts at the chain and moves on to the output of
// the gate, then of the delay, for whichever of them is in use.
void TrackNoteOutputs::wire() noexcept {
    auto* chain = static_cast<engine::EventOutport*>(mNotes);
    mOwnNotes = chain != nullptr ? chain->buffer() : nullptr;
    engine::EventOutport* notes = chain;
    if (mMuted != nullptr) {
        // Reconnecting the gate ends what it let through.
        mGate.connectInput(0, chain);
        mGate.connectInput(1, mMuted);
        mGate.updateProcessCallback();
        // Clears the rest flag so that process() looks at the gate again after rewiring, even if
        // no notes are waiting.
        mGateRests = false;
        notes = static_cast<engine::EventOutport*>(mGate.getOutport(0));
    }
    if (mDelay != nullptr) {
        mDelay->connectInput(0, notes);
        mDelay->updateProcessCallback();
        notes = static_cast<engine::EventOutport*>(mDelay->getOutport(0));
    }
    mDelayed.setTarget(mRunning ? notes : mNothing);
    // The direct feed and the LED both take the chain ahead of the gate and delay, so muting does
    // not silence them here.
    mDirect.setTarget(mRunning && chain != nullptr ? chain : mNothing);
    offer(mSource, &mDirect);
    offer(mDelayedSource, &mDelayed);
    if (mLed != nullptr) {
        mLed->connectInput(0, chain);
        mLed->updateProcessCallback();
    }
}

// Clears the pointer without deleting the node, so neither the destructor nor a later replace()
// deletes it a second time.
bool TrackNoteOutputs::forgetChild(EngineObjectNode* child) noexcept {
    bool found = false;
    for (EngineObjectNode** held : {&mSource, &mDelayedSource, &mLed}) {
        if (child != nullptr && *held == child) {
            *held = nullptr;
            found = true;
        }
    }
    return found;
}

void TrackNoteOutputs::setRunning(bool running) noexcept {
    // An unchanged state must not reach wire(), which would reconnect the gate and cut off its
    // sounding notes.
    if (running == mRunning)
        return;
    mRunning = running;
    wire();
}

void TrackNoteOutputs::process(engine::ProcessContext& context) noexcept {
    // The gate is passed over only if it came to rest in an earlier block and no notes have
    // arrived since.
    if (mMuted != nullptr && !(mGateRests && notesEmpty())) {
        // A gate whose block would return at once is not called.
        if (!mGate.blockChangesNothing())
            mGate.processCallback().invoke(context);
        mGateRests = mGate.blockChangesNothing();
    }
    // Runs after the gate because its input may be the gate's output.
    if (mDelay != nullptr)
        mDelay->processCallback().invoke(context);
    if (mLed != nullptr)
        mLed->processCallback().invoke(context);
}

bool TrackNoteOutputs::notesEmpty() const noexcept {
    // The gate's input as the gate reads it: the port's own buffer, held, or where a forwarding port leads.
    const engine::EventBufferBase* notes = mOwnNotes;
    if (notes == nullptr && mNotes != nullptr)
        notes = static_cast<const engine::EventOutport*>(mNotes)->chainEndEventBuffer();
    return notes == nullptr || notes->isEmpty();
}

bool TrackNoteOutputs::settled() const noexcept {
    if (!mGate.tracker().isClear() || mGate.tracker().hasPending())
        return false;
    if (mDelay != nullptr && mDelay->pendingEvents() != 0)
        return false;
    for (const engine::EventOutport* port : {&mDelayed, &mDirect}) {
        const engine::EventBufferBase* events = port->chainEndEventBuffer();
        if (events != nullptr && events->count() != 0)
            return false;
    }
    // A note LED holds its keys until notes come; a trigger LED counts down while lit.
    if (mLed == nullptr || dynamic_cast<const NoteLedAtomNode*>(mLed) != nullptr)
        return true;
    // A trigger LED with 0.5 remaining gives false, and one at 0 gives true. An LED of neither
    // kind also gives false.
    const auto* trigger = dynamic_cast<const TriggerLedAtomNode*>(mLed);
    return trigger != nullptr && trigger->remaining() <= 0.0f;
}

} // namespace vnl::core
