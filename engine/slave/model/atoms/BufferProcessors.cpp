/*
 * Records blocks of audio into a ring and plays them back from behind the ring's write position.
 * The writer processor appends its input each block; the reader turns delay times in seconds into
 * 32.32 fixed-point frame counts, steps back that far and either copies or sinc-interpolates. Its
 * routine is picked from the ring's channels, the time form and the mode, so setArguments() calls
 * refresh() after it stores a new ring or setting. The process routines use the ring unchecked,
 * relying on getProcessCallback() to bind none of them while there is no ring.
 */
#include "engine/slave/model/atoms/BufferProcessors.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/dsp/SharedConstants.h"
#include "engine/core/dsp/SincInterpolator.h"
#include "engine/slave/model/atoms/BufferAtoms.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vnl::common_atoms {

SharedBufferArguments::SharedBufferArguments(BufferWriterAtom* writer,
                                             std::vector<base::core::SmartPtr<SharedAudioBuffer>> buffers)
    : mBuffers(std::move(buffers)) {
    // The pointer is pushed even when null: setArguments() drops a record whose count is 0, and a
    // record for no writer must still arrive to clear the reader's ring.
    pushPointer(writer);
}

SharedBufferArguments::~SharedBufferArguments() = default;

base::core::SmartPtr<SharedAudioBuffer>* SharedBufferArguments::slot(int32 voice) noexcept {
    return voice >= 0 && static_cast<std::size_t>(voice) < mBuffers.size() ? &mBuffers[static_cast<std::size_t>(voice)]
                                                                           : nullptr;
}

// ---- Writer

BufferWriterAtomProcessor::BufferWriterAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                     engine::ProcessorVoice voice)
    : BufferWriterAtomProcessor(record, [&]() -> SharedAudioBuffer* {
          // The const is cast away because sharedBuffer() may have to add rings to the atom.
          BufferWriterAtom* atom = const_cast<BufferWriterAtom*>(atomOf<BufferWriterAtom>(record));
          return atom != nullptr ? atom->sharedBuffer(voice.mVoiceIndex) : nullptr;
      }()) {}

BufferWriterAtomProcessor::BufferWriterAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                     SharedAudioBuffer* buffer)
    : LayoutPortsProcessor(record), mBuffer(buffer), mOversamplingShift(record.mLayouts.mOversamplingShift) {
    checkedAudioChannels(record.mLayouts.mInputs, 0, "BufferWriterAtomProcessor");
}

void BufferWriterAtomProcessor::activate() {
    LayoutPortsProcessor::activate();
    if (mBuffer != nullptr) {
        const engine::AudioInport& input = audioInput(0);
        // The input's channels already include the four-fold oversampled form. Two channels,
        // blocks of 64 and a shift of 1 give 2 × 128 = 256 floats.
        mBuffer->reset(input.channels() * (engine::runningInternalBlockSize() << mOversamplingShift));
    }
}

engine::ProcessCallback BufferWriterAtomProcessor::getProcessCallback() {
    if (mBuffer == nullptr) {
        return {};
    }
    return engine::ProcessCallback::bind<&BufferWriterAtomProcessor::process>(this);
}

void BufferWriterAtomProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& input = *audioInput(0).buffer();
    mBuffer->write(input, std::max(context.mFrames, 0) * input.channels());
}

// ---- Reader

namespace {

constexpr double kFixedPointOne = 4294967296.0; // 2^32

/// The routine's interpolation phase of a 32.32 delay: the complement of its fraction.
uint32 phaseOf(int64 delay) noexcept {
    // Going back n + f frames is going back n + 1 and then forward 1 − f, so the phase is the
    // complement: a fraction of 0.25 (0x40000000) gives 0xBFFFFFFF, just under 0.75. A fraction of
    // 0 gives 0xFFFFFFFF; plain negation would wrap it to 0 and land a whole frame too early.
    return static_cast<uint32>(~static_cast<base::core::uint64>(delay));
}

constexpr int32 kTapLead = engine::SharedConstants::kInterpolationTapLead;

} // namespace

BufferReaderAtomProcessor::BufferReaderAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                     engine::ProcessorVoice voice)
    : BufferReaderAtomProcessor(record, voice.mVoiceIndex, [&] {
          Settings settings;
          settings.mSampleRate = static_cast<double>(engine::currentSampleRate());
          if (const BufferReaderAtom* atom = atomOf<BufferReaderAtom>(record)) {
              settings.mMode = atom->interpolationModeOrdinal();
              settings.mTimeIsScalar = atom->getTimeIsScalar();
              settings.mOversample = atom->getOversample();
          }
          return settings;
      }()) {
    if (const BufferReaderAtom* atom = atomOf<BufferReaderAtom>(record)) {
        // Asking the writer makes the ring if its own processor has not been built yet, so the two
        // can be built in either order.
        if (BufferWriterAtom* writer = atom->getBuffer()) {
            mBuffer = writer->sharedBuffer(mVoice);
        }
    }
}

