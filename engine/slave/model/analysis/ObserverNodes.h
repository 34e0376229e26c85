#pragma once

// The nodes of the trigger LED and of the boolean, integer, note and polyphonic observers. Each writes one value
// record of the application's shared memory on the audio thread.
//
// Aims
// - Nothing allocates on the audio thread: the note observer's delay ring (4,096 events) and the polyphonic
//   observer's 128 x 3 voice inputs are part of their nodes.
// - Note keys are masked to 7 bits before they index a 128-entry table; a note observer whose ring is full drops
//   the newest events and counts them instead of overwriting events not yet applied.
//
// Notes
// - TriggerLedRecord (int32): 1 until 100 ms of frames passed after the last trigger, written only on changes.
// - BooleanObserverRecord (uint8): the first event of the last block with events; IntObserverRecord (int32).
// - NoteObserverRecord (2,080 bytes): held and ended key sets, then per key the velocity and the values of the
//   expression types 2, 5 and 6. Events are held back by the context's delay offset minus the atom's delay.
// - PolyphonicObserverRecord: int32 count, then per written voice three floats. The polyphonic observer is an
//   atom without processors that embeds its helper's node (forward key 0).

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"

#include <array>
#include <atomic>

namespace vnl::core {

class BooleanObserverAtom;
class IntObserverAtom;
class NoteObserverAtom;
class PolyphonicObserverAtom;
class TriggerLedAtom;

/// The node of a TriggerLedAtom.
class TriggerLedAtomNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr base::core::uint32 kRecordBytes = 4;

    explicit TriggerLedAtomNode(TriggerLedAtom* atom);

    /// Input 0 is the trigger input; other indexes are refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// process while enabled and connected.
    engine::ProcessCallback getProcessCallback() override;
    /// 8: plain events.
    int32 inportLayoutCode(int32 index) override;

    /// Frames the LED stays lit.
    float remaining() const noexcept { return mRemaining; }

private:
    void process(engine::ProcessContext& context);

    engine::EventOutport* mInput = nullptr;
    float mRemaining = 0.0f;
};

/// The node of a BooleanObserverAtom.
class BooleanObserverAtomNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr base::core::uint32 kRecordBytes = 1;

    explicit BooleanObserverAtomNode(BooleanObserverAtom* atom);

    /// Input 0 is the observed boolean; other indexes are refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Clears the active flag and writes 0.
    void deactivate() override;
    /// process while enabled and connected.
    engine::ProcessCallback getProcessCallback() override;
    /// 25: boolean discrete parameter.
    int32 inportLayoutCode(int32 index) override;

private:
    void process(engine::ProcessContext& context);

    engine::EventOutport* mInput = nullptr;
};

/// The node of an IntObserverAtom.
class IntObserverAtomNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr base::core::uint32 kRecordBytes = 4;

    explicit IntObserverAtomNode(IntObserverAtom* atom);

    /// Input 0: a discrete-parameter port (its first event) or an event port (its last event); other indexes are
    /// refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Clears the active flag and writes 0.
    void deactivate() override;
    /// process while enabled and connected; otherwise writes 0 and none.
    engine::ProcessCallback getProcessCallback() override;
    /// 13: integer events.
    int32 inportLayoutCode(int32 index) override;

private:
    void process(engine::ProcessContext& context);
    void writeValue(int32 value) noexcept;

    engine::DiscreteParameterOutport* mParameterInput = nullptr;
    engine::EventOutport* mEventInput = nullptr;
};

/// The node of a NoteObserverAtom.
class NoteObserverAtomNode : public SharedMemoryAnalysisAtomNode {
public:
    static constexpr base::core::uint32 kRecordBytes = 2080;
    static constexpr int32 kRingSize = 4096;

    explicit NoteObserverAtomNode(NoteObserverAtom* atom);

    /// Input 0 is the note input (no refresh); other indexes are refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Clears the active flag and the node's held keys.
    void deactivate() override;
    /// process while enabled.
    engine::ProcessCallback getProcessCallback() override;
    /// 12: note events.
    int32 inportLayoutCode(int32 index) override;

    /// Events waiting in the ring.
    int32 pending() const noexcept { return (mWrite - mRead + kRingSize) % kRingSize; }
    /// Events dropped because the ring was full.
    base::core::uint64 droppedEvents() const noexcept { return mDropped.load(std::memory_order_relaxed); }
    /// Whether `key` is held (any channel).
    bool isHeld(int32 key) const noexcept { return (mHeld[(key & 127) >> 6] >> (key & 63) & 1u) != 0; }

private:
    void process(engine::ProcessContext& context);
    void apply(const engine::NoteEvent& event, base::core::uint8* record) noexcept;

    engine::EventOutport* mInput = nullptr;
    base::core::uint64 mHeld[2] = {};
    std::array<engine::NoteEvent, kRingSize> mRing{};
    int32 mRead = 0;
    int32 mWrite = 0;
    std::atomic<base::core::uint64> mDropped{0};
};

/// The node of a PolyphonicObserverAtom.
class PolyphonicObserverAtomNode : public AbstractAtomNode {
public:
    static constexpr int32 kDimensionsKey = 2;
    static constexpr int32 kMaxVoices = 128;
    static constexpr int32 kMaxDimensions = 3;
    static constexpr base::core::uint32 kRecordBytes = 4 + 12 * kMaxVoices;

    /// The node with its embedded helper node (made when the helper has none).
    explicit PolyphonicObserverAtomNode(PolyphonicObserverAtom* atom);
    /// Deletes the embedded helper node.
    ~PolyphonicObserverAtomNode() override;

    /// Input `index` below 3: the monophonic input of that dimension; other indexes are refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Input `port` below 3 of `voice` below 128.
    void connectVoiceInput(int32 port, int32 voice, engine::Outport* source) override;
    /// Key 0 (from the helper node): refresh, then the atom node's handling; key 2: dimension count.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// process while the helper node is enabled; otherwise writes count 0 and none.
    engine::ProcessCallback getProcessCallback() override;
    /// The dimension count.
    int32 inportLayoutCount() override;
    /// 0 (mono audio) for each dimension, 29 beyond.
    int32 inportLayoutCode(int32 index) override;
    /// Gives up the helper node when `child` is it.
    bool forgetChild(EngineObjectNode* child) override;

    int32 dimensions() const noexcept { return mDimensions; }

private:
    void process(engine::ProcessContext& context);
    void writeCount(int32 count) noexcept;

    EngineSharedMemoryHelperNode* mHelper = nullptr;
    int32 mDimensions = 0;
    std::array<engine::AudioOutport*, kMaxDimensions> mMonoInputs{};
    std::array<engine::AudioOutport*, kMaxVoices * kMaxDimensions> mVoiceInputs{};
};

} // namespace vnl::core
