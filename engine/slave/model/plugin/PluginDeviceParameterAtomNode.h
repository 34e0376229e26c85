#pragma once

// The graph node of a plug-in parameter: produces no signal of its own. Once per block it sends the parameter's
// normalized value (automation and user input applied, modulation added) to the instance as parameter changes,
// through the contents node it is a child of.
//
// Notes
// - At most one change per 64 frames (and the block's last frame), and only when the value differs from the last
//   one sent; a constant, unmodulated, unobserved parameter goes idle after one block.
// - A value the plug-in reported comes back from the value path once: a VST 3 instance gets it flagged as its own
//   echo, a VST 2 instance not at all. During an edit gesture of the plug-in only its own value is sent.
// - Origin 2 changes (from the plug-in or a preset) are never recorded as automation.

#include "engine/slave/model/parameter/TypedValueAtomNode.h"

namespace vnl::core {

class PluginDeviceContentsNode;
class PluginDeviceParameterAtom;

/// The node of a PluginDeviceParameterAtom (see the top of this header).
class alignas(64) PluginDeviceParameterAtomNode final : public TypedValueAtomNode<float> {
public:
    /// Argument keys of their own (key 2 carries {double value, bool from plug-in or preset, bool remember}).
    static constexpr int32 kObsoleteKey = 25;
    static constexpr int32 kPluginParamIndexKey = 26;
    static constexpr int32 kBeingEditedKey = 27;
    /// Frames between two samples of the value within a block.
    static constexpr int32 kSampleStep = 64;
    /// The published automation value's start and reset value.
    static constexpr float kResetValue = -9999.123F;

    /// A node reading `atom`'s index, value and flags; `echoes` when the instance wants its own values back.
    PluginDeviceParameterAtomNode(PluginDeviceParameterAtom* atom, bool echoes);

    /// The atom's value set with origin 0, then the value node's initialisation.
    void initialize() override;
    /// No outports.
    engine::Outport* getOutport(uint32 index) override;
    void setArguments(int32 key, engine::Arguments* arguments) override;
    AutomationLaneChain* createLaneChain() override;
    void setFromNormalized(double x, EngineObjectNode* source, int32 time) override;
    double normalize(float value) const override;
    bool skipsPresetChangeRecording() const override;

    /// The contents node that queues the changes (its parent), or null.
    void setContentsNode(PluginDeviceContentsNode* node) noexcept { mContentsNode = node; }

    /// The plain routine.
    void process(engine::ProcessContext& context) noexcept;
    /// The routine with modulation mappings: their signals added before clamping; never idle on its own.
    void processModulated(engine::ProcessContext& context) noexcept;

    // State for tests.
    bool isObsolete() const noexcept { return mIsObsolete; }
    bool isBeingEdited() const noexcept { return mBeingEdited; }
    double lastSent() const noexcept { return mLastSent; }
    double pluginEcho() const noexcept { return mPluginEcho; }
    int32 pluginParamIndex() const noexcept { return mPluginParamIndex; }

protected:
    engine::ProcessCallback routine() override;
    bool outputMustChange() const override;
    ValueAtomUserInputBuffer::List userInputList() const override { return ValueAtomUserInputBuffer::kFloatList; }
    void takeLaneValues(const AutomationLaneChain& chain) override;
    void writeDisplay(float value) noexcept override;

private:
    /// Samples the block at kSampleStep frames, adding `modulation` (may be null) unless the plug-in edits.
    void sendBlock(engine::ProcessContext& context, const float* modulation) noexcept;
    /// Queues `value` at `frame` unless it was the last one sent; recognises the plug-in's own value.
    void sendToPlugin(int32 frame, float value) noexcept;

    PluginDeviceContentsNode* mContentsNode = nullptr;
    double mLastSent;
    double mPluginEcho = -1.0;
    int32 mPluginParamIndex;
    bool mEchoes;
    bool mIsObsolete;
    bool mBeingEdited = false;
};

} // namespace vnl::core