BufferReaderAtomProcessor::BufferReaderAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                     SharedAudioBuffer* buffer, int32 mode, bool timeIsScalar,
                                                     bool oversample, double sampleRate)
    : BufferReaderAtomProcessor(record, 0, Settings{mode, timeIsScalar, oversample, sampleRate}) {
    mBuffer = buffer;
}

BufferReaderAtomProcessor::BufferReaderAtomProcessor(const engine::ProcessorConstructionRecord& record, int32 voice,
                                                     Settings settings)
    : LayoutPortsProcessor(record), mVoice(voice), mSettings(settings) {
    checkedAudioChannels(record.mLayouts.mInputs, 0, "BufferReaderAtomProcessor");
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "BufferReaderAtomProcessor");
    const int32 shift = record.mLayouts.mOversamplingShift;
    const int32 factor = settings.mOversample ? 4 : 1;
    const double rate = std::ldexp(std::trunc(settings.mSampleRate), shift);
    // Seconds times this is a delay in 32.32 ring frames, hence the factor 4 for a ring that runs
    // at four times the rate.
    mTimeScale = static_cast<float>(rate * factor * kFixedPointOne);
    // One block of ring frames plus 16, so that a block read from there stays behind the write
    // position. With blocks of 64, no shift and oversampling it is 4 × 64 + 16 = 272 frames: a
    // copy of 256 frames starts 272 back and ends 17 back.
    mMinimumDelay = (int64{engine::runningInternalBlockSize() << shift} * factor + 16) << 32;
}

void BufferReaderAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0) {
        return;
    }
    if (key == kBufferKey) {
        auto* record = dynamic_cast<SharedBufferArguments*>(arguments);
        base::core::SmartPtr<SharedAudioBuffer>* slot = record != nullptr ? record->slot(mVoice) : nullptr;
        if (slot == nullptr) {
            return; // only the atom's own record carries rings made off this thread
        }
        // The old reference goes into the record, released where the record is deleted.
        std::swap(mBuffer, *slot);
        // Without a ring no routine is bound, so nothing would overwrite the last block's output;
        // silence is written once here instead.
        if (mBuffer == nullptr) {
            writeConstant(audioOutput(0), 0.0f);
        }
    } else if (key == kInterpolationModeKey) {
        // Stored without a range check; getProcessCallback() binds nothing for an unknown mode
        // where the mode counts.
        mSettings.mMode = arguments->intAt(0);
    } else if (key == kOversampleKey) {
        mSettings.mOversample = arguments->boolAt(0);
    } else {
        return;
    }
    refresh();
}

engine::ProcessCallback BufferReaderAtomProcessor::getProcessCallback() {
    if (mBuffer == nullptr) {
        return {};
    }
    // This case comes before the mode check because the per-channel routine interpolates whatever
    // the mode is.
    if (mBuffer->channels() == 2 && !mSettings.mTimeIsScalar) {
        return engine::ProcessCallback::bind<&BufferReaderAtomProcessor::processStereoPerChannel>(this);
    }
    if (mSettings.mMode < kNearest || mSettings.mMode > kFir) {
        return {};
    }
    if (mBuffer->channels() == 2) {
        return engine::ProcessCallback::bind<&BufferReaderAtomProcessor::processStereoScalar>(this);
    }
    return engine::ProcessCallback::bind<&BufferReaderAtomProcessor::processMono>(this);
}

int64 BufferReaderAtomProcessor::delayOf(float seconds) const noexcept {
    // For example, 0.25 s at 48000 frames per second is 12000 frames, held as 12000 × 2^32.
    const double scaled = static_cast<double>(seconds) * static_cast<double>(mTimeScale);
    // Past the ring nothing is held anyway; the limit keeps the conversion defined (and NaN reads as the minimum).
    const double longest = static_cast<double>(mBuffer->size()) * kFixedPointOne;
    if (!(scaled > static_cast<double>(mMinimumDelay))) {
        return mMinimumDelay;
    }
    return static_cast<int64>(std::min(scaled, longest));
}

int32 BufferReaderAtomProcessor::outputFloats(int32 frames) const noexcept {
    const engine::AudioBuffer& output = audioOutput(0);
    return std::clamp(frames, 0, output.maxFrames()) * output.channels();
}

void BufferReaderAtomProcessor::copyBehind(int64 delayFloats, int32 count) {
    engine::AudioBuffer& output = audioOutput(0);
    // Checked before the narrowing below, so the cast sees no delay longer than what the ring
    // holds.
    if (delayFloats > mBuffer->filled()) {
        writeConstant(output, 0.0f);
        return;
    }
    // This may be negative: a write position of 100 and a delay of 480 start at −380, which at()
    // has to wrap.
    const int32 start = mBuffer->writePosition() - static_cast<int32>(delayFloats);
    float* out = output.samples();
    for (int32 i = 0; i < count; ++i) {
        out[i] = mBuffer->at(start + i);
    }
    // An earlier silent block may have left the output in constant form, where readers take one
    // frame for all.
    output.setConstant(false);
}

