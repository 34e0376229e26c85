#pragma once

// Aims: the graph node of a mixer strip. Per block: volume and pan (while the input is active), the mute atom and
// the two solo flags, volume and pan applied, the meter, the mute expression, the mute fade, the output alignment
// delay, then every send.
//
// Notes
// - Mute and solo are one boolean expression over a (the channel's mute), b (solo), c (muted by solo in place)
//   and, for a track's strip once the document is attached, d (the document's solo-as-cue): "!b&(a|c)", or
//   "(!b|d)&(a|c)". Its output is true while the channel is muted; the mute processor fades over about 20 ms.
// - A track's strip has no expression until the document attaches: its mute processor then passes the audio.
// - Outputs: 0 the aligned (delayed) audio, 1 the audio after the mute, 2 the mute state (null without an
//   expression).
// - The owner tells the node every block whether its input carries signal; a silent channel stops its volume and
//   pan automation, its sends, its alignment delay and its meter until signal returns.
// - The mixer holds volume's and pan's values between writes: their (decimal) nodes raise its flag after every
//   block that writes their outputs, and a steady block reads neither buffer.
// - The value atom nodes of "volume", "pan" and "mute" and the meter's node are held (owned) by this node; the
//   expression is rebuilt only on the model thread (document attach and detach), before the node runs.
// - The block runs the steps of its plan (BlockPlan): those that had a callback when the plan was taken, held so
//   that a block reads no idle step's line. A step's callback that changes reaches the node through childChanged()
//   (the step's refresh()) or through the node's own calls, and both mark the plan stale: the next block takes it
//   afresh before it runs, and a step woken by an earlier one in the same block still runs in that block.
// - While the mute expression and the mute both rest (a block of either would change nothing) and nothing they read
//   has changed since, the plan leaves them out: watches on the expression's inputs and on the mute's control mark
//   the plan stale at any change, and the next block runs them again, the mute counting the blocks it was left out
//   of as run.

#include "engine/core/processor/BoolAttributeProcessor.h"
#include "engine/core/processor/BoolExpressionProcessor.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/MixerModuleProcessor.h"
#include "engine/core/processor/MuteProcessor.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/NodeChildContainer.h"

#include <memory>

namespace vnl::core {

class MixerModule;
class SendModuleNode;
class ValueAtomNode;

/// The node of a MixerModule (see the top of this header).
class alignas(64) MixerModuleNode : public ComponentNodeWithChildren {
public:
    /// The processors and the member atoms' nodes of `module` (model thread; throws std::bad_alloc).
    explicit MixerModuleNode(MixerModule* module);
    ~MixerModuleNode() override;

    /// Outputs 0 to 2 (see the notes); other indexes none.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0 (the channel's signal) feeds the mixer and the pre-fader taps of the sends; others are ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Wires the processors, builds the mute expression and the send list.
    void initialize() override;
    /// Key 0 the alignment delay, 1 solo, 2 muted by solo in place; others ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void activate() override;
    void deactivate() override;
    void childChanged(engine::Processable* child) override;
    /// The process step while anything in the strip must run; else none.
    engine::ProcessCallback getProcessCallback() override;
    /// The sends' and the member atoms' settings.
    void attachSettingsNode() override;
    NodeChildContainerBase* getChildList(int32 index) override;
    /// List 0: the send joins at `index`, fed from the mixer's input, its post-fader output and the mute atom.
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32 list) override;
    bool forgetChild(EngineObjectNode* child) override;

    /// Whether the owner saw signal at the strip's input this block (audio thread).
    void setInputActive(bool active);
    /// The owner stopped running the strip: the meter's levels are cleared.
    void invalidate();
    /// Whether the owner runs the strip: the sends run only while it does, and are silent otherwise.
    void setChannelRuns(bool runs);
    /// The three-input expression "!b&(a|c)" (model thread, before the node runs). The track kind builds none
    /// until its document attaches.
    virtual void buildMuteExpression();
    /// The node's block step (audio thread).
    void process(engine::ProcessContext& context);
    /// Asks for the lines a block of the strip reads first (the plan and the processors every block runs),
    /// so that the owner's work before the strip overlaps their misses (audio thread; reads none of them).
    void prefetchBlock() const noexcept;
    /// True when the plan is what taking it now would give, or is marked stale (tests).
    bool planCurrent() const noexcept { return planDrift() == nullptr; }

