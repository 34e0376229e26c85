/*
 * Adds one voice's polyphonic modulation to a parameter node's output, as an audio signal for
 * decimal parameters and as events for integer and boolean ones. attach() binds a node and points
 * the proxy at the node's port; from then on process() chooses the proxy's target again in each
 * block. A block without modulation for the voice passes through, while a modulated one is built
 * in the processor's own port. Both process() methods read what the node has already produced, so
 * they must run after the node's routine for the same block.
 */
#include "engine/slave/model/parameter/ValueProcessors.h"

#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/target/dsppp/AudiobufferOperations.h"
#include "engine/slave/model/atoms/SignalDomainConversion.h"
#include "engine/slave/model/parameter/AbstractIntegerValueAtomNode.h"
#include "engine/slave/model/parameter/BooleanValueAtomNode.h"
#include "engine/slave/model/parameter/DecimalValueAtomNode.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

/// The block frames an event processor works on.
int32 eventBlockFrames(const engine::ProcessContext& context) noexcept {
    // The adding and the frame walk in process() share this count, so the walk never asks the sum
    // for a frame that was not added; a negative count becomes 0.
    return std::clamp(context.mFrames, 0, ModulationSum::kMaxFrames);
}

/// Sums the polyphonic mappings of `node` for `voice` into `sum`.
void sumVoiceModulation(const ValueAtomNode& node, int32 voice, ModulationSum& sum, int32 frames) noexcept {
    const auto& mappings = node.modulations();
    for (int64 i = 0; i < mappings.size(); ++i) {
        ParameterModulationNode* mapping = mappings.at(i);
        if (mapping->isPolyphonicModulation()) {
            sum.add(mapping->voiceModulationSignal(voice), mapping->modulationAmount(), frames);
        }
    }
}

} // namespace

ValueProcessor::ValueProcessor(const engine::ProcessorConstructionRecord& record,
                               engine::ProcessorVoice voice) noexcept
    : ControlProcessor(record), mVoice(voice.mVoiceIndex) {}

engine::Inport* ValueProcessor::inport(uint32) {
    return nullptr;
}

uint32 ValueProcessor::inportCount() const {
    return 0;
}

uint32 ValueProcessor::outportCount() const {
    return 1;
}

// ---- Decimal

DecimalValueProcessor::DecimalValueProcessor(const engine::ProcessorConstructionRecord& record,
                                             engine::ProcessorVoice voice)
    : ValueProcessor(record, voice),
      mOwn(1, DecimalValueAtomNode::signalFrames(record.mLayouts.mOversamplingShift)) {}

engine::Outport* DecimalValueProcessor::getOutport(uint32 index) {
    // Readers get the proxy and not mOwn, so process() can switch between node and own signal
    // without anyone reconnecting.
    return index == 0 ? &mProxy : nullptr;
}

engine::ProcessCallback DecimalValueProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&DecimalValueProcessor::process>(this);
}

void DecimalValueProcessor::attach(ValueAtomNode& node) noexcept {
    // A node of another class gives null here; the proxy then has no target and process() returns
    // at once.
    mNode = dynamic_cast<DecimalValueAtomNode*>(&node);
    passThrough();
}

void DecimalValueProcessor::passThrough() noexcept {
    mProxy.setTarget(mNode == nullptr ? nullptr : static_cast<engine::AudioOutport*>(mNode->getOutport(0)));
}

void DecimalValueProcessor::process(engine::ProcessContext&) noexcept {
    if (mNode == nullptr) {
        return;
    }
    engine::AudioBuffer& own = *mOwn.buffer();
    // Limited by what the node rendered and by what the own buffer holds. With 0 frames the loop
    // below does not run and the block passes through.
    const int32 frames = std::min(mNode->renderedFrames(), own.maxFrames());
    const auto& mappings = mNode->modulations();
    bool modulated = false;
    for (int64 i = 0; i < mappings.size() && frames > 0; ++i) {
        ParameterModulationNode* mapping = mappings.at(i);
        const engine::AudioBuffer* signal =
            mapping->isPolyphonicModulation() ? mapping->voiceModulationSignal(mVoice) : nullptr;
        if (!isUsableModulationSignal(signal, frames)) {
            continue;
        }
        // The node's signal is copied once, at the first usable mapping. Copying again for a later
        // mapping would wipe out what the earlier ones added.
        if (!modulated) {
            own.copyFrom(mNode->domainSignal(), frames);
            modulated = true;
        }
        addModulation(own, signal, mapping->modulationAmount(), frames);
    }
    if (!modulated) {
        // The previous block may have left the proxy on mOwn, so it is pointed back each time.
        passThrough();
        mVoiceDisplayValue = 0.0F;
        return;
    }
    // Clamped once, after the last mapping, so that opposite modulations can cancel. In a range of
    // 0 to 1, 0.9 with +0.3 and -0.4 gives 0.8; clamping after each step would give 0.6.
    engine::AudiobufferOperations::clampInPlace(own, static_cast<float>(mNode->min()),
                                                static_cast<float>(mNode->upper()), static_cast<uint32>(frames));
    // Read before the conversion below, so the displayed value stays in the parameter's own
    // domain.
    mVoiceDisplayValue = own.sample(0, 0);
    if (mNode->convertsDomain()) {
        common_atoms::convertSignalDomain(mNode->domain(), mNode->engineDomain(), own, own, frames,
                                          mNode->signalRate());
    }
    mProxy.setTarget(&mOwn);
}

