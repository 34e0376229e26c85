#pragma once

// The graph node of a value atom (a parameter): the engine's copy of the value and the choice, block by block, of
// what drives it: the application's value, user input from hardware controls, an input port, or an automation lane.
//
// Aims
// - One base for the bookkeeping every parameter shares (manual override, recording, clip-automation state, the
//   argument keys of the value atom, messages back to the model); the typed part (TypedValueAtomNode) holds the
//   value and the sources; the concrete nodes write the per-block output.
// - Audio thread: no allocation, no locks. Everything a node writes into (its output, its user-input entry, its
//   lane chain's events) was sized on the model thread; what does not fit is dropped and counted.
// - A node with nothing to do is idle (no process callback); every change of value, range, lane or input wakes it.
//
// Notes
// - Argument keys: 2 value, 3/4 range, 5-7 domains and origin, 9 track automation, 12 restore automation control,
//   15/16 adjusting started and finished, 17 alignment delay, 18 display requested, 19 the track node (its
//   recorder), 20 indexed items, 21 allow automation, 22-24 MIDI parameters; reserved keys go to the atom node.
// - Messages: 0 automation value, 1 engine value (with its source), 13 manual override, 14 clip automation,
//   28/29 controller touch; the payload is a ValueAtomMessage.
// - Child list 0 holds the modulation mappings that target the parameter (shared: their source atom's node owns
//   them); the node adopts them as their parent. Larger storage for the list is sent ahead of an insertion.
// - Routines: plain without mappings; modulated with monophonic mappings only; with a polyphonic mapping the
//   modulated routine, then the voice processors of the active voices (ValueProcessors.h).

#include "base/core/Types.h"
#include "engine/core/core/NodeMessage.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/parameter/AutomationLaneChain.h"
#include "engine/slave/model/parameter/AutomationRecorder.h"
#include "engine/slave/model/parameter/ParameterModulation.h"
#include "engine/slave/model/parameter/ValueAtomUserInputBuffer.h"

namespace engine {
class EventBufferBase;
class ProcessContext;
} // namespace engine

namespace vnl::core {

class ValueAtom;

/// The payload of value-node messages: a value (bool, int32 and float values are exact in a double) and the node
/// that caused the change, or null.
class ValueAtomMessage final : public engine::NodeMessagePayload {
public:
    ValueAtomMessage(double value, EngineObjectNode* source) noexcept : mValue(value), mSource(source) {}
    double mValue;
    /// Borrowed; only compared or resolved to its object on the model thread.
    EngineObjectNode* mSource;
};

/// The base of parameter nodes (see the top of this header).
class ValueAtomNode : public AbstractAtomNode, public AutomationLaneTarget {
public:
    /// Argument keys.
    enum Key : int32 {
        kValueKey = 2,
        kMinKey = 3,
        kMaxKey = 4,
        kDomainKey = 5,
        kEngineDomainKey = 6,
        kValueOriginKey = 7,
        kDefaultValueKey = 8,
        kTrackAutomationKey = 9,
        kRestoreAutomationKey = 12,
        kStartedAdjustingKey = 15,
        kFinishedAdjustingKey = 16,
        kAlignmentDelayKey = 17,
        kObservedKey = 18,
        kTrackNodeKey = 19,
        kItemsKey = 20,
        kAllowAutomationKey = 21,
    };
    /// Message ids.
    enum Message : int32 {
        kAutomationValueMessage = 0,
        kEngineValueMessage = 1,
        kManualOverrideMessage = 13,
        kClipAutomationMessage = 14,
        kTouchBeganMessage = 28,
        kTouchEndedMessage = 29,
    };
    /// The child list of the modulation mappings.
    static constexpr int32 kModulationList = 0;
    /// Value origins of setValue.
    enum Origin : int32 { kEngineOrigin = 0, kApplicationOrigin = 1, kPresetOrInputOrigin = 2 };

    /// A node of `atom`, reading its current attributes (model thread).
    explicit ValueAtomNode(ValueAtom* atom);
    ~ValueAtomNode() override;

