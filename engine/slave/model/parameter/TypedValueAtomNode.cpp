/*
 * Settles which source decides a parameter's value. Model and port values enter through setValue,
 * queued user input through applyUserInput, and both write mCurrent; lane values arrive through
 * runLaneBlock. Edits reach mEffective only while automation does not own the parameter, or while
 * a manual override or a running recording suspends it. The application hears of applied user
 * input and of changed automation values through separate messages.
 */
#include "engine/slave/model/parameter/TypedValueAtomNode.h"

#include "engine/core/core/ProcessContext.h"

#include <cstring>

namespace vnl::core {

template <typename T> bool TypedValueAtomNode<T>::lanePlaying() const noexcept {
    return mLaneChain != nullptr && mLaneChain->transportPlaying() && mLaneChain->isLaneActive(0);
}

template <typename T> bool TypedValueAtomNode<T>::automationOwns() const noexcept {
    return mLaneChain != nullptr && mLaneChain->transportPlaying() && mLaneChain->isAnyLaneActive();
}

template <typename T> void TypedValueAtomNode<T>::writeDisplay(T value) noexcept {
    if (mDisplaySlot != nullptr) {
        // Writes four bytes whatever T is, so a bool shows as 0 or 1; a fraction would be cut off.
        const int32 shown = static_cast<int32>(value);
        std::memcpy(mDisplaySlot, &shown, sizeof(shown));
    }
}

template <typename T> void TypedValueAtomNode<T>::applyCurrent() noexcept {
    mEffective = mCurrent;
    if (!isActive()) {
        writeDisplay(mCurrent);
    }
}

template <typename T> void TypedValueAtomNode<T>::setValue(T value, int32 origin, int32 time) {
    // Application values can record with or without a lane chain. Preset and input values need a
    // chain and can be excluded by skipsPresetChangeRecording, and changes of engine origin are
    // not recorded.
    const bool recording = mAllowAutomation && mRecorder != nullptr &&
                           (origin == kApplicationOrigin ||
                            (origin == kPresetOrInputOrigin && mLaneChain != nullptr && !skipsPresetChangeRecording()));
    // Must be read before mCurrent is overwritten, since the record needs the value from before
    // the change.
    const double old = recording ? normalize(mCurrent) : 0.0;
    mCurrent = value;
    leaveIdle();
    const bool playing = lanePlaying();
    // While the absolute lane plays, the base belongs to the lane, so only a change of engine
    // origin may replace it. With just another lane active, the base follows the edit although
    // mEffective does not.
    if (!(playing && origin != kEngineOrigin)) {
        mAutomationBase = mCurrent;
    }
    if (origin == kEngineOrigin || !automationOwns() || mManualOverride || mAutomationBeingRecorded) {
        applyCurrent();
    }
    if (recording) {
        record(time, normalize(value), old,
               playing ? AutomationRecordKind::kChangeWhileLanePlays : AutomationRecordKind::kChange);
    }
}

template <typename T> void TypedValueAtomNode<T>::queueUserInput(T value, EngineObjectNode* source, int32 time) {
    engine::EventBufferBase* entry = userInputEntry();
    if (entry == nullptr) {
        return;
    }
    queueUserInputEvent(*entry, value, time);
    mInputSource = source;
    leaveIdle();
}

template <typename T>
void TypedValueAtomNode<T>::queueUserInputEvent(engine::EventBufferBase& buffer, T value, int32 time) {
    // With 0.5 queued at time 256, a value of 0.7 at 256 overwrites it in place; a further 0.7 at
    // 512 then adds nothing.
    if (!buffer.isEmpty()) {
        auto* last = static_cast<Event*>(buffer.slot(buffer.count() - 1u));
        if (last->mTime == time) {
            last->mValue = value;
            return;
        }
        if (last->mValue == value) {
            return;
        }
    }
    Event event{};
    event.mTime = time;
    event.mValue = value;
    if (!buffer.pushBytes(&event, sizeof(event))) {
        ++mDroppedUserInput;
    }
}

template <typename T> void TypedValueAtomNode<T>::applyUserInput() {
    engine::EventBufferBase* input = mPendingInput;
    if (input == nullptr) {
        return;
    }
    const bool recording = mAllowAutomation && mRecorder != nullptr;
    for (base::core::uint32 i = 0; i < input->count(); ++i) {
        const auto& event = *static_cast<const Event*>(input->slot(i));
        if (event.mValue == mCurrent) {
            continue;
        }
        // Taken anew for each event, so every record starts from the value the previous event
        // left.
        const double old = recording ? normalize(mCurrent) : 0.0;
        mCurrent = event.mValue;
        leaveIdle();
        const bool playing = lanePlaying();
        if (!playing) {
            mAutomationBase = mCurrent;
        }
        if (!automationOwns() || mManualOverride || mAutomationBeingRecorded) {
            applyCurrent();
        }
        if (recording) {
            record(event.mTime, normalize(mCurrent), old,
                   playing ? AutomationRecordKind::kChangeWhileLanePlays : AutomationRecordKind::kChange);
        }
    }
    // A single value takes effect at the start of the block; several are followed sample by sample.
    if (input->count() < 2) {
        // Without a pending buffer, normalizedValue falls back to mCurrent, which by now holds the
        // applied value.
        mPendingInput = nullptr;
    }
    // One message carries the final value however many events were applied; the source is then
    // forgotten so that it is not named for later input.
    postValue(kEngineValueMessage, static_cast<double>(mCurrent), mInputSource);
    mInputSource = nullptr;
}

template <typename T> double TypedValueAtomNode<T>::normalizedValue() const {
    // Input still waiting counts as the value already, and its newest event wins over mCurrent.
    if (mPendingInput != nullptr && !mPendingInput->isEmpty()) {
        return normalize(static_cast<const Event*>(mPendingInput->lastSlot())->mValue);
    }
    return normalize(mCurrent);
}

template <typename T> void TypedValueAtomNode<T>::runLaneBlock(const engine::ProcessContext& context) {
    if (mLaneChain == nullptr || !mLaneChain->updateHold(context.mFrames)) {
        return;
    }
    setPlayingClipAutomation(mLaneChain->clipPlaying());
    mLaneEvents = &mLaneChain->events();
    // An override or a recording keeps the lane from replacing the value, though mLaneEvents is
    // set either way.
    if (!mManualOverride && !mAutomationBeingRecorded) {
        takeLaneValues(*mLaneChain);
    }
    if (!mAutomationBeingRecorded) {
        publishPendingValue();
    }
    leaveIdle();
}

template <typename T> void TypedValueAtomNode<T>::publishPendingValue() {
    // Only a difference from the last posted value is sent. resetCachedValue changes that memory,
    // so an unchanged base can be posted again.
    if (mAutomationBase != mCachedPublished) {
        postValue(kAutomationValueMessage, static_cast<double>(mAutomationBase), nullptr);
        mCachedPublished = mAutomationBase;
    }
}

// The header declares these instantiations extern and the bodies are only here, so another value
// type needs a line in both places, besides its AutomationEventOf record.
template class TypedValueAtomNode<bool>;
template class TypedValueAtomNode<int32>;
template class TypedValueAtomNode<float>;

} // namespace vnl::core
