#pragma once

// The nodes of the two scope atoms. Both capture points (the minimum and maximum of one signal over a run of
// samples) on the audio thread and hand finished captures over through the state byte of their record: the
// engine writes only while it is 0, sets 1 while writing and 2 when done; the reader copies and sets it back to 0.
//
// Aims
// - Nothing allocates on the audio thread: the lightweight scope's point ring is allocated once at its largest
//   size (kMaxRingEntries) when the node is made, and the reader's requested point count only selects how much of
//   it is used. The oscilloscope's two rings of 675 points are part of its node.
// - A port index outside the node's ports is refused (false, layout code 29), never fatal.
//
// Notes
// - Lightweight scope (LightweightOscilloscopeRecord): ports 0..n-1 signals, n free run (25), n+1 trigger (8),
//   n+2 decimation (24); states 0 capturing, 1 full, 2 armed. Free running it hands over after every block.
// - Oscilloscope (OscilloscopeRecord, 10,820 bytes): ports 0, 1 signals, 2 frequency, 3, 4 scales, 5 trigger
//   source, 6 trigger level, 7 hold-off, 8 slope, 9 flag, 10 notes. Positions count 1/256 samples; 675 points span
//   two periods of the frequency input. States 0 waiting, 1 capturing, 2 complete, 3 hold-off.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"

#include <array>
#include <memory>

namespace vnl::core {

class LightweightOscilloscopeAtom;
class OscilloscopeAtom;

/// One captured point of one signal.
struct ScopePoint {
    float minimum = 0.0f;
    float maximum = 0.0f;
};

/// The node of a LightweightOscilloscopeAtom (see the top of this header).
class LightweightOscilloscopeNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr int32 kSignalsCountKey = 2;
    static constexpr int32 kMaxSignals = 4;
    /// Ring entries held at most (all signals together): 16,384 points of 4 signals, 512 KB.
    static constexpr int32 kMaxRingEntries = 65536;
    static constexpr int32 kDefaultDecimation = 128;
    static constexpr base::core::uint32 kHeaderBytes = 16;

    enum State : int32 { Capturing = 0, Full = 1, Armed = 2 };

    /// The node with `signals` signals (limited to 1..4). Throws std::bad_alloc.
    LightweightOscilloscopeNode(LightweightOscilloscopeAtom* atom, int32 signals);

    /// Key 2: signal count; the rest as the analysis node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Signals, free run, trigger, decimation (null resets it to 128); other ports are refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// 0 for signals, 25, 8, 24 for the control ports, 29 for any other port.
    int32 inportLayoutCode(int32 index) override;
    /// process while enabled and every signal connected; otherwise restart and none.
    engine::ProcessCallback getProcessCallback() override;
    /// restart, then active.
    void activate() override;
    /// restart (a container resets its meters).
    void resetMeter();

    int32 signalCount() const noexcept { return mSignalCount; }
    int32 state() const noexcept { return mState; }
    int32 capacity() const noexcept { return mCapacity; }
    int32 points() const noexcept { return mPoints; }
    int32 generation() const noexcept { return mGeneration; }
    int32 decimation() const noexcept { return mDecimation; }

private:
    void process(engine::ProcessContext& context);
    void restart() noexcept;
    void resetRing(int32 entries) noexcept;
    void captureFreeRunning(int32 frames) noexcept;
    void captureTriggered(const engine::ProcessContext& context) noexcept;
    /// Takes frame `frame` of every signal into the current point.
    void sampleFrame(int32 frame) noexcept;
    /// Ends the current point: one entry per signal.
    void completePoint() noexcept;
    /// Hands the capture over; false when the record is not free (or there is none).
    bool publish() noexcept;

