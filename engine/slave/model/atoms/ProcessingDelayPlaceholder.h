#pragma once

// Aims: the processing-delay placeholders, through which a device tells the application a latency the engine
// measured: the signal passes unchanged, and the last value of the delay input (input 1) in a block is reported
// with "set_latency_from_engine".
//
// Notes
// - The output is a proxy of what input 0 delivers, so the placeholder adds no delay of its own.
// - Only values in 0..65535 are reported; the node posts them to the component, which sends the operation on the
//   model thread.
// - The note kind passes note events; the plain and the user-configurable kinds pass stereo audio.

#include "engine/core/core/NodeMessage.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/ComponentNode.h"
#include "schema/vantel_common_atoms/ProcessingDelayPlaceholderComponentBase.h"

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

/// "processing_delay_placeholder_component" and the base of its two kinds.
class ProcessingDelayPlaceholderComponent : public ProcessingDelayPlaceholderComponentBase {
public:
    /// The note node for the note kind, the audio node otherwise.
    vnl::core::EngineObjectNode* createNode() override;
    /// Message 0 (an int record): "set_latency_from_engine" with its value; others are ignored.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
};

/// Message 0: a measured latency in frames.
struct PlaceholderLatencyMessage final : engine::NodeMessagePayload {
    explicit PlaceholderLatencyMessage(int32 frames) noexcept : mFrames(frames) {}
    int32 mFrames;
};

/// The node common to the placeholders: the delay input and its reporting step.
class alignas(64) ProcessingDelayPlaceholderComponentNode : public vnl::core::ComponentNode {
public:
    /// The message that carries a measured latency.
    static constexpr int32 kLatencyMessage = 0;

    explicit ProcessingDelayPlaceholderComponentNode(ProcessingDelayPlaceholderComponent* component) noexcept;

    /// 0: the signal (see the kinds); 1: the delay input, then the callback is refreshed; others ignored.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// The reporting step while the delay input is connected; none otherwise.
    engine::ProcessCallback getProcessCallback() override;
    int32 inportLayoutCount() override { return 2; }
    int32 outportLayoutCount() override { return 1; }
    /// 1: int events; 0 the kind's signal code; others no port.
    int32 inportLayoutCode(int32 index) override;
    int32 outportLayoutCode(int32 index) override;

    /// Posts the last delay value of the block when it is in range (audio thread).
    void process(engine::ProcessContext& context) noexcept;

protected:
    /// The code of the signal the kind passes; 29 (no port) in the base.
    virtual int32 signalCode() const noexcept;
    /// Input 0 of the kind; nothing in the base.
    virtual void connectSignal(engine::Outport* source) noexcept;

private:
    engine::Outport* mDelayInput = nullptr;
};

/// A placeholder that passes the signal of `Code` from input 0 through a `Proxy` over a `Port`.
template <class Proxy, class Port, int32 Code>
class alignas(64) SignalPlaceholderNode final : public ProcessingDelayPlaceholderComponentNode {
public:
    using ProcessingDelayPlaceholderComponentNode::ProcessingDelayPlaceholderComponentNode;
    /// The proxy, whatever the index.
    engine::Outport* getOutport(uint32) override { return &mOutput; }

protected:
    int32 signalCode() const noexcept override { return Code; }
    void connectSignal(engine::Outport* source) noexcept override { mOutput.setTarget(dynamic_cast<Port*>(source)); }

private:
    Proxy mOutput;
};

using AudioProcessingDelayPlaceholderComponentNode =
    SignalPlaceholderNode<engine::ProxyAudioOutport, engine::AudioOutport, engine::kStereoAudioCode>;
using NoteProcessingDelayPlaceholderComponentNode =
    SignalPlaceholderNode<engine::ProxyEventOutport, engine::EventOutport, engine::kNoteEventCode>;

} // namespace vnl::common_atoms
