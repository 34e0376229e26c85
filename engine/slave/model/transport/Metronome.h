#pragma once

// The engine class of "metronome" and its node. The node owns the MetronomeProcessor and hands it every keyed
// argument; its process callback is the processor's.

#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/transport/MetronomeProcessor.h"
#include "schema/vantel_core/MetronomeBase.h"

#include <memory>

namespace vnl::core {

/// The node of a Metronome.
class alignas(64) MetronomeNode : public ComponentNode {
public:
    /// The processor built for `sampleRate`, stereo, with the model's values copied in.
    MetronomeNode(Component* metronome, double sampleRate, bool enabled, double level, bool playTicks,
                  base::core::int32 delay);

    void setArguments(base::core::int32 key, engine::Arguments* arguments) override;
    engine::Outport* getOutport(base::core::uint32 index) override { return mProcessor->getOutport(index); }
    engine::ProcessCallback getProcessCallback() override { return mProcessor->getProcessCallback(); }

    MetronomeProcessor& processor() noexcept { return *mProcessor; }

private:
    std::unique_ptr<MetronomeProcessor> mProcessor;
};

/// The engine class of "metronome": its four settings become the processor's keyed arguments.
class Metronome : public MetronomeBase {
public:
    Metronome() = default;

    EngineObjectNode* createNode() override;
    void setMetronomeEnabled(bool value) override;
    void setLevel(double value) override;
    void setPlayTicks(bool value) override;
    void setTimeAlignmentDelay(base::core::int32 value) override;
};

} // namespace vnl::core
