#pragma once

// Aims: the atom form of the arpeggiator. Its node reuses the arpeggiator algorithm of
// AbstractArpeggiatorComponentNode and answers its parameter questions from 63 parameter inputs wired in the
// device's atom graph: rate, mode, octaves, a sequence of up to 16 steps with a velocity, a gate and a transpose
// each, and the option flags. A second output carries the current step index as an int event once per block.
//
// Notes:
// - The node always outputs generated notes: it switches the arpeggiator on when built and never off, so the note
//   input never passes straight through.
// - A control-signal input is read as the first sample of its buffer, a bool or int input as the last event of its
//   buffer; an unconnected input (or an empty buffer) gives the input's default (see the .cpp).
// - A port query for an index the node does not have answers "no port" (code 29) rather than failing: indexes come
//   from connection records of the model.
// - Audio thread only after creation; the model reaches it through argument records.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/midi/ArpeggiatorComponentNode.h"
#include "schema/vantel_common_atoms/ArpeggiatorAtomBase.h"

#include <array>

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

class ArpeggiatorAtom;

/// The node of an ArpeggiatorAtom (see the top of this header).
class alignas(64) ArpeggiatorAtomNode final : public vnl::core::AbstractArpeggiatorComponentNode {
public:
    enum Key : int32 { kAlignmentDelayKey = 0x10000003 };
    /// Parameter inputs 1 to 63; input 0 is the note input.
    static constexpr int32 kParameterInputs = 63;
    static constexpr int32 kMaxSteps = 16;
    static constexpr uint32 kStepOutportCapacity = 32;
    /// The code of a port index the node does not have.
    static constexpr int32 kNoPortCode = 29;

    /// Input indexes of the table in the .cpp, by meaning.
    enum Input : int32 {
        kNotesInput = 0,
        kResetOnEmptyInput = 1,
        kShuffleInput = 2,
        kRateInput = 3,
        kModeInput = 4,
        kOctavesInput = 5,
        kStepCountInput = 6,
        kVelocityAmountInput = 7,
        kGateAmountInput = 8,
        kFirstStepVelocityInput = 9,
        kFirstStepGateInput = 25,
        kFirstStepTransposeInput = 41,
        kPressureInput = 57,
        kFreeRunningInput = 58,
        kOverlapInput = 59,
        kHumanizeInput = 60,
        kTerminateInput = 61,
        kTransposeInput = 62,
        kVariantInput = 63,
    };

    /// A node for `atom` (null in tests); throws std::bad_alloc.
    explicit ArpeggiatorAtomNode(ArpeggiatorAtom* atom);

    /// Output 1: the step index; every other index: the notes.
    engine::Outport* getOutport(uint32 index) override;
    /// Input 0: the notes; 1 to 63: parameters; other indexes are refused.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// Key 0x10000003: the alignment delay; the rest as the arpeggiator.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;
    /// The arpeggiator's reset, and the step index back to -1.
    void resetPosition() noexcept override;

    /// False: one note stream in and out, whatever the module's voice count.
    bool hasPerVoiceInputs() override { return false; }
    /// False.
    bool hasPerVoiceOutputs() override { return false; }
    int32 inportLayoutCount() override { return kParameterInputs + 1; }
    int32 outportLayoutCount() override { return 2; }
    /// The kind of input `index` (the table in the .cpp); 29 for an index the node does not have.
    int32 inportLayoutCode(int32 index) override;
    /// 13 (int events) for output 1, 12 (notes) otherwise.
    int32 outportLayoutCode(int32 index) override;

    /// One block of `frames`: the document's routine does the same with the block's transport.
    void playFrames(const vnl::core::MidiTransportFrames& frames) noexcept;

    int32 stepIndex() const noexcept { return mStepIndex; }
    int32 stepCount() const noexcept { return mStepCount; }
    /// The step length in beats.
    double stepLengthInBeats() const noexcept { return mStepLength; }
    engine::EventOutport& stepOutport() noexcept { return mStepOutport; }

protected:
    bool isShuffle() const noexcept override { return mShuffle; }
    bool usePressureToVelocity() const noexcept override { return mPressureToVelocity; }
    vnl::core::BeatTime stepLength() const noexcept override;
    double gateLength() const noexcept override;
    double mapVelocity(double velocity) const noexcept override;
    int32 mapKey(int32 key) const noexcept override;
    void onStep() noexcept override;
    bool isFreeRunning() const noexcept override { return mFreeRunning; }
    bool restartOnFirstNote() const noexcept override { return mResetOnEmpty; }
    bool terminateNoteImmediately() const noexcept override { return mTerminate; }
    bool allowOverlappingNotes() const noexcept override { return mOverlap; }
    double humanizeAmount() const noexcept override;

private:
    void process(engine::ProcessContext& context) noexcept;
    /// Steps 1 to 6 of the block: the parameters the block plays with.
    void readParameters() noexcept;
    void publishStep() noexcept;
    double signal(int32 input, double fallback) const noexcept;
    int32 integer(int32 input, int32 fallback) const noexcept;
    bool flag(int32 input, bool fallback) const noexcept;
    int32 stepSlot() const noexcept;

    std::array<engine::Outport*, kParameterInputs + 1> mInputs{};
    engine::EventOutport mStepOutport;
    int32 mStepIndex = -1;
    int32 mStepCount = 1;
    double mStepLength = 0.25;
    bool mResetOnEmpty = false;
    bool mShuffle = false;
    bool mPressureToVelocity = false;
    bool mFreeRunning = false;
    bool mOverlap = false;
    bool mTransposeSteps = true;
    bool mTerminate = false;
};

/// "arpeggiator_atom": an ArpeggiatorAtomNode; forwards the alignment delay.
class ArpeggiatorAtom : public ArpeggiatorAtomBase {
public:
    ArpeggiatorAtom() = default;
    /// A new node; throws std::bad_alloc.
    vnl::core::EngineObjectNode* createNode() override;
    /// Stores the value, then sends it under key 0x10000003.
    void setTransportTimeAlignmentDelay(int32 value) override;
};

} // namespace vnl::common_atoms
