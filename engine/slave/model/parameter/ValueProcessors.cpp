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
    return index == 0 ? &mProxy : nullptr;
}

engine::ProcessCallback DecimalValueProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&DecimalValueProcessor::process>(this);
}

void DecimalValueProcessor::attach(ValueAtomNode& node) noexcept {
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
        if (!modulated) {
            own.copyFrom(mNode->domainSignal(), frames);
            modulated = true;
        }
        addModulation(own, signal, mapping->modulationAmount(), frames);
    }
    if (!modulated) {
        passThrough();
        mVoiceDisplayValue = 0.0F;
        return;
    }
    engine::AudiobufferOperations::clampInPlace(own, static_cast<float>(mNode->min()),
                                                static_cast<float>(mNode->upper()), static_cast<uint32>(frames));
    mVoiceDisplayValue = own.sample(0, 0);
    if (mNode->convertsDomain()) {
        common_atoms::convertSignalDomain(mNode->domain(), mNode->engineDomain(), own, own, frames,
                                          mNode->signalRate());
    }
    mProxy.setTarget(&mOwn);
}

// ---- Integer and indexed

AbstractIntegerValueAtomProcessor::AbstractIntegerValueAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                                     engine::ProcessorVoice voice)
    : ValueProcessor(record, voice), mOwn(engine::kIntParameterCode, kOutputCapacity),
      mLastOutput(AbstractIntegerValueAtomNode::kNone) {}

engine::Outport* AbstractIntegerValueAtomProcessor::getOutport(uint32 index) {
    return index == 0 ? &mProxy : nullptr;
}

engine::ProcessCallback AbstractIntegerValueAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&AbstractIntegerValueAtomProcessor::process>(this);
}

void AbstractIntegerValueAtomProcessor::attach(ValueAtomNode& node) noexcept {
    mNode = dynamic_cast<AbstractIntegerValueAtomNode*>(&node);
    passThrough();
}

void AbstractIntegerValueAtomProcessor::passThrough() noexcept {
    mProxy.setTarget(mNode == nullptr ? nullptr : static_cast<engine::EventOutport*>(mNode->getOutport(0)));
}

void AbstractIntegerValueAtomProcessor::process(engine::ProcessContext& context) noexcept {
    if (mNode == nullptr) {
        return;
    }
    const int32 frames = eventBlockFrames(context);
    ModulationSum sum;
    sumVoiceModulation(*mNode, mVoice, sum, frames);
    if (sum.isConstantZero()) {
        passThrough();
        mLastOutput = mNode->lastOutput();
        return;
    }
    mOwn.keepLastEvent();
    int32 value = mNode->effective();
    walkModulatedFrames(
        &mNode->output(), sum, frames,
        [&](const void* event) {
            value = mNode->indexForOutputValue(static_cast<const engine::IntEvent*>(event)->mValue);
        },
        [&](int32 frame) {
            const int32 result = mNode->clampToRange(
                static_cast<base::core::int64>(std::floor(static_cast<double>(sum.at(frame)) + value + 0.5)));
            if (result != mLastOutput || mOwn.buffer()->isEmpty()) {
                mOwn.pushEvent(engine::IntEvent{frame * engine::kOneFrame, mNode->outputValueForIndex(result)});
                mLastOutput = result;
            }
        });
    mProxy.setTarget(&mOwn);
}

// ---- Boolean

BooleanValueAtomProcessor::BooleanValueAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                     engine::ProcessorVoice voice)
    : ValueProcessor(record, voice), mOwn(engine::kBoolParameterCode, kOutputCapacity) {}

engine::Outport* BooleanValueAtomProcessor::getOutport(uint32 index) {
    return index == 0 ? &mProxy : nullptr;
}

engine::ProcessCallback BooleanValueAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&BooleanValueAtomProcessor::process>(this);
}

void BooleanValueAtomProcessor::attach(ValueAtomNode& node) noexcept {
    mNode = dynamic_cast<BooleanValueAtomNode*>(&node);
    passThrough();
}

void BooleanValueAtomProcessor::passThrough() noexcept {
    mProxy.setTarget(mNode == nullptr ? nullptr : static_cast<engine::EventOutport*>(mNode->getOutport(0)));
}

void BooleanValueAtomProcessor::process(engine::ProcessContext& context) noexcept {
    if (mNode == nullptr) {
        return;
    }
    const int32 frames = eventBlockFrames(context);
    ModulationSum sum;
    sumVoiceModulation(*mNode, mVoice, sum, frames);
    if (sum.isConstantZero()) {
        passThrough();
        mLastOutput = mNode->lastOutput();
        return;
    }
    mOwn.keepLastEvent();
    const float threshold = mNode->modulationThreshold();
    bool state = mNode->effective();
    walkModulatedFrames(
        &mNode->output(), sum, frames,
        [&](const void* event) { state = static_cast<const engine::BoolEvent*>(event)->mValue; },
        [&](int32 frame) {
            const bool result = switchedState(state, sum.at(frame), threshold);
            if (result != mLastOutput || mOwn.buffer()->isEmpty()) {
                mOwn.buffer()->pushBoolEvent(frame * engine::kOneFrame, result);
                mLastOutput = result;
            }
        });
    mProxy.setTarget(&mOwn);
}

} // namespace vnl::core
