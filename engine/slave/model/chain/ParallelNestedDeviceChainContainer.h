#pragma once

// The parallel container: every chain hears the container's input (notes through its dedicated input, filtered
// and re-channelled per chain), and the chains' audio is summed. See MultiNestedDeviceChainContainer.h.

#include "engine/slave/model/chain/MultiNestedDeviceChainContainer.h"
#include "schema/vantel_core/ParallelNestedDeviceChainContainerBase.h"

#include <bitset>

namespace vnl::core {

/// The node of a parallel container: the chains' audio is summed.
class alignas(64) ParallelNestedDeviceChainContainerNode : public MultiNestedDeviceChainContainerNode {
public:
    /// The chains fed and run.
    static constexpr int32 kMaxChains = 1024;

    explicit ParallelNestedDeviceChainContainerNode(Component* container) noexcept
        : MultiNestedDeviceChainContainerNode(container) {}

    /// None without chains (and not busy); else process.
    engine::ProcessCallback getProcessCallback() override;
    void process(engine::ProcessContext& context);

private:
    void distributeNotes(engine::ProcessContext& context);

    /// The chains whose dedicated note input received events in the last block.
    std::bitset<kMaxChains> mFed;
};

/// The engine class of "parallel_nested_device_chain_container".
class ParallelNestedDeviceChainContainer : public ParallelNestedDeviceChainContainerBase {
public:
    ParallelNestedDeviceChainContainer() = default;
    EngineObjectNode* createNode() override;

protected:
    ~ParallelNestedDeviceChainContainer() override = default;
};

} // namespace vnl::core
