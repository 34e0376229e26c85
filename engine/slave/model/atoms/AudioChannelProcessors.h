#pragma once

// Processors that rearrange and scale audio: split a multi-channel signal into mono signals and join them again,
// pick one of several sources by an integer, widen a stereo image, scale by a velocity-dependent gain.
//
// Notes
// - Every routine reads its inputs through their frame stride, so a constant input stands for its one frame in
//   every frame, and writes the constant form where all that it read was constant.
// - Every output channel is written exactly once per block, also where a layout gives an output more channels than
//   its source has (those channels carry 0).

#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

#include <tuple>

namespace vnl::common_atoms {

/// Input 0 of n channels onto n mono outputs.
class DeinterleaveProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record`: input 0 audio, every output mono audio; throws std::invalid_argument otherwise.
    explicit DeinterleaveProcessor(const engine::ProcessorConstructionRecord& record);
    /// The split routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// n mono inputs onto one output of n channels.
class InterleaveProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record`: every input mono audio, output 0 audio; throws std::invalid_argument otherwise.
    explicit InterleaveProcessor(const engine::ProcessorConstructionRecord& record);
    /// The join routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
};

/// Input 0's integer selects source input index + 1 onto output 0; silence for no such connected source.
class MultiplexerAtomProcessor : public LayoutPortsProcessor {
public:
    /// Ports from `record`: input 0 events, inputs 1 on and output 0 audio; throws std::invalid_argument otherwise.
    explicit MultiplexerAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The select routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);
    /// The connected source for selector value `index`, or null.
    const engine::AudioBuffer* source(int32 index) const noexcept;
};

/// Mid/side width of a stereo signal: side × width, mid kept; a mono signal passes unchanged.
class StereoWidthAtomProcessor : public engine::FixedPortsProcessor<StereoWidthAtomProcessor> {
public:
    /// Ports of the channel count of input and output code 0 (equal, 1 or 2); throws std::invalid_argument.
    explicit StereoWidthAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Signal and width.
    auto inports() { return std::tie(mSignal, mWidth); }
    /// The output.
    auto outports() { return std::tie(mOutput); }
    /// The width routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mSignal;
    engine::AudioInport mWidth;
    engine::AudioOutport mOutput;
};

/// Scales audio by 10^((velocity − 1) × range / 20).
class VelocityAmpMultiplierAtomProcessor : public engine::FixedPortsProcessor<VelocityAmpMultiplierAtomProcessor> {
public:
    /// Ports of the channel count of input and output code 0 (equal); the gain buffer is made here. Throws.
    explicit VelocityAmpMultiplierAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// Signal, velocity, range in decibels.
    auto inports() { return std::tie(mSignal, mVelocity, mRange); }
    /// The output.
    auto outports() { return std::tie(mOutput); }
    /// The gain routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    engine::AudioInport mSignal;
    engine::AudioInport mVelocity;
    engine::AudioInport mRange;
    engine::AudioOutport mOutput;
    /// The per-frame gain, mono, a block long.
    engine::OwnedAudioBuffer mGain;
};

} // namespace vnl::common_atoms