    bool inputActive() const noexcept { return mInputActive; }
    /// True while every reader of input 0 takes a mono signal as its widened copy: the mixer does, a send (whose
    /// pre-fader tap reads the input) does not.
    bool inputTakesMono() const noexcept { return mSends.size() == 0; }
    /// `changed(owner)` is called (model thread) after anything that may change inputTakesMono().
    void watchInputReaders(void (*changed)(void*), void* owner) noexcept {
        mReadersChanged = changed;
        mReadersOwner = owner;
    }
    /// The mute expression, or null.
    const engine::BoolExpressionProcessor* muteExpression() const noexcept { return mExpressionInUse; }
    const engine::FixedDelayProcessor& alignmentDelay() const noexcept { return mDelay; }
    /// The sends, in list order.
    const NodeChildContainer<SendModuleNode>& sends() const noexcept { return mSends; }
    /// The signal after volume and pan, before the mute.
    engine::Outport* postFaderOutport() noexcept { return mMixer.getOutport(0); }
    /// The processor that applies volume, pan and the crossfade mode.
    engine::MixerModuleProcessor& mixer() noexcept { return mMixer; }
    /// The mute atom's output (the channel's own mute), or null.
    engine::Outport* muteAtomOutport() const noexcept;
    /// The meter's node, or null.
    ComponentNode* meterNode() const noexcept { return mMeterNode; }
    /// The mute processor (its fade).
    const engine::MuteProcessor& muteProcessor() const noexcept { return mMute; }
    /// The owner skipped the blocks after `ranIn` up to `lastBlock` while the strip rested: the mute counts them as
    /// run, as it would have (audio thread). A mute the plan leaves out counts them when it runs again.
    void continueAfterSkippedBlocks(int64 ranIn, int64 lastBlock) noexcept {
        if (!mPlan.mQuietLeftOut)
            mMute.continueThrough(ranIn, lastBlock);
    }
    /// Whether the plan leaves out the expression and the mute (tests).
    bool quietStepsLeftOut() const noexcept { return mPlan.mQuietLeftOut; }

protected:
    /// An expression of `inputs` inputs from `text` with a, b and c wired (model thread).
    std::unique_ptr<engine::BoolExpressionProcessor> makeExpression(int32 inputs, const char* text);
    /// Feeds the mute processor's control from `expression`, which the node owns; switching allocates nothing.
    void useExpression(engine::BoolExpressionProcessor* expression);
    /// The channel's own mute as the expressions and the sends read it: the mute atom's output, else false.
    engine::Outport* muteInput() noexcept;
    /// Input a of every expression the node owns and input 2 of every send read muteInput() again.
    virtual void connectMuteAtom() noexcept;
    /// The steps in order (the track kind's crossfade mode first), each when it has a callback; volume and pan only
    /// while the input is active; then the sends.
    void processStrip(engine::ProcessContext& context);
    /// The step callbacks may have changed: the next block takes the plan again.
    void stepsChanged() noexcept { mStepsStale.store(1, std::memory_order_relaxed); }

    engine::MixerModuleProcessor mMixer;
    engine::MuteProcessor mMute;
    engine::BoolAttributeProcessor mSolo;
    engine::BoolAttributeProcessor mMutedBySolo;
    /// The three-input expression.
    std::unique_ptr<engine::BoolExpressionProcessor> mExpression;
    ValueAtomNode* mVolumeNode = nullptr;
    ValueAtomNode* mPanNode = nullptr;
    ValueAtomNode* mMuteNode = nullptr;
    ComponentNode* mMeterNode = nullptr;
    engine::FixedDelayProcessor mDelay;
    engine::Outport* mInput = nullptr;
    /// What the expressions and the sends read as the channel's own mute while there is no mute atom: false.
    engine::DiscreteParameterOutport mNoMuteAtom;
    /// The track kind's crossfade mode node, run first; null for other kinds.
    engine::Processable* mCrossfadeStep = nullptr;
    // What every block reads of the node's own is on this line: the flags, the plan's count and flags and its
    // first three steps' callbacks (below); the sends' list only while it holds any, the expression in use only
    // while the plan runs the quiet steps.
    alignas(64) bool mInputActive = false;

private:
    /// The steps of processStrip in their order.
    enum Step : uint32 { kCrossfadeStep, kVolumeStep, kPanStep, kMuteAtomStep, kSoloStep, kMutedBySoloStep,
                         kMixerStep, kMeterStep, kExpressionStep, kMuteStep, kDelayStep, kStepCount };
    /// The node of `step`, or null.
    engine::Processable* stepNode(uint32 step) const noexcept;

