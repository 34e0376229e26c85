#pragma once

// Aims: an external MIDI beat clock turned into what the transport follows: a tempo per frame, a running or
// stopped state, and a song position to locate to. The clock and transport messages come from the clock area of
// the selected MIDI input (two rings written by the input's driver thread, read here only).
//
// Notes:
// - Clocks pass a four-stage low-pass filter of their periods; "smoothness" sets its time constant. A Start or
//   Continue after more than 0.25 s without clocks resets the filter, so a pause does not count as one slow clock.
// - The output position never moves backwards and never slower than 20 beats per minute; far behind, it catches up
//   at up to 1.5 times the tempo (at most 400 beats per minute), close by it is nudged.
// - A Song Position Pointer counts only while stopped; the transport takes it once (takePendingPosition).
// - Ring entries of unexpected kinds are skipped. Audio thread only after creation.

#include "engine/core/midiserver/DroppingRing.h"
#include "engine/core/midiserver/MidiDevices.h"
#include "engine/slave/model/ComponentNode.h"

#include <array>

namespace vnl::core {

/// A node that reads a MIDI input of the engine's device table (a direct MIDI note source).
class MidiInputSourceNode {
public:
    virtual ~MidiInputSourceNode() = default;
    /// The input's index in the device table, or -1.
    virtual int32 midiInputIndex() const noexcept = 0;
    /// True while the input is open.
    virtual bool isMidiInputOpen() const noexcept = 0;
};

/// The node of a MidiClockSlaveComponent; see the notes at the top of this header.
class alignas(64) MidiClockSlaveComponentNode : public ComponentNode {
public:
    enum Key : int32 { kSourceKey = 0, kOffsetKey = 1, kSmoothnessKey = 2 };
    enum State : int32 { kStopped = 0, kRunning = 2 };
    /// The longest block.
    static constexpr int32 kMaxFrames = 1024;
    using TickRing = engine::MidiSystem::DroppingRing<engine::MidiSystem::MidiClockEntry, 256>;
    using TransportRing = engine::MidiSystem::DroppingRing<engine::MidiSystem::MidiClockEntry, 32>;

    MidiClockSlaveComponentNode(Component* component, double offsetMilliseconds, double sampleRate) noexcept;

    /// Key 0 {pointer: the source's node or null}, 1 offset (ms), 2 smoothness.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The slave routine while bound to an open input, else none.
    engine::ProcessCallback getProcessCallback() override;
    /// Binds the source's node (or none) and chooses the routine again.
    void bindSource(EngineObjectNode* source) noexcept;
    /// True when the source node exists and its input is open.
    bool isBoundToOpenInput() const noexcept;

    /// Reads the clock area of the given rings instead of a device's (tests, and the device binding itself).
    void bindClockArea(TickRing* ticks, TransportRing* transport) noexcept;
    /// One block: the bound rings, the block's host-time window.
    void process(engine::ProcessContext& context) noexcept;
    /// One block of `frames` frames at `deviceBlockNanos` + `offset` frames.
    void processBlock(int64 deviceBlockNanos, int32 offset, int32 frames) noexcept;

    const double* tempoCurve() const noexcept { return mTempoCurve.data(); }
    /// The same curve as floats (what the transport takes per frame).
    const float* tempoCurveFloats() const noexcept { return mTempoCurveFloats.data(); }
    /// The tempo of the last frame of the last block.
    double lastTempo() const noexcept { return mLastTempo; }
    /// Set while the transport takes its tempo from this node.
    bool drivesTransportTempo() const noexcept { return mDrivesTransportTempo; }
    void setDrivesTransportTempo(bool on) noexcept { mDrivesTransportTempo = on; }
    int32 state() const noexcept { return mState; }
    double tempoEstimate() const noexcept { return mTempoEstimate; }
    double outputPosition() const noexcept { return mOutputPosition; }
    bool continued() const noexcept { return mContinued; }
    /// The pending song position in 32.32 beats, clearing it; false when none.
    bool takePendingPosition(int64& position) noexcept;

private:
    void resetFilterAfterPause(int64 time) noexcept;
    void takeTick(int64 time) noexcept;
    void resolveClockArea() noexcept;

    double mSampleRate;
    std::array<double, kMaxFrames> mTempoCurve{};
    std::array<float, kMaxFrames> mTempoCurveFloats{};
    double mLastTempo = 120.0;
    bool mDrivesTransportTempo = false;
    EngineObjectNode* mSourceNode = nullptr;
    TickRing* mTicks = nullptr;
    TransportRing* mTransport = nullptr;
    bool mRingsFromTest = false;
    int32 mState = kStopped;
    int32 mOffsetFrames;
    std::array<double, 4> mStages{110.0, 110.0, 110.0, 110.0};
    double mTempoEstimate = 110.0;
    bool mPositionPending = false;
    double mPendingPosition = 0.0;
    bool mContinued = false;
    double mCatchUpFactor;
    double mNudgeFactor;
    int64 mTickCount = 0;
    int64 mLastTickTime = 0;
    double mBeatsFromTicks = 0.0;
    double mTargetPosition = 0.0;
    double mOutputPosition = 0.0;
    double mSmoothness = 0.5;
};

} // namespace vnl::core
