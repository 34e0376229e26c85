#pragma once

// Multi-output plug-in chains: a plug-in instance with more outputs than its main pair can route pairs of its
// output channels into nested chains of their own; the outputs of all chains are summed into the device's main
// output. While the container holds at least one chain this replaces the contents node's own interleaving of the
// instance's first two channels.
//
// Notes
// - A chain takes the pair (left, right) of its output_indices: none gives (-1, -1), one index i gives (i, i), two
//   give them in order; more than two name no pair (the chain is neither fed nor run).
// - A chain whose pair lies outside the instance's output channels is neither fed nor run and adds nothing.
// - A pair louder than ±4 is clamped before it enters its chain; one below 2^-23 enters as silence.
// - A chain with nothing to run sleeps and passes its pair through; that pair is then its part of the sum.

#include "engine/slave/model/chain/MultiNestedDeviceChainContainer.h"
#include "engine/slave/model/chain/NestedDeviceChain.h"
#include "schema/vantel_core/PluginMultioutDeviceChainContainerBase.h"
#include "schema/vantel_core/PluginOutputNestedDeviceChainBase.h"

#include <utility>
#include <vector>

namespace engine {
class AudioBuffer;
class PluginAudioContext;
} // namespace engine

namespace vnl::core {

/// The node of a PluginOutputNestedDeviceChain: a nested chain that knows its pair of instance outputs.
class alignas(64) PluginOutputNestedDeviceChainNode final : public NestedDeviceChainNode {
public:
    /// The argument key of the pair {int32 left, int32 right}.
    static constexpr int32 kOutputPairKey = 8;

    explicit PluginOutputNestedDeviceChainNode(NestedDeviceChain* chain);

    /// Keys 0-7 as every nested chain; key 8 the pair (a pair without a left index invalidates the chain).
    void setArguments(int32 key, engine::Arguments* arguments) override;

    int32 leftIndex() const noexcept { return mLeft; }
    int32 rightIndex() const noexcept { return mRight; }

private:
    int32 mLeft;
    int32 mRight;
};

/// The engine class of "plugin_output_nested_device_chain".
class PluginOutputNestedDeviceChain : public PluginOutputNestedDeviceChainBase {
public:
    PluginOutputNestedDeviceChain() = default;

    /// A PluginOutputNestedDeviceChainNode.
    EngineObjectNode* createNode() override;
    /// Stores a changed list, then sends the pair it names (key 8) in every case.
    void setOutputIndices(const std::vector<int32>& value) override;

    /// The pair a list of indices names (see the top of this header).
    static std::pair<int32, int32> pairOf(const std::vector<int32>& indices) noexcept;

protected:
    ~PluginOutputNestedDeviceChain() override = default;
};

/// The node of a PluginMultioutDeviceChainContainer, run by the plug-in contents node.
class alignas(64) PluginMultioutDeviceChainContainerNode final : public MultiNestedDeviceChainContainerNode {
public:
    /// Below this peak a chain's pair enters as silence.
    static constexpr float kSilenceFloor = 1.1920929e-7F;
    /// A pair's samples are clamped to ± this.
    static constexpr float kClamp = 4.0F;

    explicit PluginMultioutDeviceChainContainerNode(Component* container) noexcept;

    /// The chains are fed by the instance's outputs, not by the container's input.
    bool passesInputToChains(int32) override { return false; }
    /// Each new chain reads its spare outport, which the container fills with its pair.
    void chainInserted(int64 index) override;
    /// The base's step, then every chain reads its spare outport.
    void attachSettingsNode() override;
    /// process while it holds chains; otherwise none (and not busy).
    engine::ProcessCallback getProcessCallback() override;

    /// The instance's context and the device's main output for the next run (set by the contents node).
    void setBlock(engine::PluginAudioContext* context, engine::AudioBuffer* mainOut) noexcept {
        mAudioContext = context;
        mMainOut = mainOut;
    }
    /// Feeds every chain with a valid pair, runs it, and sums the chains' outputs into the main output.
    void process(engine::ProcessContext& context);
    /// No chain produced sound in the last run.
    bool allSilent() const noexcept { return mAllSilent; }

private:
    /// Connects `chain`'s audio input to its (cleared) spare outport.
    static void feedFromSpare(NestedDeviceChainNode& chain) noexcept;

    engine::PluginAudioContext* mAudioContext = nullptr;
    engine::AudioBuffer* mMainOut = nullptr;
    bool mAllSilent = true;
};

/// The engine class of "plugin_multiout_device_chain_container".
class PluginMultioutDeviceChainContainer : public PluginMultioutDeviceChainContainerBase {
public:
    PluginMultioutDeviceChainContainer() = default;

    /// A PluginMultioutDeviceChainContainerNode.
    EngineObjectNode* createNode() override;

protected:
    ~PluginMultioutDeviceChainContainer() override = default;
};

} // namespace vnl::core
