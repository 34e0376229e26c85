#pragma once

// Atoms: the smallest processing components, whose class names the processor type that does their work.
//
// Aims
// - One configuration protocol between atom and node: key 0x10000000 carries the voice count, key 0x10000001 a
//   complete new port-layout record with its processors (never a patch), both through node-manager batches.
// - Processors are built on the model thread, one per voice when the atom runs per voice inside a root module.
//
// Notes
// - `getProcessorCreator` answers null in this base, so that the generated plain classes of concrete atoms without
//   a processor of their own still compile; such an atom's node gets port layouts and no processors.

#include "engine/core/core/ProcessorCreator.h"
#include "engine/slave/model/AtomConfiguration.h"
#include "engine/slave/model/ComponentWithChannelCount.h"
#include "schema/vantel_core/AtomBase.h"

#include <memory>

namespace vnl::core {

/// The engine class of "atom" (see the top of this header).
class Atom : public AtomBase {
public:
    Atom() = default;

    /// A new AtomNode.
    EngineObjectNode* createNode() override;
    /// Sends the configuration again when the atom has a node.
    void polyphonyChanged(bool polyphonic) override;
    /// Sends the configuration when the atom has a node and its voice count changed since the last send.
    void updateVoiceCount() override;
    /// Stores the value, then sends the configuration when the atom has a node.
    void setChannelCount(ChannelCount* value) override;
    /// Stores the value, then sends the configuration when the atom has a node.
    void setOversampling(Oversampling* value) override;

    /// The creator of the atom's processor type; null in this base (no processors).
    virtual const engine::ProcessorCreatorSingletonBase* getProcessorCreator();
    /// Hook at the end of every send that delivered processors; nothing by default.
    virtual void configurationSent();
    /// True: the node gets processors (false: port layouts only).
    virtual bool createsProcessors();
    /// True: one processor per voice (false: one processor whatever the voice count).
    virtual bool supportsVoices();
    /// Hook that may change a freshly built layout record before it is used; nothing by default.
    virtual void adjustPortLayouts(engine::ProcessorConstructionRecord& record);

    /// Queues key 0x10000000 with the voice count and, when the atom creates processors, key 0x10000001 with a new
    /// layout record and processor array. Model thread; only with a node.
    void sendConfigurationToNode();
    /// A new layout record: one code per in_ports and out_ports entry, the oversampling ordinal, the creator, the
    /// atom; adjustPortLayouts has run on it.
    std::unique_ptr<engine::ProcessorConstructionRecord> buildPortLayouts();
    /// A new processor array built from `record`: one processor per voice (or one), in voice order; empty without a
    /// creator, and empty, with one log line naming the atom, when building a processor throws.
    std::unique_ptr<ProcessorArray> buildProcessors(const engine::ProcessorConstructionRecord& record);
    /// The voice count sent last.
    int32 sentVoiceCount() const noexcept { return mSentVoiceCount; }

protected:
    ~Atom() override = default;

private:
    int32 mSentVoiceCount = 0;
    /// The most processors the node may hold: room a voice-count record keeps for those it drops.
    int32 mMostProcessorsBuilt = 1;
};

} // namespace vnl::core
