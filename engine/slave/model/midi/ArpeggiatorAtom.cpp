/*
 * Drives the arpeggiator base class from input ports. Each block, readParameters turns the inputs
 * into settings, the base plays the notes and calls back for step length, gate, velocity and key,
 * and publishStep reports the step reached. The callbacks read the per-step inputs at the slot
 * chosen by mStepIndex, which onStep advances. The model object creates the node and sends it
 * later changes of the alignment delay.
 */
#include "engine/slave/model/midi/ArpeggiatorAtom.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/PortCode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::common_atoms {

namespace {

// This is 2^32, the number of BeatTime units in a step length of 1.0; the default rate of 4 gives
// 0.25, or 1073741824 units.
constexpr double kBeatScale = 4294967296.0;

/// Unconnected inputs: the values a freshly placed atom shows.
constexpr double kDefaultRate = 4.0;
constexpr double kDefaultAmount = 1.0;
constexpr double kDefaultStepVelocity = 1.0;
constexpr double kDefaultStepGate = 0.5;

enum class Kind { kNotes, kSignal, kInt, kBool, kNone };

// Sorts an input index into the kind of port it needs. The range tests take in whole runs of
// per-step inputs, so they depend on the order of the node's input constants, and a constant added
// inside a run takes that run's kind.
Kind kindOf(int32 index) noexcept {
    using N = ArpeggiatorAtomNode;
    if (index == N::kNotesInput)
        return Kind::kNotes;
    if (index == N::kResetOnEmptyInput || index == N::kShuffleInput)
        return Kind::kBool;
    if (index == N::kRateInput || index == N::kVelocityAmountInput || index == N::kGateAmountInput ||
        index == N::kHumanizeInput)
        return Kind::kSignal;
    if (index == N::kModeInput || index == N::kOctavesInput || index == N::kStepCountInput ||
        index == N::kVariantInput)
        return Kind::kInt;
    if (index >= N::kFirstStepVelocityInput && index < N::kFirstStepTransposeInput)
        return Kind::kSignal;
    if (index >= N::kFirstStepTransposeInput && index < N::kPressureInput)
        return Kind::kInt;
    if (index >= N::kPressureInput && index <= N::kOverlapInput)
        return Kind::kBool;
    if (index == N::kTerminateInput || index == N::kTransposeInput)
        return Kind::kBool;
    return Kind::kNone;
}

/// The last event of `port`'s buffer as a T, when the buffer holds events at least that large.
template <typename T> bool lastEventOf(const engine::Outport* port, T& event) noexcept {
    // The size check keeps the copy below from reading past a slot when the connected port carries
    // smaller events.
    const auto* buffer = port == nullptr ? nullptr : static_cast<const engine::EventBufferBase*>(port->chainEndBuffer());
    if (buffer == nullptr || buffer->eventSize() < sizeof(T))
        return false;
    // Later events in a block win; a buffer without events makes the callers use their fallback.
    const void* last = buffer->lastSlot();
    if (last == nullptr)
        return false;
    std::memcpy(&event, last, sizeof(T));
    return true;
}

} // namespace

ArpeggiatorAtomNode::ArpeggiatorAtomNode(ArpeggiatorAtom* atom)
    : AbstractArpeggiatorComponentNode(atom), mStepOutport(engine::kIntEventCode, kStepOutportCapacity) {
    // Gives readers of the step output a value before the first block has run.
    mStepOutport.pushEvent(engine::IntEvent{0, 0});
    if (atom != nullptr)
        setAlignmentDelay(atom->getTransportTimeAlignmentDelay());
    setEnabled(true);
}

engine::Outport* ArpeggiatorAtomNode::getOutport(uint32 index) {
    return index == 1 ? &mStepOutport : AbstractArpeggiatorComponentNode::getOutport(index);
}

bool ArpeggiatorAtomNode::connectInput(uint32 index, engine::Outport* source) {
    if (index == kNotesInput)
        return AbstractArpeggiatorComponentNode::connectInput(index, source);
    // The limit is inclusive, and the index is used directly as the slot in mInputs. A null source
    // is stored too and makes the readers fall back to their defaults.
    if (index > static_cast<uint32>(kParameterInputs))
        return false;
    mInputs[index] = source;
    return true;
}

