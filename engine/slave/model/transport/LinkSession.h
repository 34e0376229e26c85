#pragma once

// One Ableton Link instance on the engine's clock, and the two sides it is used from.
//
// Aims
// - Link runs on the engine's one monotonic clock (the base library's CLOCK_MONOTONIC, as the device block times),
//   pinned per block to the block's output time while the audio thread works with it; never a second clock.
// - The model thread creates, enables and ends the instance, and sets the tempo of a session without peers; the
//   audio thread only captures and commits the audio-side state (Link's real-time safe calls) in blockStep.
//
// Notes
// - The pin is process-wide (one flag, one value), both atomic, because Link's own network thread reads the clock
//   as well while a block step runs.
// - Every time handed to Link is explicit; the Link headers stay inside LinkSession.cpp.

#include "base/core/Object.h"
#include "base/core/Types.h"

#include <memory>

namespace vnl::core {

using base::core::int64;

/// What the audio thread asks of Link for one block; times in microseconds on the engine's clock.
struct LinkBlockRequest {
    /// The block's output time.
    int64 mOutputMicros = 0;
    /// The output time of the frame after the block.
    int64 mEndMicros = 0;
    /// The quantum in quarter notes.
    double mQuantum = 4.0;
    /// Set playing at the output time (start/stop synchronisation) and ask for beat 0 there.
    bool mRequestStart = false;
    bool mSetPlaying = false;
    /// Set stopped at the output time.
    bool mSetStopped = false;
    /// A tempo to set at the output time, or 0.
    double mTempo = 0.0;
};

/// Link's answer for the block.
struct LinkBlockResult {
    double mBeatAtOutput = 0.0;
    double mBeatAtEnd = 0.0;
    double mTempo = 120.0;
    bool mPlaying = false;
};

/// One Link instance; see the notes at the top of this header.
class LinkSession : public base::core::Object {
public:
    /// A disabled instance at `tempo` (model thread).
    explicit LinkSession(double tempo);
    ~LinkSession() override;
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // ---- model thread
    void enable(bool enabled);
    void enableStartStopSync(bool enabled);
    /// Sets the session's tempo now when no peer shares it (a joined session keeps the peers' tempo).
    void setTempoWithoutPeers(double tempo);

    // ---- any thread (real-time safe)
    bool isEnabled() const;
    int64 peerCount() const;
    /// The audio-side step of one block (audio thread).
    LinkBlockResult blockStep(const LinkBlockRequest& request) noexcept;
    /// The beat at `micros` for `quantum`, from the application side (tests and the model thread).
    double beatAtTime(int64 micros, double quantum) const;
    /// The session tempo from the application side.
    double tempo() const;

    // ---- the clock
    /// The engine clock as Link reads it: the pinned value while pinned, else the monotonic clock.
    static int64 clockMicros() noexcept;
    static void pinClock(int64 micros) noexcept;
    static void unpinClock() noexcept;

private:
    struct Instance;
    std::unique_ptr<Instance> mInstance;
};

} // namespace vnl::core
