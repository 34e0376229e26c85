#pragma once

// The voice processors of parameter nodes: one per voice of a polyphonic device, adding that voice's polyphonic
// modulation to the node's output.
//
// Aims
// - Readers of a voice read the processor's proxy outport. It points at the node's output while the voice has no
//   polyphonic modulation (nothing is copied), and at the processor's own outport while it has.
// - The node runs its processors after its own routine, for the active voices only; each processor reads the
//   node's output and writes only its own state, so voices may run in parallel.
//
// Notes
// - The decimal processor adds to the node's signal before its domain conversion, then clamps and converts its
//   own buffer the way the node does.
// - Event processors walk the node's output events frame by frame while the modulation sum varies, and only at
//   the events while it is constant; they write an event when the voice's value changes.

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/AtomProcessor.h"

namespace vnl::core {

using base::core::int32;
using base::core::uint32;

class AbstractIntegerValueAtomNode;
class BooleanValueAtomNode;
class DecimalValueAtomNode;
class ValueAtomNode;

/// The base of the voice processors of parameter nodes.
class ValueProcessor : public ControlProcessor {
public:
    /// No inputs.
    engine::Inport* inport(uint32 index) override;
    uint32 inportCount() const override;
    /// One output: the proxy.
    uint32 outportCount() const override;

    /// Binds the processor to `node` (when it is of the processor's node class) and passes the node's output
    /// through. Audio thread, or the model thread before publication.
    virtual void attach(ValueAtomNode& node) noexcept = 0;
    /// Points the proxy back at the node's output.
    virtual void passThrough() noexcept = 0;
    /// The voice the processor works for.
    int32 voice() const noexcept { return mVoice; }

protected:
    ValueProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice) noexcept;

    int32 mVoice;
};

/// The voice processor of decimal parameters.
class alignas(64) DecimalValueProcessor final : public ValueProcessor {
public:
    DecimalValueProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice);

    engine::Outport* getOutport(uint32 index) override;
    engine::ProcessCallback getProcessCallback() override;
    void attach(ValueAtomNode& node) noexcept override;
    void passThrough() noexcept override;

    /// The voice's block: node signal + this voice's polyphonic mappings, clamped and converted.
    void process(engine::ProcessContext& context) noexcept;
    /// The first sample of the voice's last modulated block (0 without modulation).
    float voiceDisplayValue() const noexcept { return mVoiceDisplayValue; }
    /// The own signal.
    const engine::AudioBuffer& ownOutput() const noexcept { return *mOwn.buffer(); }

private:
    DecimalValueAtomNode* mNode = nullptr;
    engine::AudioOutport mOwn;
    engine::ProxyAudioOutport mProxy;
    float mVoiceDisplayValue = 0.0F;
};

/// The voice processor of the event-valued parameters (integer, indexed and boolean). `Rule` gives the node
/// class, the value type, the voice's value from the node's value and the modulation sum at a frame, and how that
/// value is written as an event; everything else is the same for both.
template <typename Rule>
class alignas(64) DiscreteValueProcessor final : public ValueProcessor {
public:
    using Node = typename Rule::Node;
    using Value = typename Rule::Value;

    /// Own output capacity in events.
    static constexpr uint32 kOutputCapacity = 32;

    DiscreteValueProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice);

    engine::Outport* getOutport(uint32 index) override;
    engine::ProcessCallback getProcessCallback() override;
    void attach(ValueAtomNode& node) noexcept override;
    void passThrough() noexcept override;

    /// The voice's block: the rule applied per frame to the node's value and this voice's sum; an event where the
    /// voice's value changes.
    void process(engine::ProcessContext& context) noexcept;
    /// The own events.
    const engine::EventBufferBase& ownOutput() const noexcept { return *mOwn.buffer(); }
    /// The last value the voice output.
    Value lastOutput() const noexcept { return mLastOutput; }

private:
    Node* mNode = nullptr;
    engine::DiscreteParameterOutport mOwn;
    engine::ProxyEventOutport mProxy;
    Value mLastOutput;
};

/// Integer and indexed parameters: floor(sum + node value + 0.5) within the range.
struct IntegerValueRule {
    using Node = AbstractIntegerValueAtomNode;
    using Value = int32;
};

/// Boolean parameters: the node's switching rule applied to this voice's sum.
struct BooleanValueRule {
    using Node = BooleanValueAtomNode;
    using Value = bool;
};

/// The voice processor of integer and indexed parameters.
using AbstractIntegerValueAtomProcessor = DiscreteValueProcessor<IntegerValueRule>;
/// The voice processor of boolean parameters.
using BooleanValueAtomProcessor = DiscreteValueProcessor<BooleanValueRule>;

/// The processor the MIDI parameter atom names per voice: no ports and no work (its node sends the messages).
class alignas(64) MidiParameterAtomProcessor final : public engine::FixedPortsProcessor<MidiParameterAtomProcessor> {
public:
    explicit MidiParameterAtomProcessor(const engine::ProcessorConstructionRecord&) noexcept {}
    auto inports() { return std::tuple<>(); }
    auto outports() { return std::tuple<>(); }
};

} // namespace vnl::core
