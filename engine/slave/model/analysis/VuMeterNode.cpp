/*
 * Measures peak, RMS and clipping of an audio input and publishes them to the shared record.
 * process reduces a block to squares and peaks per channel, smooths them against the previous
 * levels and hands the result to publishLevels on ticks. Once the published levels are all at or
 * below the floor the meter is idle, and getProcessCallback drops the callback unless activity is
 * reported through setActivity. clearLevels empties the running levels, so the next block starts
 * without smoothing.
 */
#include "engine/slave/model/analysis/VuMeterNode.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/analysis/VuMeterAtom.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

constexpr base::core::uint32 kPeakLeft = 0;
constexpr base::core::uint32 kPeakRight = 4;
constexpr base::core::uint32 kRmsLeft = 8;
constexpr base::core::uint32 kRmsRight = 12;
constexpr base::core::uint32 kClip = 16;
constexpr base::core::uint32 kMaxPeak = 20;

float floored(float level) noexcept {
    // A NaN level fails the comparison and is written as 0 too.
    return level > kLevelFloor ? level : 0.0f;
}

} // namespace

VuMeterNode::VuMeterNode(VuMeterAtom* atom) : SharedMemoryAnalysisAtomNode(atom), mChannelCount(atom->channelCount()) {}

bool VuMeterNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    mInput = dynamic_cast<engine::AudioOutport*>(source);
    refresh();
    return true;
}

void VuMeterNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kResetPeakKey) {
        // Both copies have to go: publishLevels writes the larger of the record's value and
        // mMaxPeak, so either one left over would bring the old peak back.
        mMaxPeak = 0.0f;
        if (base::core::uint8* record = this->record(kRecordBytes)) {
            storeField(record, kMaxPeak, 0.0f);
        }
        return;
    }
    if (key == kChannelCountKey) {
        if (arguments != nullptr && arguments->count() > 0) {
            // Affects the input layout and the silence checks; process meters by the channel count
            // of the buffer it gets.
            mChannelCount = arguments->intAt(0);
        }
        return;
    }
    SharedMemoryAnalysisAtomNode::setArguments(key, arguments);
}

engine::ProcessCallback VuMeterNode::getProcessCallback() {
    if (isEnabled() && mInput != nullptr && (mActivity || !mIdle)) {
        return engine::ProcessCallback::bind<&VuMeterNode::process>(this);
    }
    // Without process the last levels would stay in the record, so they are cleared here.
    clearLevels();
    return {};
}

void VuMeterNode::deactivate() {
    SharedMemoryAnalysisAtomNode::deactivate();
    clearLevels();
}

int32 VuMeterNode::inportLayoutCode(int32) {
    return mChannelCount == 2 ? 1 : 0;
}

void VuMeterNode::setActivity(int32 index, bool value) {
    if (index != 0) {
        return;
    }
    mActivity = value;
    refresh();
}

bool VuMeterNode::restsOnSilence() const noexcept {
    const engine::AudioBuffer* buffer = mInput != nullptr ? mInput->chainEndAudioBuffer() : nullptr;
    // process returns early in these cases too, so nothing would change.
    if (buffer == nullptr || buffer->bytesPerSample() != 4)
        return true;
    if (buffer->channels() >= 1 && buffer->isConstantZero()) {
        // The block returns at once unless levels are left (as process counts them).
        for (int32 c = 0; c < std::clamp(mChannelCount, 0, 8); ++c) {
            if (mMeanSquares[c] != 0.0f && mPeaks[c] != 0.0f)
                return false;
        }
        return true;
    }
    // Zeros that are not a constant go through the block, which publishes on ticks: nothing may be left to move.
    for (int32 c = 0; c < 8; ++c) {
        if (mMeanSquares[c] != 0.0f || mPeaks[c] != 0.0f)
            return false;
    }
    // Without a previous block process would publish at once, and a running clip countdown or an
    // unpublished peak could still change the record.
    return mHasPrevious && mClipHold == 0 && mMaxPeak == 0.0f;
}

void VuMeterNode::resetMeter() {
    clearLevels();
    refresh();
}

void VuMeterNode::clearLevels() {
    mMeanSquares[0] = mMeanSquares[1] = 0.0f;
    mPeaks[0] = mPeaks[1] = 0.0f;
    // The next metered block then sets the levels directly and publishes without waiting for a
    // tick.
    mHasPrevious = false;
    if (base::core::uint8* record = this->record(kRecordBytes)) {
        storeField(record, kPeakLeft, 0.0f);
        storeField(record, kPeakRight, 0.0f);
        storeField(record, kRmsLeft, 0.0f);
        storeField(record, kRmsRight, 0.0f);
        storeField<int32>(record, kClip, 0);
        const float held = loadField<float>(record, kMaxPeak);
        // The held maximum survives a clear; a negative or NaN value in the record becomes 0.
        storeField(record, kMaxPeak, held >= 0.0f ? held : 0.0f);
        mIdle = true;
    }
}