    /// The atom node's initialisation, then the nodes of the atom's modulation mappings as list 0 (model thread).
    void initialize() override;
    /// The common keys and the storage of list 0; reserved keys to the atom node; others ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// List 0: adopts a modulation mapping node at `index`; other nodes and lists are refused.
    void addChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// List 0: lets the mapping node go.
    void removeChild(int32 list, engine::EngineObjectNode* child, int64 index) override;
    /// List 0: empties the list.
    void childrenChanged(int32 list) override;
    /// Sends larger storage for list 0 ahead of an insertion that would outgrow it (model thread).
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    /// Counts a queued removal from list 0 (model thread).
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    /// Takes `child` out of list 0 without deleting it.
    bool forgetChild(EngineObjectNode* child) override;
    /// Binds a voice processor of the node's type to the node (its output passes the node's through).
    void processorAdded(engine::Processor* processor) override;
    /// The output must change when woken (typed), then the atom node's activation; the next block jumps.
    void activate() override;
    /// Empty while idle, else the node's routine.
    engine::ProcessCallback getProcessCallback() override;

    /// Stores `chain` (borrowed: the automation lane node owns it) and gives it the alignment delay.
    void attachLaneChain(AutomationLaneChain* chain) override;
    /// Forgets the chain.
    void detachLaneChain() override;
    AutomationLaneChain* attachedLaneChain() const noexcept override { return mLaneChain; }
    /// Makes the next automation value be published again.
    virtual void resetCachedValue() = 0;
    /// Posts the automation value (message 0) when it differs from the last one posted: what the lane processing
    /// held back while the recorder wrote the parameter.
    virtual void publishPendingValue() = 0;
    /// A new lane chain for the node's type (model thread; the caller owns it).
    AutomationLaneChain* createLaneChain() override = 0;
    /// Hook after key 18; nothing by default.
    virtual void onObservedChanged();
    /// The value in [0, 1]: the last queued user input of this block, else the current value.
    virtual double normalizedValue() const = 0;
    /// Converts `x` and queues it as user input from `source` at `time` (24.8 frames).
    virtual void setFromNormalized(double x, EngineObjectNode* source, int32 time) = 0;
    /// False: the value has no steps.
    virtual bool isStepped() const;
    /// Queues the value `steps` steps away; nodes that answer isStepped implement it.
    virtual void step(int32 steps, double low, double high, EngineObjectNode* source, int32 time);
    /// Applies this block's queued user input (called by the user-input buffer before the graph runs).
    virtual void applyUserInput() = 0;
    /// Forgets this block's user input (called at the end of the block).
    virtual void endUserInputBlock();
    /// False: preset changes are recorded.
    virtual bool skipsPresetChangeRecording() const;
    /// The lane processing of one block (what the track's automation lanes leave for the node); nothing without
    /// a chain.
    void runLaneBlock(const engine::ProcessContext& context) override = 0;

    /// Re-evaluates the modulation flags after list 0 or a mapping's polyphony changed: the polyphony hook when
    /// the polyphonic flag changed, then the routine is chosen again (audio thread).
    void modulationChanged();
    /// Posts message 28.
    void beginControllerTouch();
    /// Records "adjustment finished" when recording, then posts message 29.
    void endControllerTouch();
    /// Takes the parameter from (true) or gives it back to (false) automation; see the node notes.
    void setManualOverride(bool on);
    /// Publishes a change of the clip-automation flag.
    void setPlayingClipAutomation(bool on);
    /// Key 12.
    void restoreAutomationControl();
    /// Where the node's display value goes (a slot of the application's shared memory), or null.
    void setDisplaySlot(void* slot) noexcept { mDisplaySlot = slot; }