void ArpeggiatorAtomNode::setArguments(int32 key, engine::Arguments* arguments) {
    // The key is consumed here even when the arguments are missing or empty; the delay then stays
    // as it was.
    if (key == kAlignmentDelayKey) {
        if (arguments != nullptr && arguments->count() >= 1)
            setAlignmentDelay(arguments->intAt(0));
        return;
    }
    AbstractArpeggiatorComponentNode::setArguments(key, arguments);
}

engine::ProcessCallback ArpeggiatorAtomNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&ArpeggiatorAtomNode::process>(this);
}

void ArpeggiatorAtomNode::resetPosition() noexcept {
    AbstractArpeggiatorComponentNode::resetPosition();
    // One before the first step, so the next onStep lands on 0.
    mStepIndex = -1;
}

int32 ArpeggiatorAtomNode::inportLayoutCode(int32 index) {
    switch (kindOf(index)) {
    case Kind::kNotes:
        return engine::kNoteEventCode;
    case Kind::kSignal:
        return engine::kMonoAudioCode;
    case Kind::kInt:
        return engine::kIntParameterCode;
    case Kind::kBool:
        return engine::kBoolParameterCode;
    case Kind::kNone:
        break;
    }
    return kNoPortCode;
}

int32 ArpeggiatorAtomNode::outportLayoutCode(int32 index) {
    return index == 1 ? engine::kIntEventCode : engine::kNoteEventCode;
}

// ---- Inputs

double ArpeggiatorAtomNode::signal(int32 input, double fallback) const noexcept {
    const engine::Outport* port = mInputs[static_cast<size_t>(input)];
    const auto* buffer = port == nullptr ? nullptr : static_cast<const engine::AudioBuffer*>(port->chainEndBuffer());
    if (buffer == nullptr)
        return fallback;
    // Only the first sample of the block counts, so a signal input acts as a control value. NaN
    // and infinity give the fallback, which keeps them out of the clamps and products of the
    // callers.
    const double value = buffer->samples()[0];
    return std::isfinite(value) ? value : fallback;
}

int32 ArpeggiatorAtomNode::integer(int32 input, int32 fallback) const noexcept {
    engine::IntEvent event{};
    return lastEventOf(mInputs[static_cast<size_t>(input)], event) ? event.mValue : fallback;
}

bool ArpeggiatorAtomNode::flag(int32 input, bool fallback) const noexcept {
    engine::BoolEvent event{};
    return lastEventOf(mInputs[static_cast<size_t>(input)], event) ? event.mValue : fallback;
}

int32 ArpeggiatorAtomNode::stepSlot() const noexcept {
    // Before the first step mStepIndex is -1, which reads the inputs of step 0.
    return std::clamp(mStepIndex, 0, kMaxSteps - 1);
}

// ---- Answers to the arpeggiator

vnl::core::BeatTime ArpeggiatorAtomNode::stepLength() const noexcept {
    return static_cast<vnl::core::BeatTime>(mStepLength * kBeatScale);
}

double ArpeggiatorAtomNode::gateLength() const noexcept {
    // The amount may lengthen as well as shorten: a step gate of 0.5 with an amount of 2 gives
    // 1.0.
    const double amount = std::clamp(signal(kGateAmountInput, kDefaultAmount), 0.0, 100.0);
    return signal(kFirstStepGateInput + stepSlot(), kDefaultStepGate) * amount;
}

double ArpeggiatorAtomNode::mapVelocity(double velocity) const noexcept {
    const double amount = std::clamp(signal(kVelocityAmountInput, kDefaultAmount), 0.0, 1.0);
    const double step = std::clamp(signal(kFirstStepVelocityInput + stepSlot(), kDefaultStepVelocity), 0.0, 1.0);
    // Both factors are at most 1, so the played velocity is only ever reduced: 0.8 with step 0.5
    // and amount 0.5 gives 0.2.
    return velocity * step * amount;
}

int32 ArpeggiatorAtomNode::mapKey(int32 key) const noexcept {
    if (!mTransposeSteps)
        return key;
    // The clamp bounds what an input event can add to the key; an unconnected step adds nothing.
    return key + std::clamp(integer(kFirstStepTransposeInput + stepSlot(), 0), -127, 127);
}