void BufferReaderAtomProcessor::processMono(engine::ProcessContext& context) {
    const int32 count = outputFloats(context.mFrames);
    const engine::AudioBuffer& time = *audioInput(0).buffer();
    // Ring frames per time frame: 4 when the ring runs four times the block rate.
    const int32 perTimeFrame = std::max(1, count / std::max(context.mFrames, 1));
    if (mSettings.mMode != kFir) {
        // Nearest and linear take one delay per block, from the first time frame, and the shift
        // drops its fraction.
        copyBehind(delayOf(time.sample(0, 0)) >> 32, count);
        return;
    }
    engine::AudioBuffer& output = audioOutput(0);
    float* out = output.samples();
    const auto size = static_cast<uint32>(mBuffer->size());
    const int32 write = mBuffer->writePosition();
    for (int32 i = 0; i < count; ++i) {
        // With 256 output floats for 64 time frames, four ring frames share a time value: ring
        // frame 7 reads time frame 1.
        const int64 delay = delayOf(time.sample(i / perTimeFrame, 0));
        const auto frames = static_cast<int32>(delay >> 32) + kTapLead;
        // The lead is already counted, so the interpolator's start must lie in recorded audio too.
        // The test is made per frame because the delay can change within the block.
        if (frames > mBuffer->filled()) {
            out[i] = 0.0f;
            continue;
        }
        // The mask needs a size that is a power of two and also wraps negative positions: with
        // size 1024, write 10, i 0 and 100 frames, −90 becomes 934.
        const auto start = static_cast<uint32>(write + i - frames) & (size - 1);
        engine::SincInterpolator::interpolateMonoRing(&out[i], mBuffer->data(), phaseOf(delay), start, size);
    }
    output.setConstant(false);
}

void BufferReaderAtomProcessor::processStereoScalar(engine::ProcessContext& context) {
    // Clearing the low bit keeps whole pairs, so the loop never writes half a stereo frame.
    const int32 count = outputFloats(context.mFrames) & ~1;
    const engine::AudioBuffer& time = *audioInput(0).buffer();
    const int32 ringFrames = count / 2;
    const int32 perTimeFrame = std::max(1, ringFrames / std::max(context.mFrames, 1));
    if (mSettings.mMode != kFir) {
        // Doubled after the shift, since the ring counts floats and the offset must stay even:
        // 10.5 frames give 20 floats, whereas doubling first would give 21 and swap the channels.
        copyBehind(2 * (delayOf(time.sample(0, 0)) >> 32), count);
        return;
    }
    engine::AudioBuffer& output = audioOutput(0);
    float* out = output.samples();
    const auto size = static_cast<uint32>(mBuffer->size());
    const int32 write = mBuffer->writePosition();
    for (int32 i = 0; i < ringFrames; ++i) {
        const int64 delay = delayOf(time.sample(i / perTimeFrame, 0));
        const int64 floats = 2 * ((delay >> 32) + kTapLead);
        if (floats > mBuffer->filled()) {
            out[2 * i] = 0.0f;
            out[2 * i + 1] = 0.0f;
            continue;
        }
        const auto start = static_cast<uint32>(write + 2 * i - static_cast<int32>(floats)) & (size - 1);
        engine::SincInterpolator::interpolate(&out[2 * i], mBuffer->data(), phaseOf(delay), start, size);
    }
    output.setConstant(false);
}

void BufferReaderAtomProcessor::processStereoPerChannel(engine::ProcessContext& context) {
    const int32 count = outputFloats(context.mFrames) & ~1;
    const engine::AudioBuffer& time = *audioInput(0).buffer();
    // A mono time input drives both channels, as the channel index is capped at its last one.
    const int32 lastTimeChannel = time.channels() - 1;
    const int32 ringFrames = count / 2;
    const int32 perTimeFrame = std::max(1, ringFrames / std::max(context.mFrames, 1));
    engine::AudioBuffer& output = audioOutput(0);
    float* out = output.samples();
    const auto size = static_cast<uint32>(mBuffer->size());
    const int32 write = mBuffer->writePosition();
    for (int32 i = 0; i < ringFrames; ++i) {
        for (int32 channel = 0; channel < 2; ++channel) {
            const int64 delay = delayOf(time.sample(i / perTimeFrame, std::min(channel, lastTimeChannel)));
            const int64 floats = 2 * ((delay >> 32) + kTapLead);
            // Each channel has its own delay, so one can be silent while the other already plays.
            if (floats > mBuffer->filled()) {
                out[2 * i + channel] = 0.0f;
                continue;
            }
            float pair[2];
            const auto start = static_cast<uint32>(write + 2 * i - static_cast<int32>(floats)) & (size - 1);
            // The interpolator yields both channels at one delay; only the one this delay belongs
            // to is kept, so each output frame takes up to two interpolations.
            engine::SincInterpolator::interpolate(pair, mBuffer->data(), phaseOf(delay), start, size);
            out[2 * i + channel] = pair[channel];
        }
    }
    output.setConstant(false);
}

} // namespace vnl::common_atoms
