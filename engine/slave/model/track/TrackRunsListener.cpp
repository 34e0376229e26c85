/*
 * Keeps listeners inside a track's chain in step with whether that track runs. A listener binds by
 * walking up its parents to the nearest track node and joining that track's list, and tell() then
 * passes each change on. The links carry no lock, so joining, leaving and telling must not
 * overlap.
 */
#include "engine/slave/model/track/TrackRunsListener.h"

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/track/TrackNode.h"

namespace vnl::core {

// Each mNext is read after the callback, so setTrackRuns must not unlink its own listener: that
// would end the walk early.
void TrackRunsListeners::tell(bool runs) noexcept {
    mRuns = runs;
    for (TrackRunsListener* listener = mFirst; listener != nullptr; listener = listener->mNext)
        listener->setTrackRuns(runs);
}

// Each listenTo(nullptr) unlinks the head, which is what ends this loop.
void TrackRunsListeners::clear() noexcept {
    while (mFirst != nullptr)
        mFirst->listenTo(nullptr);
}

void TrackRunsListener::listenTo(TrackRunsListeners* listeners) noexcept {
    mLookedUp = true;
    if (listeners == mList)
        return;
    unlink();
    if (listeners != nullptr) {
        mList = listeners;
        mNext = listeners->mFirst;
        if (mNext != nullptr)
            mNext->mPrevious = this;
        listeners->mFirst = this;
    }
    // Joining tells the state at once, as tell() only reports later changes.
    setTrackRuns(listeners == nullptr || listeners->runs());
}

void TrackRunsListener::stopListening() noexcept {
    listenTo(nullptr);
}

namespace {

/// The nearest track node from `node` up (`node` included), or null.
TrackNode* trackFrom(EngineObjectNode* node) noexcept {
    for (; node != nullptr; node = node->getParent()) {
        if (auto* track = dynamic_cast<TrackNode*>(node))
            return track;
    }
    return nullptr;
}

bool isWithin(const EngineObjectNode* node, const EngineObjectNode* root) noexcept {
    for (; node != nullptr; node = node->getParent()) {
        if (node == root)
            return true;
    }
    return false;
}

} // namespace

void TrackRunsListener::lookUpTrack(EngineObjectNode* node) noexcept {
    mNode = node;
    mLookedUp = true;
    // The walk starts at the parent, so a track node listens to the track around it, not to
    // itself.
    if (TrackNode* track = trackFrom(node->getParent()))
        listenTo(&track->runsListeners());
    else
        setTrackRuns(true); // unbound, as if running: also one that left a track silent
}

// Listeners that joined without a lookup have a null mNode, so they stay.
void TrackRunsListener::subtreeLeaves(EngineObjectNode* root, EngineObjectNode* parent) noexcept {
    TrackNode* track = trackFrom(parent);
    if (track == nullptr)
        return;
    TrackRunsListener* next = nullptr;
    for (TrackRunsListener* listener = track->runsListeners().mFirst; listener != nullptr; listener = next) {
        // Saved first, because unlink() clears mNext.
        next = listener->mNext;
        if (!isWithin(listener->mNode, root))
            continue;
        listener->unlink();
        listener->mLookedUp = false;
        listener->setTrackRuns(false);
    }
}

void TrackRunsListener::unlink() noexcept {
    if (mList == nullptr)
        return;
    if (mPrevious != nullptr)
        mPrevious->mNext = mNext;
    else
        mList->mFirst = mNext;
    if (mNext != nullptr)
        mNext->mPrevious = mPrevious;
    mList = nullptr;
    mPrevious = nullptr;
    mNext = nullptr;
}

} // namespace vnl::core
