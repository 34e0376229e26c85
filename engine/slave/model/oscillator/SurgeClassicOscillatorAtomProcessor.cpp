/*
 * Renders a stereo oscillator block by block, cutting the block wherever a reset event falls. The
 * constructor checks the port shapes and initialises the oscillator at a provisional rate. process
 * then corrects the rate and re-initialises the oscillator when the rate changed or mReinitialise
 * is set, as deactivate does. After that it walks the block in chunks, with nextResetFrame
 * supplying the frame of the coming restart.
 */
#include "engine/slave/model/oscillator/SurgeClassicOscillatorAtomProcessor.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"

#include <algorithm>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

constexpr float kInitialPitch = 50.0f;

// Falls back to 48000 while the engine reports no positive rate. Each shift step doubles the
// result: 48000 with shift 1 gives 96000. process replaces it once a block brings a different
// rate.
float provisionalRate(int32 shift) noexcept {
    const int32 rate = engine::currentSampleRate();
    return static_cast<float>(rate > 0 ? rate : 48000) * static_cast<float>(1 << shift);
}

} // namespace

SurgeClassicOscillatorAtomProcessor::SurgeClassicOscillatorAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record),
      mOscillator(provisionalRate(record.mLayouts.mOversamplingShift), nextProcessorSeed()),
      mOversamplingShift(record.mLayouts.mOversamplingShift) {
    constexpr const char* kName = "SurgeClassicOscillatorAtomProcessor";
    for (int64 i = 0; i < 7; ++i) {
        checkedAudioChannels(record.mLayouts.mInputs, i, kName);
    }
    checkEventCode(record.mLayouts.mInputs, 7, kName);
    checkEventCode(record.mLayouts.mInputs, 8, kName);
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, kName) != 2) {
        throw std::invalid_argument("SurgeClassicOscillatorAtomProcessor: stereo output");
    }
    mOscillator.init(kInitialPitch);
}

void SurgeClassicOscillatorAtomProcessor::deactivate() {
    LayoutPortsProcessor::deactivate();
    mReinitialise = true;
}

engine::ProcessCallback SurgeClassicOscillatorAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&SurgeClassicOscillatorAtomProcessor::process>(this);
}

// Consumes the reset event at `index` and returns its frame, or returns `frames` when none is
// left, which no chunk can reach. Event times count 1/256 frame, so 2560 becomes frame 10.
int32 SurgeClassicOscillatorAtomProcessor::nextResetFrame(uint32& index, int32 frames) const noexcept {
    const engine::EventInport& resets = eventInput(8);
    if (!resets.isConnected()) {
        return frames;
    }
    const uint32 count = resets.eventCount();
    if (index >= count) {
        return frames;
    }
    // A time from before the block (the carried-over marker) restarts at frame 0.
    const int32 frame = std::clamp(resets.eventAt(index) >> 8, 0, frames);
    ++index;
    return frame;
}

void SurgeClassicOscillatorAtomProcessor::process(engine::ProcessContext& context) noexcept {
    const int32 frames = context.mFrames;
    const engine::AudioBuffer& pitch = *audioInput(0).buffer();
    mOscillator.setInputs(audioInput(1).buffer(), audioInput(2).buffer(), audioInput(3).buffer(),
                          audioInput(4).buffer(), audioInput(5).buffer());
    // Detune is read once per block, at the last frame; an empty block has no such frame.
    if (frames > 0) {
        mOscillator.setDetune(audioInput(6).buffer()->sample(frames - 1, 0));
    }
    const engine::EventInport& voices = eventInput(7);
    mOscillator.setUnisonVoices(voices.isConnected() ? lastIntValue(voices, 1) : 1);

    const auto rate = static_cast<float>(context.mSampleRate * static_cast<double>(1 << mOversamplingShift));
    if (rate > 0.0f && rate != mOscillator.sampleRate()) {
        mOscillator.setSampleRate(rate);
        mReinitialise = true;
    }
    if (mReinitialise) {
        mOscillator.setInputOffset(0);
        mOscillator.init(pitch.sample(0, 0));
        mReinitialise = false;
    }

    engine::AudioBuffer& output = audioOutput(0);
    output.setConstant(false);
    float* out = output.samples();
    const int32 stride = output.frameStride();
    uint32 resetIndex = 0;
    int32 reset = nextResetFrame(resetIndex, frames);
    for (int32 l = 0; l < frames;) {
        int32 h = std::min(kChunkFrames, frames - l);
        const float chunkPitch = pitch.sample(l, 0);
        mOscillator.setInputOffset(l);
        // With a reset at frame 40 the second chunk shrinks to 8 frames (32 to 39), the oscillator
        // restarts, and the next chunk begins at 40. A reset at `l` itself gives h = 0 and leaves
        // `l` where it is, so the loop depends on the search below moving `reset` strictly
        // forward.
        if (reset < l + h) {
            h = reset - l;
            if (h > 0) {
                mOscillator.render(chunkPitch, h, out + l * stride);
            }
            mOscillator.reset();
            const int32 previous = reset;
            reset = nextResetFrame(resetIndex, frames);
            // Several resets at one frame restart once; the next one is never behind the current frame.
            while (reset <= previous && reset < frames) {
                reset = nextResetFrame(resetIndex, frames);
            }
        } else {
            mOscillator.render(chunkPitch, h, out + l * stride);
        }
        l += h;
    }
}

} // namespace vnl::common_atoms
