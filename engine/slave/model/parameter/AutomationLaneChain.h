#pragma once

// The automation lane chain of one parameter: what the track's lane processing leaves for the parameter node in a
// block: the state of its lanes (the absolute lane, and for decimal parameters an additive and a multiplicative
// lane) and the block's automation events.
//
// Aims
// - The parameter node creates the chain for its type (createLaneChain) on the model thread; the track's automation
//   lane node owns it and attaches it; from then on only the audio thread touches it.
// - All storage is made at construction: the event buffer (32 events of the node's automation event code) never
//   grows; a full buffer drops the newest event and counts it.
//
// Notes
// - Lane kind codes tell the lane processing which routine drives the chain: 0 decimal, 2 MIDI parameter, 3
//   boolean, 4 integer and indexed, 5 time signature.
// - The relative lanes combine as: absolute + additive × (max − min), then scaled by the multiplicative lane around
//   the origin the parameter's value origin names; the result is clamped to [min, max] while a relative lane is
//   active.

#include "base/core/Types.h"
#include "engine/core/include/engine/event/EventBuffer.h"

#include <array>
#include <atomic>
#include <memory>

namespace engine {
class ProcessContext;
} // namespace engine

namespace vnl::core {

using base::core::int32;

class AutomationLaneChain;
class AutomationLaneNode;

/// What an automation lane drives: the node of a parameter, or of the transport's time signature.
class AutomationLaneTarget {
public:
    /// A new lane chain for the target's type (model thread; the caller owns it).
    virtual AutomationLaneChain* createLaneChain() = 0;
    /// Stores `chain` (borrowed: the automation lane node owns it).
    virtual void attachLaneChain(AutomationLaneChain* chain) = 0;
    /// Forgets the chain.
    virtual void detachLaneChain() = 0;
    /// The chain attached, or null.
    virtual AutomationLaneChain* attachedLaneChain() const noexcept = 0;
    /// Takes what the lanes left in the chain for this block; nothing without a chain.
    virtual void runLaneBlock(const engine::ProcessContext& context) = 0;
    /// The terms its lanes combine with frame by frame (AutomationLaneChain::combine): the value that stands in for
    /// an inactive absolute lane, the range and the origin; false when the target takes its relative lanes once
    /// per block.
    virtual bool laneCombination(double&, double&, double&, double&) const { return false; }

protected:
    ~AutomationLaneTarget() = default;
    /// Run by a target's destructor: the lane that owns `chain` (the chain attached, or null) forgets the target, so
    /// a lane that outlives it (a graph torn down whole frees other tracks' strips first) never reaches it again.
    void leaveLane(AutomationLaneChain* chain) noexcept;
};

/// See the top of this header.
class AutomationLaneChain {
public:
    /// Lane kind codes.
    static constexpr int32 kDecimalLanes = 0;
    static constexpr int32 kMidiParameterLanes = 2;
    static constexpr int32 kBooleanLanes = 3;
    static constexpr int32 kIntegerLanes = 4;
    static constexpr int32 kTimeSignatureLanes = 5;
    /// Events the chain hands the node per block.
    static constexpr base::core::uint32 kEventCapacity = 32;
    /// Lanes of a float chain.
    static constexpr int32 kMaxLanes = 3;

    /// A chain of `laneKind` with `lanes` lanes (1 or 3) and events of `eventCode`. Model thread; throws
    /// std::bad_alloc.
    AutomationLaneChain(int32 laneKind, int32 lanes, int32 eventCode);

    /// The lane kind code.
    int32 laneKind() const noexcept { return mLaneKind; }
    /// The lanes (1 or 3).
    int32 laneCount() const noexcept { return mLaneCount; }
    /// Frames automation playback is delayed by.
    int32 alignmentDelay() const noexcept { return mAlignmentDelay; }
    /// Set by the node when it attaches the chain and on key 17.
    void setAlignmentDelay(int32 frames) noexcept { mAlignmentDelay = frames; }
    /// The automation lane node that owns the chain (set by it when it takes the chain).
    void setLaneNode(AutomationLaneNode* lane) noexcept { mLaneNode = lane; }
    AutomationLaneNode* laneNode() const noexcept { return mLaneNode; }

    // ---- Written by the lane processing at the start of each block (audio thread)

    /// Starts a block: the events are cleared, the transport and clip flags stored.
    void beginBlock(bool transportPlaying, bool clipPlaying) noexcept;
    /// Lane `lane`'s state this block: whether it drives the value and its value (a factor for lane 2).
    void setLane(int32 lane, bool active, double value) noexcept;
    /// Appends an event; false (and counted) when the buffer is full.
    bool pushEvent(const void* event, base::core::uint32 size) noexcept;
    /// Empties the block's events (to write them again combined).
    void clearEvents() noexcept { mEvents->clear(); }
    /// Sets the neutral value of the absolute lane (MIDI controllers that rest at a value).
    void setNeutralValue(double value) noexcept {
        mHasNeutralValue = true;
        mNeutralValue = value;
    }

    // ---- Read by the parameter node

    /// True when lane `lane` drives the value.
    bool isLaneActive(int32 lane) const noexcept { return lane < mLaneCount && mLanes[static_cast<size_t>(lane)].mActive; }
    /// True when any lane drives the value.
    bool isAnyLaneActive() const noexcept;
    /// True when a relative lane (1 or 2) drives the value.
    bool isRelativeLaneActive() const noexcept { return isLaneActive(1) || isLaneActive(2); }
    /// Lane `lane`'s value.
    double laneValue(int32 lane) const noexcept { return mLanes[static_cast<size_t>(lane)].mValue; }
    /// The value the absolute lane reports: its value while active, else its neutral value when it has one.
    bool absoluteValue(double& value) const noexcept;
    /// The transport plays in this block.
    bool transportPlaying() const noexcept { return mTransportPlaying; }
    /// A clip's automation drives lane 0.
    bool clipPlaying() const noexcept { return mClipPlaying; }
    /// The block's events.
    const engine::EventBufferBase& events() const noexcept { return *mEvents; }
    /// Combines the lanes for a parameter of range [`min`, `max`] around `origin` (see the top of this header);
    /// `base` stands in for the absolute lane when it is not active.
    double combine(double base, double min, double max, double origin) const noexcept;
    /// Counts down the hold after activity; true while the chain still drives the node.
    bool updateHold(int32 frames) noexcept;
    /// Events dropped because the buffer was full.
    base::core::uint64 droppedEvents() const noexcept { return mDroppedEvents.load(std::memory_order_relaxed); }

private:
    struct Lane {
        bool mActive = false;
        double mValue = 0.0;
    };

    int32 mLaneKind;
    int32 mLaneCount;
    int32 mAlignmentDelay = 0;
    int32 mHold = 0;
    bool mTransportPlaying = false;
    bool mClipPlaying = false;
    bool mHasNeutralValue = false;
    double mNeutralValue = 0.0;
    std::array<Lane, kMaxLanes> mLanes{};
    AutomationLaneNode* mLaneNode = nullptr;
    std::unique_ptr<engine::EventBufferBase> mEvents;
    std::atomic<base::core::uint64> mDroppedEvents{0};
};

} // namespace vnl::core
