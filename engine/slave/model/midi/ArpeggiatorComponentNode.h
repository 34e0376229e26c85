#pragma once

// Aims: the arpeggiator. It builds a pattern from the held keys (over one or more octaves), steps through it in
// one of seventeen orders at a step length locked to the transport's beat position (or to a free-running clock
// while the transport stands), and writes note ons, note offs and per-note expressions to its output. The
// abstract node holds the whole algorithm and asks overridable hooks for its parameters; the note-source kind
// answers them from its component's attributes.
//
// Notes:
// - Times are 32.32 beats; event times are frame × 256. Input events are taken at the frame their time falls in.
// - Fixed storage: 32 held notes, a pattern of at most 256 entries and 64 sounding notes, all reserved at
//   construction; what does not fit is dropped (a note that cannot be tracked is not started), never grown on the
//   audio thread.
// - A step length of 0 or less fires no steps; an empty pattern (or negative octaves, taken as 0) plays nothing.
// - The random order and the humanising use the node's own generator.
// - Audio thread only after creation; the model reaches it through argument records.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/midi/MidiTransportFrames.h"

#include <array>
#include <random>
#include <vector>

namespace engine {
class NoteEvent;
}

namespace vnl::core {

/// The "arpeggiator_mode" ordinals.
enum class ArpeggiatorStepOrder : int32 {
    All = 0,
    Up = 1,
    Down = 2,
    UpDown = 3,
    UpThenDown = 4,
    DownUp = 5,
    DownThenUp = 6,
    Random = 7,
    Flow = 8,
    ConvergeUp = 9,
    ConvergeDown = 10,
    DivergeUp = 11,
    DivergeDown = 12,
    ThumbUp = 13,
    ThumbDown = 14,
    PinkyUp = 15,
    PinkyDown = 16,
};

/// The steps of one pass of `mode` over `n` pattern entries.
int32 arpeggiatorStepCount(int32 mode, int32 n) noexcept;
/// The pattern index of step `c` of `mode` over `n` entries (modes other than "all" and "random"); -1 for none.
int32 arpeggiatorPatternIndex(int32 mode, int32 c, int32 n) noexcept;

/// The algorithm of every arpeggiator; see the notes at the top of this header.
class alignas(64) AbstractArpeggiatorComponentNode : public ComponentNode {
public:
    enum Key : int32 { kReleaseKey = 0x10000002 };
    static constexpr int32 kMaxHeldNotes = 32;
    static constexpr size_t kPatternCapacity = 256;
    static constexpr size_t kSoundingCapacity = 64;
    static constexpr base::core::uint32 kOutportCapacity = 32;

    /// Throws std::bad_alloc.
    explicit AbstractArpeggiatorComponentNode(Component* component);

    engine::Outport* getOutport(uint32 index) override;
    bool connectInput(uint32 index, engine::Outport* source) override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;

    virtual void resetPosition() noexcept;
    void setMode(int32 mode) noexcept;
    void setOctaves(int32 octaves) noexcept;
    void setSortWholePattern(bool on) noexcept;
    void setDropRepeatedKeys(bool on) noexcept;
    void setOctavePerCycle(bool on) noexcept;
    void setEnabled(bool enabled) noexcept;
    void setAlignmentDelay(int32 frames) noexcept { mAlignmentDelay = frames < 0 ? 0 : frames; }

    /// The document's block routine.
    void process(engine::ProcessContext& context) noexcept;
    /// One block of `frames`.
    void processFrames(const MidiTransportFrames& frames) noexcept;

    engine::EventOutport& ownOutport() noexcept { return mOwnOutport; }
    int32 heldCount() const noexcept { return mHeldCount; }
    int32 patternSize() const noexcept { return static_cast<int32>(mPattern.size()); }
    int32 patternKey(int32 index) const noexcept { return mPattern[static_cast<size_t>(index)].mKey; }
    int32 step() const noexcept { return mStep; }
    bool enabled() const noexcept { return mEnabled; }
    bool draining() const noexcept { return mDraining; }

protected:
    // Parameter hooks.
    virtual bool isShuffle() const noexcept { return false; }
    virtual bool usePressureToVelocity() const noexcept { return true; }
    virtual BeatTime stepLength() const noexcept { return 0x40000000; }
    virtual double gateLength() const noexcept { return 0.5; }
    virtual double mapVelocity(double velocity) const noexcept { return velocity; }
    virtual int32 mapKey(int32 key) const noexcept { return key; }
    virtual void onStep() noexcept {}
    virtual bool isFreeRunning() const noexcept { return false; }
    virtual bool restartOnFirstNote() const noexcept { return false; }
    virtual bool terminateNoteImmediately() const noexcept { return false; }
    virtual bool allowOverlappingNotes() const noexcept { return true; }
    virtual double humanizeAmount() const noexcept { return 0.0; }

private:
    struct HeldNote {
        base::core::uint8 mChannel = 0xFF;
        base::core::uint8 mKey = 0xFF;
        float mVelocity = 0.0F;
        /// Last values of the expression types 2, 3, 4, 5, 6 and 12.
        std::array<float, 6> mExpressions{0.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    };
    struct PatternEntry {
        base::core::int16 mHeldIndex;
        base::core::int16 mKey;
    };
    struct SoundingNote {
        base::core::uint8 mSourceKey;
        base::core::uint8 mPlayedKey;
        base::core::uint8 mChannel;
        BeatTime mEnd;
    };