void ArpeggiatorAtomNode::onStep() noexcept {
    // readParameters keeps mStepCount at 1 or more, so the modulo is defined. It also brings the
    // index back into range after the count shrinks: from step 7 with a count of 4, the next step
    // is 8 % 4 = 0.
    mStepIndex = (mStepIndex + 1) % mStepCount;
}

double ArpeggiatorAtomNode::humanizeAmount() const noexcept {
    return std::clamp(signal(kHumanizeInput, 0.0), 0.0, 1.0);
}

// ---- The block

void ArpeggiatorAtomNode::readParameters() noexcept {
    // Drops the previous block's step event, so that publishStep leaves just the current one.
    mStepOutport.clear();
    double rate = signal(kRateInput, kDefaultRate);
    if (rate >= 100.0)
        rate = 100.0;
    // Zero and negative rates end up here, so the division below stays finite; step lengths run
    // from 0.01 to about 1000.
    if (!(rate > 0.001))
        rate = 0.001;
    mStepLength = 1.0 / rate;

    // A mode outside the enumeration has no entry order: the current one stays.
    const int32 mode = integer(kModeInput, -1);
    if (mode >= static_cast<int32>(vnl::core::ArpeggiatorStepOrder::All) &&
        mode <= static_cast<int32>(vnl::core::ArpeggiatorStepOrder::PinkyDown))
        setMode(mode);
    // Unlike the flags below, an unconnected input leaves the octave setting untouched. The input
    // counts from 1 while setOctaves takes one less, so 3 becomes 2.
    if (mInputs[kOctavesInput] != nullptr) {
        const int32 octaves = integer(kOctavesInput, 1);
        setOctaves(octaves - 1);
    }

    mShuffle = flag(kShuffleInput, false);
    mResetOnEmpty = flag(kResetOnEmptyInput, false);
    // At least 1 for the modulo in onStep, at most kMaxSteps so that the index stays within the
    // per-step inputs.
    mStepCount = std::clamp(integer(kStepCountInput, 1), 1, kMaxSteps);
    mPressureToVelocity = flag(kPressureInput, false);
    mFreeRunning = flag(kFreeRunningInput, false);
    mOverlap = flag(kOverlapInput, false);
    mTerminate = flag(kTerminateInput, false);
    // The one flag that defaults to true: step transposes apply unless an input turns them off.
    mTransposeSteps = flag(kTransposeInput, true);

    // Each variant sets all three pattern switches, so nothing lingers from the one before. An
    // unconnected input or an unknown number keeps the current switches.
    switch (integer(kVariantInput, -1)) {
    case 0:
        setSortWholePattern(true);
        setDropRepeatedKeys(true);
        setOctavePerCycle(false);
        break;
    case 1:
        setSortWholePattern(false);
        setDropRepeatedKeys(false);
        setOctavePerCycle(false);
        break;
    case 2:
        setSortWholePattern(false);
        setDropRepeatedKeys(false);
        setOctavePerCycle(true);
        break;
    default:
        break;
    }
}

void ArpeggiatorAtomNode::publishStep() noexcept {
    // Sent every block, changed or not, because readParameters has emptied the port. It holds the
    // index after the block's last step, so steps passed within the block are not reported, and it
    // is -1 until a first step.
    mStepOutport.pushEvent(engine::IntEvent{0, mStepIndex});
}

void ArpeggiatorAtomNode::process(engine::ProcessContext& context) noexcept {
    // Parameters come first because the base calls back into the step methods while it plays, and
    // they use the values cached here.
    readParameters();
    AbstractArpeggiatorComponentNode::process(context);
    publishStep();
}

void ArpeggiatorAtomNode::playFrames(const vnl::core::MidiTransportFrames& frames) noexcept {
    // Same order as in process, for a caller that supplies the transport frames itself.
    readParameters();
    processFrames(frames);
    publishStep();
}

// ---- Model

vnl::core::EngineObjectNode* ArpeggiatorAtom::createNode() {
    return new ArpeggiatorAtomNode(this);
}

void ArpeggiatorAtom::setTransportTimeAlignmentDelay(int32 value) {
    ArpeggiatorAtomBase::setTransportTimeAlignmentDelay(value);
    // Reaches a node that already exists; one created later takes the stored value in its
    // constructor.
    sendArgumentsToNode(ArpeggiatorAtomNode::kAlignmentDelayKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::common_atoms
