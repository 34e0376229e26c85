/*
 * Turns the launcher state set by the start, reset and follow-action calls into the record that
 * process writes. Those calls change members alone; process then derives the elapsed beats from
 * the position of the block it is given, packs the fields and stores them when the address or a
 * byte differs from the last write.
 */
#include "engine/slave/model/track/TrackFeedback.h"

#include "engine/core/core/ProcessContext.h"

#include <cstring>

namespace vnl::core {

namespace {

// Beat times carry 32 fractional bits, so a difference of 6442450944 becomes 1.5 beats.
constexpr double kInverseBeatScale = 1.0 / 4294967296.0;

} // namespace

EngineObjectNode* TrackFeedback::createNode() {
    return new TrackFeedbackNode(this);
}

TrackFeedbackNode::TrackFeedbackNode(TrackFeedback* feedback) : SharedMemoryAnalysisAtomNode(feedback) {}

engine::ProcessCallback TrackFeedbackNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&TrackFeedbackNode::process>(this);
}

void TrackFeedbackNode::reset() noexcept {
    mState = kIdle;
    mStart = 0;
    mCounter = 0;
    mRemaining = 0;
}

void TrackFeedbackNode::startPlaying(engine::BeatTime start) noexcept {
    mState = kPlaying;
    mStart = start;
    mCounter = 0;
    mRemaining = 0;
}

void TrackFeedbackNode::startRecording(engine::BeatTime start) noexcept {
    mState = kRecording;
    mStart = start;
    mCounter = 0;
    mRemaining = 0;
}

void TrackFeedbackNode::setFollowActionPending(engine::BeatTime remaining) noexcept {
    mFollowActionPending = true;
    mRemaining = remaining;
}

void TrackFeedbackNode::clearFollowAction() noexcept {
    mFollowActionPending = false;
    mRemaining = 0;
}

void TrackFeedbackNode::process(engine::ProcessContext& context) noexcept {
    base::core::uint8* record = this->record(kRecordBytes);
    if (record == nullptr)
        return;
    const float elapsed =
        mState == kIdle ? 0.0F : static_cast<float>(static_cast<double>(context.mPosition - mStart) * kInverseBeatScale);
    const float remaining = static_cast<float>(static_cast<double>(mRemaining) * kInverseBeatScale);
    // Built locally so that it can be compared before shared memory is touched. The fields at
    // offsets 1, 5 and 10 are not aligned, hence memcpy instead of typed stores.
    base::core::uint8 bytes[kRecordBytes];
    bytes[0] = static_cast<base::core::uint8>(mState);
    std::memcpy(bytes + 1, &mCounter, sizeof(mCounter));
    std::memcpy(bytes + 5, &elapsed, sizeof(elapsed));
    bytes[9] = mFollowActionPending ? 1 : 0;
    std::memcpy(bytes + 10, &remaining, sizeof(remaining));
    if (record == mWritten && std::memcmp(bytes, mWrittenBytes, kRecordBytes) == 0)
        return;
    std::memcpy(record, bytes, kRecordBytes);
    std::memcpy(mWrittenBytes, bytes, kRecordBytes);
    mWritten = record;
}

void TrackFeedbackNode::enabledChanged() {
    // Enough to force a write, because process compares the address first and a non-null record
    // never equals null; the cached bytes may stay stale.
    mWritten = nullptr;
}

} // namespace vnl::core
