#include "engine/slave/model/track/TrackRunsListener.h"

#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/track/TrackNode.h"

namespace vnl::core {

void TrackRunsListeners::tell(bool runs) noexcept {
    mRuns = runs;
    for (TrackRunsListener* listener = mFirst; listener != nullptr; listener = listener->mNext)
        listener->setTrackRuns(runs);
}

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
    setTrackRuns(listeners == nullptr || listeners->runs());
}

void TrackRunsListener::stopListening() noexcept {
    listenTo(nullptr);
}

void TrackRunsListener::lookUpTrack(EngineObjectNode* node) noexcept {
    mLookedUp = true;
    for (EngineObjectNode* parent = node->getParent(); parent != nullptr; parent = parent->getParent()) {
        if (auto* track = dynamic_cast<TrackNode*>(parent)) {
            listenTo(&track->runsListeners());
            return;
        }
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
