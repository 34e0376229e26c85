#include "engine/slave/model/fulgor/FulgorAtomProcessor.h"

#include "engine/core/port/PortCode.h"
#include "engine/slave/model/fulgor/FulgorAtom.h"

namespace vnl::common_atoms {

using base::core::SmartPtr;
using fulgor::ComponentInterface;

namespace {

bool portsFit(const std::vector<int32>& indices, const std::vector<int32>& channels, const std::vector<bool>& isDouble,
              const engine::PortLayout& layout) {
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const int32 index = indices[i];
        if (index < 0 || index >= layout.count())
            return false;
        const int32 code = layout.code(index);
        if (!engine::isAudioCode(code) || engine::channelCountOfCode(code) != channels[i] ||
            engine::is64BitAudioCode(code) != isDouble[i])
            return false;
    }
    return true;
}

bool eventPortsFit(const std::vector<int32>& indices, const engine::PortLayout& layout) {
    for (int32 index : indices) {
        if (index < 0 || index >= layout.count() || !engine::isEventCode(layout.code(index)))
            return false;
    }
    return true;
}

} // namespace

FulgorAtomProcessor::FulgorAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                         engine::ProcessorVoice voice)
    : LayoutPortsProcessor(record) {
    // The record carries the atom as the Atom that built it.
    if (auto* atom = dynamic_cast<FulgorAtom*>(static_cast<vnl::core::Atom*>(record.mAtom)); atom != nullptr)
        install(atom->makeInstance(voice), record);
}

FulgorAtomProcessor::FulgorAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                         SmartPtr<ComponentInterface> instance)
    : LayoutPortsProcessor(record) {
    install(std::move(instance), record);
}

FulgorAtomProcessor::~FulgorAtomProcessor() {
    if (mInterface != nullptr && mStarted)
        mInterface->stopProcessing();
}

bool FulgorAtomProcessor::fits(const ComponentInterface::Descriptor& d, const engine::ProcessorConstructionRecord& r) {
    const engine::PortLayout& in = r.mLayouts.mInputs;
    const engine::PortLayout& out = r.mLayouts.mOutputs;
    return d.mAudioInputIndices.size() <= std::size_t(kMaximumAudioPorts) &&
           d.mAudioOutputIndices.size() <= std::size_t(kMaximumAudioPorts) &&
           d.mEventInputIndices.size() <= std::size_t(kMaximumEventPorts) &&
           d.mEventOutputIndices.size() <= std::size_t(kMaximumEventPorts) &&
           portsFit(d.mAudioInputIndices, d.mAudioInputChannelCounts, d.mAudioInputIsDouble, in) &&
           portsFit(d.mAudioOutputIndices, d.mAudioOutputChannelCounts, d.mAudioOutputIsDouble, out) &&
           eventPortsFit(d.mEventInputIndices, in) && eventPortsFit(d.mEventOutputIndices, out);
}

void FulgorAtomProcessor::install(SmartPtr<ComponentInterface> instance,
                                  const engine::ProcessorConstructionRecord& record) {
    if (instance == nullptr || instance->getDescriptor() == nullptr || !fits(*instance->getDescriptor(), record))
        return;
    mInterface = std::move(instance);
    const ComponentInterface::Descriptor& d = *mInterface->getDescriptor();
    for (std::size_t i = 0; i < d.mEventInputIndices.size(); ++i)
        mEventInputs[i].eventSize = d.mEventInputSizes[i];
    for (std::size_t i = 0; i < d.mEventOutputIndices.size(); ++i)
        mEventOutputs[i].eventSize = d.mEventOutputSizes[i];
    mInterface->initValueOutports(mEventOutputs.data());
    for (fulgor::EventOutputDescriptor& output : mEventOutputs)
        output.count = 0;
}

void FulgorAtomProcessor::activate() {
    LayoutPortsProcessor::activate();
    if (mInterface != nullptr && !mStarted) {
        mInterface->startProcessing();
        mStarted = true;
    }
}

void FulgorAtomProcessor::deactivate() {
    if (mInterface != nullptr && mStarted) {
        mInterface->stopProcessing();
        mStarted = false;
    }
    LayoutPortsProcessor::deactivate();
}

engine::ProcessCallback FulgorAtomProcessor::getProcessCallback() {
    if (mInterface == nullptr)
        return {};
    return engine::ProcessCallback::bind<&FulgorAtomProcessor::process>(this);
}

void FulgorAtomProcessor::process(engine::ProcessContext&) {
    const ComponentInterface::Descriptor& d = *mInterface->getDescriptor();
    uint64 inputConstantMask = 0;
    for (std::size_t i = 0; i < d.mAudioInputIndices.size(); ++i) {
        const engine::AudioBuffer& buffer = *audioInput(uint32(d.mAudioInputIndices[i])).buffer();
        mAudioInputPointers[i] = buffer.samples();
        if (buffer.isConstant())
            inputConstantMask |= uint64(1) << i;
    }
    for (std::size_t i = 0; i < d.mAudioOutputIndices.size(); ++i)
        mAudioOutputPointers[i] = audioOutput(uint32(d.mAudioOutputIndices[i])).samples();
    for (std::size_t i = 0; i < d.mEventOutputIndices.size(); ++i)
        mEventOutputs[i].count = 0;
    mOutputConstantMask = 0;
    fulgor::ProcessArguments arguments{mAudioInputPointers.data(), inputConstantMask, mAudioOutputPointers.data(),
                                       &mOutputConstantMask, mEventInputs.data(), mEventOutputs.data()};
    mInterface->process(arguments);
    for (std::size_t i = 0; i < d.mAudioOutputIndices.size(); ++i)
        audioOutput(uint32(d.mAudioOutputIndices[i])).setConstant((mOutputConstantMask >> i) & 1u);
}

} // namespace vnl::common_atoms
