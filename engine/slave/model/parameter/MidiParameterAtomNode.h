#pragma once

// The node of a MIDI parameter: its automation becomes pitch-bend, channel-pressure or controller messages, sent
// on change to the track's MIDI parameter container. It has no output port and takes no user input: a hardware
// control mapped to it is ignored and counted.

#include "engine/slave/model/parameter/TypedValueAtomNode.h"

namespace vnl::core {

class MidiParameterAtom;

/// Where a MIDI parameter node sends its messages (the MIDI parameter container's node).
class MidiParameterSink {
public:
    virtual ~MidiParameterSink() = default;
    /// Appends the short message {status, data1, data2} at `time` (24.8 frames); audio thread, never allocates.
    virtual void sendMidiParameterMessage(engine::EventTime time, base::core::uint8 status, base::core::uint8 data1,
                                          base::core::uint8 data2) noexcept = 0;
};

/// The node of a MidiParameterAtom.
class alignas(64) MidiParameterAtomNode final : public TypedValueAtomNode<float> {
public:
    /// Argument keys of the node.
    enum MidiKey : int32 { kChannelKey = 22, kKindKey = 23, kControllerKey = 24 };
    /// The kinds (midi_parameter_type ordinals).
    enum Kind : int32 { kPitchBend = 0, kChannelPressure = 1, kController = 2 };
    /// The start and reset value of the published automation value.
    static constexpr float kStartValue = -9999.123F;

    explicit MidiParameterAtomNode(MidiParameterAtom* atom);

    /// None: the messages go to the container.
    engine::Outport* getOutport(uint32 index) override;
    /// 22 channel, 23 kind, 24 controller; then the common keys.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// A float chain; the absolute lane rests at the neutral value when the parameter has one.
    AutomationLaneChain* createLaneChain() override;
    /// The lanes combine frame by frame over the kind's range (see lowerBound) around 0, as takeLaneValues does
    /// once per block.
    bool laneCombination(double& base, double& min, double& max, double& origin) const override;
    /// Pitch bend (v + 1) / 2, otherwise v; in [0, 1].
    double normalizedValue() const override;
    double normalize(float value) const override;
    /// Ignored and counted: a MIDI parameter cannot be played by a hardware control.
    void setFromNormalized(double x, EngineObjectNode* source, int32 time) override;
    /// Sets the container that sends the messages (borrowed; null: none).
    void setContainer(MidiParameterSink* container) noexcept { mContainer = container; }

    /// The block routine.
    void process(engine::ProcessContext& context) noexcept;
    /// The MIDI value last sent, -1 before the first.
    int32 lastSent() const noexcept { return mLastSent; }
    int32 channel() const noexcept { return mChannel; }
    int32 kind() const noexcept { return mKind; }
    int32 controller() const noexcept { return mController; }
    bool hasNeutralValue() const noexcept { return mHasNeutralValue; }
    /// Controller input refused.
    base::core::uint64 ignoredControllerInput() const noexcept { return mIgnoredControllerInput; }
    /// The MIDI value of automation value `value` for this parameter's kind.
    int32 midiValueOf(float value) const noexcept;

protected:
    engine::ProcessCallback routine() override;
    bool outputMustChange() const override;
    ValueAtomUserInputBuffer::List userInputList() const override { return ValueAtomUserInputBuffer::kFloatList; }
    void takeLaneValues(const AutomationLaneChain& chain) override;

private:
    /// The low end of the range the lanes combine over: pitch bend is bipolar (-1 to 1), the other kinds unipolar
    /// (0 to 1).
    double lowerBound() const noexcept;
    /// Pitch bend and the controllers 64-67 rest at 0.
    void updateNeutralValue() noexcept;

    MidiParameterSink* mContainer = nullptr;
    int32 mLastSent = -1;
    int32 mChannel;
    int32 mKind;
    int32 mController;
    bool mHasNeutralValue = false;
    base::core::uint64 mIgnoredControllerInput = 0;
};

} // namespace vnl::core
