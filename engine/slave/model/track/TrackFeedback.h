#pragma once

// Aims: the track's launcher play state, published every block into a 14-byte shared-memory record that the
// application reads on its own schedule (plain stores, machine byte order, no lock):
//   0 state (1 byte: 0 nothing launched, 1 a launcher clip plays, 2 recording into a slot), 1 counter (int32),
//   5 beats since the start (float32; 0 with state 0), 9 follow action pending (1 byte),
//   10 beats until the follow action (float32).
// The track node runs the feedback node at the end of its step and then sets the counter.
// A block that would write the bytes last written to the same record writes nothing: an idle track leaves the
// shared cache line alone. A new record address or a change of the enabled flag writes the record whole.

#include "engine/core/core/MusicalTime.h"
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"
#include "schema/vantel_core/TrackFeedbackBase.h"

namespace vnl::core {

/// The engine class of "track_feedback".
class TrackFeedback : public TrackFeedbackBase {
public:
    TrackFeedback() = default;

    EngineObjectNode* createNode() override;
};

/// The node of a TrackFeedback (see the top of this header).
class alignas(64) TrackFeedbackNode : public SharedMemoryAnalysisAtomNode {
public:
    /// Bytes of the record.
    static constexpr base::core::uint32 kRecordBytes = 14;
    /// Launcher states.
    enum State : int32 { kIdle = 0, kPlaying = 1, kRecording = 2 };

    explicit TrackFeedbackNode(TrackFeedback* feedback);

    /// The record step while the record is attached; else none.
    engine::ProcessCallback getProcessCallback() override;

    void reset() noexcept;
    void startPlaying(engine::BeatTime start) noexcept;
    void startRecording(engine::BeatTime start) noexcept;
    void setFollowActionPending(engine::BeatTime remaining) noexcept;
    void clearFollowAction() noexcept;
    void setCounter(int32 counter) noexcept { mCounter = counter; }
    void incrementCounter() noexcept { ++mCounter; }

    /// Writes the record (audio thread).
    void process(engine::ProcessContext& context) noexcept;

    int32 state() const noexcept { return mState; }
    int32 counter() const noexcept { return mCounter; }
    engine::BeatTime start() const noexcept { return mStart; }
    bool followActionPending() const noexcept { return mFollowActionPending; }
    engine::BeatTime remaining() const noexcept { return mRemaining; }

protected:
    /// The next block writes the record whole.
    void enabledChanged() override;

private:
    int32 mState = kIdle;
    engine::BeatTime mStart = 0;
    int32 mCounter = 0;
    bool mFollowActionPending = false;
    engine::BeatTime mRemaining = 0;
    /// The record last written and its bytes; null until a block writes one.
    base::core::uint8* mWritten = nullptr;
    base::core::uint8 mWrittenBytes[kRecordBytes] = {};
};

} // namespace vnl::core