    void rebuildPattern() noexcept;
    void setStep(int32 step) noexcept;
    double humanizeOffset() noexcept;
    void alignToGrid(BeatTime position, BeatTime time) noexcept;
    void playStep(engine::EventTime time) noexcept;
    void playEntry(engine::EventTime time, const PatternEntry& entry, BeatTime end) noexcept;
    void endSounding(size_t index, engine::EventTime time) noexcept;
    void endAllSounding(engine::EventTime time) noexcept;
    void recomputeEarliestEnd() noexcept;
    void releaseAllNotes() noexcept;
    void handleEvent(const engine::NoteEvent& event, BeatTime position, BeatTime time) noexcept;
    int32 findHeld(int32 channel, int32 key) const noexcept;
    void updateForwardTarget() noexcept;
    bool usesDescendingOctaves() const noexcept;

    bool mEnabled = false;
    bool mDraining = false;
    bool mSortWholePattern = false;
    bool mDropRepeatedKeys = false;
    bool mOctavePerCycle = false;
    int32 mMode = static_cast<int32>(ArpeggiatorStepOrder::Flow);
    int32 mOctaves = 0;
    int32 mPendingMode = 0;
    bool mModeChange = false;
    bool mRelease = false;
    int32 mStep = -1;
    int32 mCycle = 0;
    bool mPreviousPlaying = false;
    BeatTime mFreeRunningPosition = 0;
    int32 mAlignmentDelay = 0;
    BeatTime mNextStepTime = 0;
    BeatTime mHumanizedStepTime = 0;
    BeatTime mEarliestEnd;
    std::array<HeldNote, kMaxHeldNotes> mHeld{};
    int32 mHeldCount = 0;
    std::vector<PatternEntry> mPattern;
    std::vector<SoundingNote> mSounding;
    std::mt19937 mRandom;
    std::normal_distribution<double> mNormal{0.0, 0.14};
    engine::EventOutport mOwnOutport;
    engine::ProxyEventOutport mProxyOutport;
    engine::Outport* mInput = nullptr;
};

/// What the note-source kind takes from its component.
struct NoteSourceArpeggiatorSettings {
    bool mEnabled = false;
    bool mShuffle = true;
    bool mOverlappingNotes = true;
    bool mTerminateNoteImmediately = false;
    double mRate = 0.25;
    double mGateLength = 0.5;
    int32 mOctaves = 1;
    /// Taken from the model too (rather than waiting for their next change): a new node matches what the
    /// application shows.
    bool mUsePressureToVelocity = true;
    bool mFreeRunning = false;
    double mHumanize = 0.0;
    int32 mMode = static_cast<int32>(ArpeggiatorStepOrder::Flow);
};

/// The arpeggiator of a control-script note source: its parameters are the component's attributes.
class alignas(64) NoteSourceArpeggiatorComponentNode final : public AbstractArpeggiatorComponentNode {
public:
    enum Key : int32 {
        kEnabledKey = 0x10000004,
        kRateKey = 0x10000005,
        kShuffleKey = 0x10000006,
        kGateKey = 0x10000007,
        kModeKey = 0x10000008,
        kPressureKey = 0x10000009,
        kOctavesKey = 0x1000000A,
        kFreeRunningKey = 0x1000000B,
        kOverlapKey = 0x1000000C,
        kHumanizeKey = 0x1000000D,
        kTerminateKey = 0x1000000E,
    };

    NoteSourceArpeggiatorComponentNode(Component* component, const NoteSourceArpeggiatorSettings& settings);
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Step length of `rate` beats; 0 for rates that are not positive numbers.
    static BeatTime stepLengthOfRate(double rate) noexcept;

protected:
    bool isShuffle() const noexcept override { return mShuffle; }
    bool usePressureToVelocity() const noexcept override { return mUsePressureToVelocity; }
    BeatTime stepLength() const noexcept override { return mStepLength; }
    double gateLength() const noexcept override { return mGateLength; }
    bool isFreeRunning() const noexcept override { return mFreeRunning; }
    bool terminateNoteImmediately() const noexcept override { return mTerminate; }
    bool allowOverlappingNotes() const noexcept override { return mOverlap; }
    double humanizeAmount() const noexcept override { return mHumanize; }

private:
    bool mShuffle;
    bool mUsePressureToVelocity;
    BeatTime mStepLength;
    double mGateLength;
    bool mFreeRunning;
    bool mTerminate;
    bool mOverlap;
    double mHumanize;
};

} // namespace vnl::core
