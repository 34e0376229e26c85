/*
 * Tracks voices in a state table and a compact list of active ones, keeping both in step: a voice
 * is in the list exactly while its state is not kFree.
 */
#include "engine/slave/model/device/ModuleVoiceState.h"

#include <algorithm>

namespace vnl::core {

void ModuleVoiceState::reset(int32 count, VoiceStateOwner* owner) noexcept {
    mCount = std::clamp(count, 0, kMaxVoices);
    mStates.fill(kFree);
    mValues.fill(0);
    // Voices still in use are dropped without a voiceStopped call.
    mActiveCount = 0;
    mOwner = owner;
}

void ModuleVoiceState::take(int32 voice) noexcept {
    if (!valid(voice)) {
        return;
    }
    // Read before the state is overwritten: retaking a playing or released voice keeps its place
    // in the order and does not call voiceStarted again.
    const bool wasFree = mStates[static_cast<size_t>(voice)] == kFree;
    mStates[static_cast<size_t>(voice)] = kPlaying;
    mValues[static_cast<size_t>(voice)] = 0;
    if (wasFree) {
        mActive[static_cast<size_t>(mActiveCount++)] = voice;
        if (mOwner != nullptr) {
            mOwner->voiceStarted(voice);
        }
    }
}

void ModuleVoiceState::release(int32 voice, int32 time) noexcept {
    if (!valid(voice) || mStates[static_cast<size_t>(voice)] == kFree) {
        return;
    }
    mStates[static_cast<size_t>(voice)] = kReleased;
    // The shift drops the fraction: time 2560 is frame 10 and is stored as -10. Frame 0 stores 0,
    // as for a playing voice, so only the state tells them apart.
    mValues[static_cast<size_t>(voice)] = -(time >> 8);
}

void ModuleVoiceState::free(int32 voice) noexcept {
    if (!valid(voice) || mStates[static_cast<size_t>(voice)] == kFree) {
        return;
    }
    mStates[static_cast<size_t>(voice)] = kFree;
    auto* end = mActive.data() + mActiveCount;
    auto* found = std::find(mActive.data(), end, voice);
    if (found != end) {
        // Closing the gap keeps the order: freeing 7 from 4, 7, 2 leaves 4, 2.
        std::copy(found + 1, end, found);
        --mActiveCount;
    }
    if (mOwner != nullptr) {
        mOwner->voiceStopped(voice);
    }
}

} // namespace vnl::core
