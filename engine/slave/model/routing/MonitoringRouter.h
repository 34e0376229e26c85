#pragma once

// Aims: the document's listening path. The monitoring router sums what is routed to its monitoring destination,
// folds it to mono for previews when asked, and publishes the result through its source ("source_to_pull"), which
// other parts of the document pull like any selectable audio source.
//
// Notes
// - The router owns the nodes of its destination and its source and deletes them with itself.
// - The document runs the router's block step at the start of its output step; the node has no process callback.
// - "solo_as_cue" is kept for the document's cue routing; the block step does not read it.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "schema/vantel_core/MonitoringRouterBase.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

class AudioDestinationNode;

/// "monitoring_router".
class MonitoringRouter : public MonitoringRouterBase {
public:
    EngineObjectNode* createNode() override;
    void setMonoPreview(bool value) override;
    void setSoloAsCue(bool value) override;
};

/// The node of the monitoring router.
class alignas(64) MonitoringRouterNode : public EngineObjectNode {
public:
    enum Key : int32 { kMonoPreviewKey = 0, kSoloAsCueKey = 1 };
    /// Frames the output holds.
    static constexpr int32 kMaxFrames = 1024;

    /// The nodes of `destination` and `source` (each may be null) taken over.
    MonitoringRouterNode(MonitoringRouter* router, EngineObject* destination, EngineObject* source, bool monoPreview,
                         bool soloAsCue);
    ~MonitoringRouterNode() override;

    /// Takes the two nodes and feeds the source from the output (model thread).
    void initialize() override;
    /// Key 0 mono preview, key 1 solo as cue (bool).
    void setArguments(int32 key, engine::Arguments* arguments) override;
    bool forgetChild(EngineObjectNode* child) override;

    /// The destination summed, copied to the output (folded to mono when asked), then the source runs.
    void processBlock(engine::ProcessContext& context) noexcept;

    engine::AudioOutport& output() noexcept { return mOutput; }
    bool monoPreview() const noexcept { return mMonoPreview; }
    bool soloAsCue() const noexcept { return mSoloAsCue; }
    EngineObjectNode* sourceNode() const noexcept { return mSourceNode; }
    EngineObjectNode* destinationNode() const noexcept { return mDestinationNode; }

private:
    EngineObject* mDestination;
    EngineObject* mSource;
    bool mMonoPreview;
    bool mSoloAsCue;
    EngineObjectNode* mSourceNode = nullptr;
    EngineObjectNode* mDestinationNode = nullptr;
    /// mDestinationNode as the audio destination it sums, cast once where it is set.
    AudioDestinationNode* mAudioDestination = nullptr;
    engine::AudioOutport mOutput;
};

} // namespace vnl::core
