/*
 * Computes the mean or the maximum of the most recent frames of each channel, one output frame per
 * input frame. The window length is fixed when a processor is built and sizes a ring of
 * interleaved frames. Each process call stores the incoming frame at mWrite, reads older ones by
 * stepping back from it under mMask, then advances it, so the window carries over from block to
 * block. The average keeps two sums per channel beside the ring, the maximum a partial maximum.
 */
#include "engine/slave/model/filter/MovingWindowProcessors.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessorConstruction.h"
#include "engine/slave/model/filter/FilterSupport.h"
#include "engine/slave/model/filter/MovingWindowAtoms.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vnl::common_atoms {

namespace {

/// The smallest power of two not below `n` (at least 1).
uint32 ringSize(int32 n) noexcept {
    // A window of 48 frames gets a ring of 64, whose mask is 63; a window of 64 gets exactly 64
    // and fills its ring.
    uint32 size = 1;
    while (size < static_cast<uint32>(n)) {
        size <<= 1;
    }
    return size;
}

/// The signal's channel count, checked against the output's.
int32 checkedChannels(const engine::ProcessorConstructionRecord& record, const char* processor) {
    const int32 channels = checkedAudioChannels(record.mLayouts.mInputs, 0, processor);
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, processor) != channels) {
        throw std::invalid_argument(std::string(processor) + ": input and output channel counts differ");
    }
    return channels;
}

/// The window of the owning atom's length at 44.1 kHz (32 without one) at the running engine's rate.
template <typename A> int32 lengthOf(const engine::ProcessorConstructionRecord& record) noexcept {
    const A* atom = atomOf<A>(record);
    return movingWindowLength(atom != nullptr ? atom->getLengthInSamplesAt44khz() : 32,
                              record.mLayouts.mOversamplingShift, static_cast<double>(engine::currentSampleRate()));
}

} // namespace

int32 movingWindowLength(int32 lengthAt44k, int32 shift, double sampleRate) noexcept {
    // The clamp comes before the scaling, so the result can exceed 10,000: a length of 10,000 in
    // rate class 2 gives 20,000 frames.
    return std::clamp(lengthAt44k, 1, 10000) * engine::sampleRateClass(shift, sampleRate);
}

MovingAverageFilterAtomProcessor::MovingAverageFilterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : MovingAverageFilterAtomProcessor(record, lengthOf<MovingAverageFilterAtom>(record)) {}

MovingAverageFilterAtomProcessor::MovingAverageFilterAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                                   int32 frames)
    : mInput(checkedChannels(record, "MovingAverageFilterAtomProcessor")),
      mOutput(mInput.channels(), engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift),
      mChannels(mInput.channels()), mLength(std::max(frames, 1)), mReciprocal(1.0f / static_cast<float>(mLength)) {
    const uint32 size = ringSize(mLength);
    mRing.allocate(size * static_cast<uint32>(mChannels));
    mRing.zero();
    mMask = size - 1;
}

void MovingAverageFilterAtomProcessor::activate() {
    // The first input frame is not known yet, so this only raises a flag and process() fills the
    // window.
    mPrefillPending = true;
}

engine::ProcessCallback MovingAverageFilterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&MovingAverageFilterAtomProcessor::process>(this);
}

void MovingAverageFilterAtomProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& input = *mInput.buffer();
    engine::AudioBuffer& output = *mOutput.buffer();
    const int32 frames = framesWithin(context.mFrames, output, {&input});
    if (input.channels() != mChannels) {
        output.clear();
        return;
    }
    float* ring = mRing.data();
    const auto channels = static_cast<uint32>(mChannels);
    // An empty block leaves the flag up, since there is no frame 0 to fill from. mWrite needs no
    // reset, because after the fill every slot holds the same frame.
    if (mPrefillPending && frames > 0) {
        // The window as if the first frame had always been there: its sum is N times that frame.
        for (uint32 i = 0; i <= mMask; ++i) {
            for (uint32 c = 0; c < channels; ++c) {
                ring[i * channels + c] = input.sample(0, static_cast<int32>(c));
            }
        }
        for (uint32 c = 0; c < channels; ++c) {
            // With N = 4 and a first frame of 0.5 the sum starts at 2; that frame then enters as
            // 0.5 - 0.5 = 0, and the output is 2 / 4 = 0.5.
            mRunningSum[c] = static_cast<float>(mLength) * input.sample(0, static_cast<int32>(c));
            mExactSum[c] = 0.0f;
        }
        mCount = 0;
        mPrefillPending = false;
    }
    output.setConstant(false);
    float* out = output.samples();
    for (int32 f = 0; f < frames; ++f) {
        // The unsigned subtraction may wrap, and the mask brings it back into the ring: with N =
        // 48, a ring of 64 and mWrite at 10, the leaving frame is in slot 26.
        const uint32 leaving = ((mWrite - static_cast<uint32>(mLength)) & mMask) * channels;
        for (uint32 c = 0; c < channels; ++c) {
            const float x = input.sample(f, static_cast<int32>(c));
            // The old sample must be read before the new one is stored: when N is itself a power
            // of two, both use the same slot.
            const float d = ring[leaving + c];
            ring[mWrite * channels + c] = x;
            mExactSum[c] += x;
            mRunningSum[c] += x - d;
            out[static_cast<uint32>(f) * channels + c] = mRunningSum[c] * mReciprocal;
        }
        mWrite = (mWrite + 1) & mMask;
        // After N frames mExactSum covers just the frames of the present window, so it can take
        // over as the running sum. It must restart together with mCount, or it would cover a
        // different number of frames than the window.
        if (++mCount == mLength) {
            for (uint32 c = 0; c < channels; ++c) {
                mRunningSum[c] = mExactSum[c];
                mExactSum[c] = 0.0f;
            }
            mCount = 0;
        }
    }
}