    bool manualOverride() const noexcept { return mManualOverride; }
    bool trackAutomation() const noexcept { return mTrackAutomation; }
    bool automationBeingRecorded() const noexcept { return mAutomationBeingRecorded; }
    /// Set by the track recorder while it writes automation for this parameter.
    void setAutomationBeingRecorded(bool on) noexcept { mAutomationBeingRecorded = on; }
    bool playingClipAutomation() const noexcept { return mPlayingClipAutomation; }
    bool allowAutomation() const noexcept { return mAllowAutomation; }
    bool freshlyActivated() const noexcept { return mFreshlyActivated; }
    bool observed() const noexcept { return mObserved; }
    bool hasModulation() const noexcept { return mHasModulation; }
    bool hasPolyphonicModulation() const noexcept { return mHasPolyphonicModulation; }
    /// The mapping nodes of list 0.
    const SharedNodeChildContainer<ParameterModulationNode>& modulations() const noexcept { return mModulations; }
    bool isIdle() const noexcept { return mIdle; }
    int32 alignmentDelay() const noexcept { return mAlignmentDelay; }
    AutomationRecorder* recorder() const noexcept { return mRecorder; }
    AutomationLaneChain* laneChain() const noexcept { return mLaneChain; }
    /// This block's user-input events, or null.
    const engine::EventBufferBase* pendingInput() const noexcept { return mPendingInput; }
    /// User-input events dropped because the entry was full, and entries refused.
    base::core::uint64 droppedUserInput() const noexcept { return mDroppedUserInput; }
    /// The atom (borrowed; model-thread data).
    ValueAtom* valueAtom() const noexcept;

protected:
    /// The node's routine (typed nodes).
    virtual engine::ProcessCallback routine() = 0;
    /// Whether activation must wake the node (typed nodes).
    virtual bool outputMustChange() const = 0;
    /// The user-input list of the node's type.
    virtual ValueAtomUserInputBuffer::List userInputList() const = 0;

    /// Clears the idle mark and refreshes the process callback.
    void leaveIdle();
    /// Sets the idle mark and refreshes the process callback.
    void goIdle();
    /// Appends a record when the node has a recorder.
    void record(int32 time, double newValue, double oldValue, AutomationRecordKind kind) noexcept;
    /// Posts message `id` with `value` and `source`.
    void postValue(int32 id, double value, EngineObjectNode* source);
    /// This block's user-input entry, registered first when there is none; null when no buffer has room.
    engine::EventBufferBase* userInputEntry();
    /// The events that drive this block: user input when pending, else the lane's unless automation is recorded.
    const engine::EventBufferBase* blockEvents() const noexcept;
    /// After a block: the lane events and the fresh mark are cleared.
    void finishBlock() noexcept;
    /// Adds the signals of the monophonic mappings × their amounts to `frames` frames of `target`.
    void addMonophonicModulation(engine::AudioBuffer& target, engine::ProcessContext& context,
                                 int32 frames) noexcept;
    /// Points every voice processor's output back at the node's output.
    void passVoicesThrough() noexcept;
    /// Runs the processor of every active voice (every processor outside a polyphonic root module).
    void runVoiceProcessors(engine::ProcessContext& context) noexcept;
    /// The active bytes of the root module, or null (all voices count); `count` receives the processors in use.
    const base::core::uint8* activeVoiceBytes(int32& count) const noexcept;

    bool mManualOverride;
    bool mTrackAutomation;
    bool mAutomationBeingRecorded = false;
    bool mFreshlyActivated = true;
    bool mPlayingClipAutomation = false;
    bool mAllowAutomation;
    bool mObserved = false;
    bool mIdle = false;
    bool mHasModulation = false;
    bool mHasPolyphonicModulation = false;
    int32 mAlignmentDelay;
    AutomationRecorder* mRecorder = nullptr;
    AutomationLaneChain* mLaneChain = nullptr;
    engine::EventBufferBase* mPendingInput = nullptr;
    EngineObjectNode* mInputSource = nullptr;
    const engine::EventBufferBase* mLaneEvents = nullptr;
    void* mDisplaySlot = nullptr;
    base::core::uint64 mDroppedUserInput = 0;
    SharedNodeChildContainer<ParameterModulationNode> mModulations;
};

} // namespace vnl::core