void VuMeterNode::publishLevels(float peakLeft, float peakRight, float rmsLeft, float rmsRight, bool clip) {
    base::core::uint8* record = this->record(kRecordBytes);
    if (record == nullptr) {
        return;
    }
    storeField(record, kPeakLeft, floored(peakLeft));
    storeField(record, kPeakRight, floored(peakRight));
    storeField(record, kRmsLeft, floored(rmsLeft));
    storeField<int32>(record, kClip, clip ? 1 : 0);
    storeField(record, kRmsRight, floored(rmsRight));
    // mMaxPeak covers the time since the last publication, while the record holds the long-term
    // maximum: 0.8 stored and 0.5 new stays 0.8.
    storeField(record, kMaxPeak, std::max(loadField<float>(record, kMaxPeak), mMaxPeak));
    mIdle = !(peakLeft > kLevelFloor || peakRight > kLevelFloor || rmsLeft > kLevelFloor || rmsRight > kLevelFloor);
    if (mIdle) {
        refresh();
    }
}

void VuMeterNode::process(engine::ProcessContext& context) {
    const engine::AudioBuffer* buffer = mInput->chainEndAudioBuffer();
    if (buffer == nullptr || buffer->bytesPerSample() != 4) {
        return;
    }
    if (context.mFrames != mCachedFrames) {
        mCachedFrames = context.mFrames;
        // At 480 frames and 48 kHz the exponent is 0.025, so peaks keep a factor of about 0.944
        // per block and mean squares about 0.891.
        mDecay = std::pow(0.1f, 2.5f * static_cast<float>(context.mFrames) *
                                    static_cast<float>(context.mInverseSampleRate));
        mDecaySquared = mDecay * mDecay;
    }
    const int32 channels = std::clamp(buffer->channels(), 1, 8);
    const float* samples = buffer->samples();
    float blockSquares[8] = {};
    float blockPeaks[8] = {};
    if (buffer->isConstant()) {
        bool silent = true;
        for (int32 c = 0; c < channels; ++c) {
            silent = silent && samples[c] == 0.0f;
        }
        if (silent) {
            bool levelsLeft = false;
            for (int32 c = 0; c < std::clamp(mChannelCount, 0, 8); ++c) {
                levelsLeft = levelsLeft || (mMeanSquares[c] != 0.0f && mPeaks[c] != 0.0f);
            }
            if (!levelsLeft) {
                return;
            }
        }
        for (int32 c = 0; c < channels; ++c) {
            blockSquares[c] = samples[c] * samples[c];
            blockPeaks[c] = std::fabs(samples[c]);
        }
    } else {
        // Four lanes, eight samples at a time: lane k takes the samples whose index is k modulo 4.
        const int32 count = context.mFrames * channels;
        float lanes[4] = {};
        float lanePeaks[4] = {};
        int32 i = 0;
        for (; i + 8 <= count; i += 8) {
            for (int32 k = 0; k < 4; ++k) {
                const float a = samples[i + k];
                const float b = samples[i + 4 + k];
                lanes[k] += a * a + b * b;
                lanePeaks[k] = std::max(lanePeaks[k], std::max(std::fabs(a), std::fabs(b)));
            }
        }
        // With two channels, lanes 0 and 2 are left, 1 and 3 right. With three channels, or more
        // than four, a lane mixes channels, which does not matter because they are all folded into
        // channel 0 below.
        for (int32 k = 0; k < 4; ++k) {
            const int32 channel = channels == 1 ? 0 : k % channels;
            blockSquares[channel] += lanes[k];
            blockPeaks[channel] = std::max(blockPeaks[channel], lanePeaks[k]);
        }
        for (; i < count; ++i) {
            const int32 channel = i % channels;
            blockSquares[channel] += samples[i] * samples[i];
            blockPeaks[channel] = std::max(blockPeaks[channel], std::fabs(samples[i]));
        }
        for (int32 c = 0; c < channels; ++c) {
            blockSquares[c] *= context.mInverseFrames;
        }
    }
    // Squares add up while peaks take the maximum: four channels at a constant 0.5 give a mean
    // square of 1.0, so an RMS of 1.0, but a peak of 0.5.
    if (channels != 2) {
        for (int32 c = 1; c < channels; ++c) {
            blockSquares[0] += blockSquares[c];
            blockPeaks[0] = std::max(blockPeaks[0], blockPeaks[c]);
        }
    }
    const int32 metered = channels == 2 ? 2 : 1;
    for (int32 c = 0; c < metered; ++c) {
        mMaxPeak = std::max(mMaxPeak, blockPeaks[c]);
        if (mHasPrevious) {
            mPeaks[c] = std::max(blockPeaks[c], mPeaks[c] * mDecay);
            // The squared decay makes the RMS, the square root of this value, fall at the same
            // rate as the peak.
            mMeanSquares[c] = mDecaySquared * mMeanSquares[c] + (1.0f - mDecaySquared) * blockSquares[c];
        } else {
            mPeaks[c] = blockPeaks[c];
            mMeanSquares[c] = blockSquares[c];
        }
    }
    // Armed again on each block while the decaying peak is above 1.0; exactly 1.0 does not count.
    // The countdown below runs before publishing, so after the last arming four publications show
    // the clip and the fifth does not.
    if (mPeaks[0] > 1.0f || (metered == 2 && mPeaks[1] > 1.0f)) {
        mClipHold = 5;
    }
    if (context.mTick || !mHasPrevious) {
        if (mClipHold > 0) {
            --mClipHold;
        }
        publishLevels(mPeaks[0], mPeaks[1], std::sqrt(mMeanSquares[0]), std::sqrt(mMeanSquares[1]), mClipHold > 0);
        mMaxPeak = 0.0f;
    }
    mHasPrevious = true;
}

} // namespace vnl::core