// ---- Integer, indexed and boolean

namespace {

/// What differs between the event-valued parameters; the processor's block is the same for all.
template <typename Rule>
struct DiscreteRule;

template <>
struct DiscreteRule<IntegerValueRule> {
    static constexpr int32 kCode = engine::kIntParameterCode;
    static int32 none() noexcept { return AbstractIntegerValueAtomNode::kNone; }

    explicit DiscreteRule(const AbstractIntegerValueAtomNode& node) noexcept : mNode(node), mValue(node.effective()) {}
    void take(const void* event) noexcept {
        // Node events carry output values. They are turned back into indices because the
        // modulation is added to the index; push() maps the result the other way.
        mValue = mNode.indexForOutputValue(static_cast<const engine::IntEvent*>(event)->mValue);
    }
    int32 at(float sum) const noexcept {
        // Rounds to the nearest index, halves upwards: index 3 with a sum of 0.4 gives floor(3.9)
        // = 3, with 0.5 it gives 4, with -0.6 it gives 2. The 64-bit step leaves room for results
        // beyond int32 until clampToRange() has run.
        return mNode.clampToRange(static_cast<base::core::int64>(std::floor(static_cast<double>(sum) + mValue + 0.5)));
    }
    void push(engine::DiscreteParameterOutport& out, int32 frame, int32 value) const noexcept {
        out.pushEvent(engine::IntEvent{frame * engine::kOneFrame, mNode.outputValueForIndex(value)});
    }

    const AbstractIntegerValueAtomNode& mNode;
    int32 mValue;
};

template <>
struct DiscreteRule<BooleanValueRule> {
    static constexpr int32 kCode = engine::kBoolParameterCode;
    static bool none() noexcept { return false; }

    explicit DiscreteRule(const BooleanValueAtomNode& node) noexcept
        : mValue(node.effective()), mThreshold(node.modulationThreshold()) {}
    void take(const void* event) noexcept { mValue = static_cast<const engine::BoolEvent*>(event)->mValue; }
    bool at(float sum) const noexcept { return switchedState(mValue, sum, mThreshold); }
    void push(engine::DiscreteParameterOutport& out, int32 frame, bool value) const noexcept {
        out.buffer()->pushBoolEvent(frame * engine::kOneFrame, value);
    }

    bool mValue;
    float mThreshold;
};

} // namespace

template <typename Rule>
DiscreteValueProcessor<Rule>::DiscreteValueProcessor(const engine::ProcessorConstructionRecord& record,
                                                     engine::ProcessorVoice voice)
    : ValueProcessor(record, voice), mOwn(DiscreteRule<Rule>::kCode, kOutputCapacity),
      mLastOutput(DiscreteRule<Rule>::none()) {}

template <typename Rule>
engine::Outport* DiscreteValueProcessor<Rule>::getOutport(uint32 index) {
    return index == 0 ? &mProxy : nullptr;
}

template <typename Rule>
engine::ProcessCallback DiscreteValueProcessor<Rule>::getProcessCallback() {
    return engine::ProcessCallback::bind<&DiscreteValueProcessor::process>(this);
}

template <typename Rule>
void DiscreteValueProcessor<Rule>::attach(ValueAtomNode& node) noexcept {
    mNode = dynamic_cast<Node*>(&node);
    passThrough();
}

template <typename Rule>
void DiscreteValueProcessor<Rule>::passThrough() noexcept {
    mProxy.setTarget(mNode == nullptr ? nullptr : static_cast<engine::EventOutport*>(mNode->getOutport(0)));
}

template <typename Rule>
void DiscreteValueProcessor<Rule>::process(engine::ProcessContext& context) noexcept {
    if (mNode == nullptr) {
        return;
    }
    const int32 frames = eventBlockFrames(context);
    ModulationSum sum;
    sumVoiceModulation(*mNode, mVoice, sum, frames);
    if (sum.isConstantZero()) {
        passThrough();
        // Readers get the node's events in this block, so lastOutput() follows the node too.
        mLastOutput = mNode->lastOutput();
        return;
    }
    mOwn.keepLastEvent();
    DiscreteRule<Rule> rule(*mNode);
    walkModulatedFrames(
        &mNode->output(), sum, frames, [&](const void* event) { rule.take(event); },
        [&](int32 frame) {
            const Value result = rule.at(sum.at(frame));
            // Only changes are written: after a last value of 3, the results 3, 3, 4, 4 give one
            // event, at the third frame. An empty buffer forces an event even for an equal value,
            // since false, the boolean start value, is also a real result.
            if (result != mLastOutput || mOwn.buffer()->isEmpty()) {
                rule.push(mOwn, frame, result);
                mLastOutput = result;
            }
        });
    mProxy.setTarget(&mOwn);
}

// The member templates are defined in this source file, so a further rule needs its own
// instantiation here or its users will not link.
template class DiscreteValueProcessor<IntegerValueRule>;
template class DiscreteValueProcessor<BooleanValueRule>;

} // namespace vnl::core