    /// What a block runs, taken from the steps so that it reads none of their lines: the steps that have a callback,
    /// in processStrip's order, with their callbacks (volume and pan only while the input is active; the expression
    /// and the mute not while mQuietLeftOut), and whether the sends' list holds any. Computed by planBlock(), taken
    /// by takePlan() before the first block after any change that may alter it (mStepsStale), or in the block where
    /// a step's run altered it; builds with the allocation trap compare it with a fresh computation at every block
    /// (checkPlan).
    struct BlockPlan {
        base::core::uint8 mRunningCount = 0;
        bool mHasSends = false;
        /// The expression and the mute are left out: taken only after a block in which both came to rest, and true
        /// only while both still rest.
        bool mQuietLeftOut = false;
        engine::ProcessCallback mRunning[kStepCount] = {};
        /// Which step each of mRunning is; read only where a step's run made the plan stale.
        base::core::uint8 mRunningStep[kStepCount] = {};
    };
    /// The plan computed afresh; `leaveOutQuiet`: without the expression and the mute.
    BlockPlan planBlock(bool leaveOutQuiet) const noexcept;
    /// Takes planBlock(`leaveOutQuiet`) and clears mStepsStale.
    void takePlan(bool leaveOutQuiet) noexcept;
    /// takePlan(false); a mute that was left out counts the blocks up to `lastSkipped` as run.
    void takeFullPlan(int64 lastSkipped) noexcept;
    /// The held plan's first field that differs from a fresh computation, or whose claim that the quiet steps rest
    /// does not hold; null when none does, or the plan is marked stale (the block takes it before running it).
    const char* planDrift() const noexcept;
    /// In builds with the allocation trap, aborts naming the field planDrift() finds (BlockPlanCheck.h).
    void checkPlan() const noexcept;
    /// Steps 1 to 6 of the block, those the plan runs, in order; a step whose run alters the plan leaves the later
    /// steps to the plan taken then.
    void runSteps(engine::ProcessContext& context) noexcept;
    /// The index in the plan's running steps of the first step after `step` in processStrip's order.
    int32 firstRunningStepAfter(uint32 step) const noexcept;
    /// After a block that ran the expression and the mute: while both rest, the next blocks leave them out.
    void leaveOutQuietSteps(int64 block) noexcept;
    /// Watches what the expression in use and the mute read, raising mStepsStale (model thread, or the audio
    /// thread between blocks, as the mute's own watch).
    void watchQuietInputs() noexcept;
    /// Tells the watcher of watchInputReaders().
    void inputReadersChanged();
    /// With `watch`, and both volume and pan decimal nodes: their outputs raise the mixer's flag after each write,
    /// so that a steady block reads neither buffer. Else no node raises it and the mixer reads both every block.
    void watchGainAndPan(bool watch);

    /// Raised by stepsChanged() and by the watches of watchQuietInputs(): the plan must be taken again.
    std::atomic<base::core::uint8> mStepsStale{1};
    BlockPlan mPlan;

protected:
    engine::BoolExpressionProcessor* mExpressionInUse = nullptr;

private:
    NodeChildContainer<SendModuleNode> mSends;
    /// Every input of the expression in use and the mute's control are watched (their buffers cached).
    bool mQuietWatched = false;
    /// The block in which the mute last ran before it was left out.
    int64 mMuteRanIn = 0;
    /// On the expression's inputs (up to four) and the mute's control.
    engine::EventBufferWatch mQuietWatches[5];
    void (*mReadersChanged)(void*) = nullptr;
    void* mReadersOwner = nullptr;
    bool mChannelRuns = true;
};

/// The node of a track's mixer strip: runs the crossfade mode node before the strip, and takes the document's
/// solo-as-cue state as input d of the mute expression once the document attaches.
class alignas(64) TrackMixerModuleNode : public MixerModuleNode {
public:
    explicit TrackMixerModuleNode(MixerModule* module);
    ~TrackMixerModuleNode() override;

    void initialize() override;
    void attachSettingsNode() override;
    /// The crossfade mode slot adopts a mode atom's node: the mixer reads the mode from it.
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// The crossfade mode slot gives up its node: the mixer stops reading it.
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    bool forgetChild(EngineObjectNode* child) override;
    engine::ProcessCallback getProcessCallback() override;
    /// The crossfade mode node, or null.
    EngineObjectNode* crossfadeModeNode() const noexcept { return mCrossfadeModeNode; }
    /// Builds both expressions and uses none: the mute passes audio until the document attaches.
    void buildMuteExpression() override;
    /// With an outport: the four-input expression "(!b|d)&(a|c)", d fed from `soloAsCue`. With none: the
    /// three-input expression. Both are made with the node, so this allocates nothing (the document may attach on
    /// the audio thread).
    void setSoloAsCueSource(engine::Outport* soloAsCue);
    /// The strip, its crossfade mode node first.
    void processTrack(engine::ProcessContext& context);

private:
    void connectMuteAtom() noexcept override;
    /// Drops the mode node: without a mode the mixer plays "crossfade_ab".
    void dropCrossfadeMode();
    /// Takes `node` (may be null) as the crossfade mode node.
    void setCrossfadeModeNode(EngineObjectNode* node) noexcept;

    EngineObjectNode* mCrossfadeModeNode = nullptr;
    std::unique_ptr<engine::BoolExpressionProcessor> mCueExpression;
};

} // namespace vnl::core
