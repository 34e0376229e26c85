#pragma once

// Aims: the graph node of a send: tap (pre-fader: the mixer's input; post-fader: after volume and pan, before the
// mute) -> alignment delay -> x send amount -> muted by the channel's own mute switch (never by solo) -> output 0,
// which the channels that take the send as input pull.
//
// Notes
// - The mixer strip's node hands the send its two taps and the mute (inputs 0 to 2) and tells it every block
//   whether the channel carries signal; a silent send with a drained delay, or an inactive one, has no callback.
// - Switching the tap moves it at the next block, without a fade; while the chosen tap does not exist yet the delay
//   stays unconnected.
// - The node of "send_output" (owned) offers output 0 to the channels that take the send as an input source.
// - While the send does not run, output 0 is silent: the channels that pull it never hear a stale block again. It
//   does not run while its channel does not (the strip's setChannelRuns).

#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/MultiplicationProcessor21.h"
#include "engine/core/processor/MuteProcessor.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"

namespace vnl::core {

class SendModule;
class ValueAtomNode;

/// The node of a SendModule (see the top of this header).
class alignas(64) SendModuleNode : public ComponentNodeWithChildren {
public:
    /// The processors and the amount atom's node (model thread; throws std::bad_alloc).
    explicit SendModuleNode(SendModule* send);
    ~SendModuleNode() override;

    /// Output 0: the send's result.
    engine::Outport* getOutport(uint32 index) override;
    /// 0 the pre-fader tap, 1 the post-fader tap, 2 the mute switch; others ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    void initialize() override;
    /// Key 0 the tap, 1 the alignment delay, 2 active; others ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    void activate() override;
    void deactivate() override;
    engine::ProcessCallback getProcessCallback() override;
    /// A send that stops running leaves silence behind, not its last block.
    void processCallbackChanged(const engine::ProcessCallback& callback) override;
    void attachSettingsNode() override;
    NodeChildContainerBase* getChildList(int32) override { return nullptr; }
    /// The amount slot adopts an amount atom's node: the product reads the amount from it. The output slot adopts
    /// an output's node: it carries the send's result.
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// The amount slot gives up its node: the product stops reading it; the output slot's node stops reading the
    /// send.
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    void rebuildChildList(int32) override {}
    bool forgetChild(EngineObjectNode* child) override;

    /// Whether the channel carries signal (audio thread, from the mixer strip's node).
    void setMixerInputActive(bool active);
    /// Whether the channel runs the strip at all (from the mixer strip's node, either thread before or between
    /// blocks).
    void setChannelRuns(bool runs);
    /// The block step (audio thread).
    void process(engine::ProcessContext& context);

    bool isPreFader() const noexcept { return mPreFader; }
    bool isSendActive() const noexcept { return mSendActive; }
    bool mixerInputActive() const noexcept { return mMixerInputActive; }
    const engine::FixedDelayProcessor& alignmentDelay() const noexcept { return mDelay; }
    /// The tap the delay reads, or null while unconnected.
    const engine::Outport* tap() const noexcept { return mPreFader ? mPreFaderSource : mPostFaderSource; }
    /// The node of "send_amount", or null.
    const ValueAtomNode* amountNode() const noexcept { return mAmountNode; }
    /// The node of "send_output", or null.
    EngineObjectNode* sendOutputNode() const noexcept { return mOutputNode; }

private:
    /// Connects the delay to the tap the flag selects when it exists.
    void connectTap();
    /// What the output reads while the node runs `callback`: the send's result, or silence when it runs nothing.
    engine::Outport* resultPort(const engine::ProcessCallback& callback) noexcept;
    /// Drops the amount node: without an amount the send sends nothing.
    void dropAmount();

    ValueAtomNode* mAmountNode = nullptr;
    EngineObjectNode* mOutputNode = nullptr;
    engine::MuteProcessor mMute;
    engine::MultiplicationProcessor21 mProduct;
    engine::FixedDelayProcessor mDelay;
    engine::Outport* mPreFaderSource = nullptr;
    engine::Outport* mPostFaderSource = nullptr;
    bool mPreFader;
    bool mMixerInputActive = false;
    bool mSendActive;
    bool mChannelRuns = true;
};

} // namespace vnl::core