MovingMaximumFilterAtomProcessor::MovingMaximumFilterAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : MovingMaximumFilterAtomProcessor(record, lengthOf<MovingMaximumFilterAtom>(record)) {}

MovingMaximumFilterAtomProcessor::MovingMaximumFilterAtomProcessor(const engine::ProcessorConstructionRecord& record,
                                                                   int32 frames)
    : mInput(checkedChannels(record, "MovingMaximumFilterAtomProcessor")),
      mOutput(mInput.channels(), engine::runningInternalBlockSize() << record.mLayouts.mOversamplingShift),
      mChannels(mInput.channels()), mLength(std::max(frames, 1)) {
    const uint32 size = ringSize(mLength);
    mRing.allocate(size * static_cast<uint32>(mChannels));
    mRing.zero();
    mMask = size - 1;
}

engine::ProcessCallback MovingMaximumFilterAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&MovingMaximumFilterAtomProcessor::process>(this);
}

void MovingMaximumFilterAtomProcessor::process(engine::ProcessContext& context) {
    const engine::AudioBuffer& input = *mInput.buffer();
    engine::AudioBuffer& output = *mOutput.buffer();
    const int32 frames = framesWithin(context.mFrames, output, {&input});
    if (input.channels() != mChannels) {
        output.clear();
        return;
    }
    float* ring = mRing.data();
    const auto channels = static_cast<uint32>(mChannels);
    const auto n = static_cast<uint32>(mLength);
    // Follows mWrite as it advances: back = 0 is the frame just stored, back = n - 1 the oldest
    // one in the window.
    const auto at = [&](uint32 back, uint32 c) { return ring[((mWrite - back) & mMask) * channels + c]; };
    output.setConstant(false);
    float* out = output.samples();
    for (int32 f = 0; f < frames; ++f) {
        for (uint32 c = 0; c < channels; ++c) {
            const float x = input.sample(f, static_cast<int32>(c));
            ring[mWrite * channels + c] = x;
            float result = x;
            if (n < 8) {
                // A short window is scanned whole.
                for (uint32 k = 1; k < n; ++k) {
                    result = std::max(result, at(k, c));
                }
            } else {
                // The ring length is a multiple of 8 here, so the rebuild keeps its rhythm when
                // mWrite wraps to 0. With N = 32 a rebuild covers frames 0 to 23 back; seven
                // frames later mPartial reaches 30 back, still inside the window, so no expired
                // sample stays in it.
                if ((mWrite & 7u) != 0) {
                    mPartial[c] = std::max(mPartial[c], x);
                } else {
                    // The N - 8 most recent frames; the eight oldest are scanned below.
                    mPartial[c] = x;
                    for (uint32 k = 1; k + 8 < n; ++k) {
                        mPartial[c] = std::max(mPartial[c], at(k, c));
                    }
                }
                result = mPartial[c];
                // n is at least 8 here, so n - 8 cannot wrap below zero. With N = 32 this scans
                // frames 24 to 31 back, which a fresh partial maximum does not cover.
                for (uint32 k = n - 8; k < n; ++k) {
                    result = std::max(result, at(k, c));
                }
            }
            out[static_cast<uint32>(f) * channels + c] = result;
        }
        mWrite = (mWrite + 1) & mMask;
    }
}

} // namespace vnl::common_atoms