    int32 mSignalCount;
    std::array<engine::AudioOutport*, kMaxSignals> mSignals{};
    /// The signals' buffers, taken once per block.
    std::array<const engine::AudioBuffer*, kMaxSignals> mBuffers{};
    engine::EventOutport* mFreeRunInput = nullptr;
    engine::EventOutport* mTriggerInput = nullptr;
    engine::EventOutport* mDecimationInput = nullptr;
    int32 mDecimation = kDefaultDecimation;
    bool mFreeRun = true;
    int32 mState = Capturing;
    int32 mPoints = 0;
    int32 mCapacity = 0;
    int32 mGeneration = 0;
    int64 mCounter = 0;
    int64 mBoundary = 1;
    bool mFirstSample = true;
    std::array<float, kMaxSignals> mMinimum{};
    std::array<float, kMaxSignals> mMaximum{};
    std::unique_ptr<ScopePoint[]> mRing;
    int32 mRingSize = 0;
    int32 mWrite = 0;
    base::core::uint8* mRecord = nullptr;
    base::core::uint32 mRecordBytes = 0;
};

/// The node of an OscilloscopeAtom (see the top of this header).
class OscilloscopeNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr int32 kFrozenKey = 3;
    static constexpr int32 kPoints = 675;
    static constexpr int32 kInputs = 11;
    static constexpr base::core::uint32 kRecordBytes = 10820;
    static constexpr base::core::uint32 kPointsA = 20;
    static constexpr base::core::uint32 kPointsB = 5420;

    enum State : int32 { Waiting = 0, Capturing = 1, Complete = 2, HoldOff = 3 };
    enum Source : int32 { SignalA = 0, SignalB = 1, FreeRunning = 2, NoteTiming = 3 };

    /// The node, frozen as given.
    OscilloscopeNode(OscilloscopeAtom* atom, bool frozen);

    /// Key 3: frozen; the rest as the analysis node.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Stores inputs 0-10 (0 and 1 refresh); other ports are refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// 24 for ports 5, 8, 9; 12 for port 10; 0 for the other ports; 29 outside them.
    int32 inportLayoutCode(int32 index) override;
    /// process while enabled, both signals connected and not frozen; otherwise restart and none.
    engine::ProcessCallback getProcessCallback() override;
    /// restart, then active.
    void activate() override;
    /// restart.
    void resetMeter();

    int32 triggerState() const noexcept { return mTriggerState; }
    int32 samplesPerPoint256() const noexcept { return mSamplesPerPoint256; }
    double notePeriod() const noexcept { return mNotePeriod; }
    int32 holdOffRemaining() const noexcept { return mHoldOffRemaining; }
    int32 countdown() const noexcept { return mCountdown; }

private:
    struct Channel {
        float scale = 1.0f;
        std::array<ScopePoint, kPoints> ring{};
        int32 write = 0;
        float minimum = 0.0f;
        float maximum = 0.0f;

        void take(float x, bool first) noexcept;
        void push() noexcept;
        const ScopePoint& back(int32 n) const noexcept { return ring[static_cast<std::size_t>((write + kPoints - n) % kPoints)]; }
    };

    void process(engine::ProcessContext& context);
    void readInputs(const engine::ProcessContext& context) noexcept;
    bool triggers(bool noteOnFrame) const noexcept;
    void restart() noexcept;
    bool publish() noexcept;
    void restartPoint() noexcept;

    bool mFrozen;
    std::array<engine::Outport*, kInputs> mInputs{};
    /// The inputs as value (audio) and as event ports, typed when connected.
    std::array<engine::AudioOutport*, kInputs> mValueInputs{};
    std::array<engine::EventOutport*, kInputs> mEventInputs{};
    bool mFirstPoint = true;
    int64 mPosition = 256;
    int64 mBoundary = 256;
    int64 mCounter = 0;
    double mNotePeriod = 1000.0;
    int64 mNoteOnCounter = 0;
    int32 mSamplesPerPoint256 = 256;
    float mFrequency = 440.0f;
    int32 mTriggerState = Waiting;
    int32 mCountdown = 0;
    int32 mHoldOffLength = 0;
    int32 mHoldOffRemaining = 0;
    Channel mA;
    Channel mB;
    int32 mTriggerSource = SignalA;
    float mTriggerLevel = 0.0f;
    float mHoldOffSeconds = 0.0f;
    int32 mSlope = 0;
    bool mFlag = true;
};

} // namespace vnl::core
