#include "onset-marker/OnsetMarker.h"

#include "base/core/Log.h"
#include "base/core/OutputStream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

namespace onsetmarker {

namespace {

constexpr const char* kRaiseThresholdId = "RaiseThreshold";
constexpr const char* kNoiseFloorId = "NoiseFloor";

/// Band edges in Hz: low band below the first, high band above the last.
constexpr float kBandEdges[OnsetMarker::kBandCount - 1] = {200.0f, 800.0f, 2000.0f, 5000.0f};

constexpr float kDefaultRaiseThreshold = 12.0f;
constexpr float kDefaultNoiseFloorDb = -60.0f;
/// The strongest onset reported.
constexpr float kMaximumStrength = 2.0f;

/// Envelope coefficients: the slow one, and the fast one while rising or falling.
constexpr float kSlowRate = 0.002f;
constexpr float kFastAttackRate = 0.004f;
constexpr float kFastReleaseRate = 0.002f;

/// Steps the short mean is read late by.
constexpr int32 kShortMeanDelay = 100;
/// Longest walk back from the delayed short mean to the start of a rise, in steps.
constexpr int32 kMaximumWalkBack = 1000;
/// Least mean rise per step since the last minimum.
constexpr float kMinimumSlope = 0.0002f;
/// A short-mean value at most this far above the one before it counts as the foot of the rise.
constexpr float kFlatness = 0.0001f;
/// Frames between the detection step and the onset besides the walk back: the filter's lag and the smoothing.
constexpr int32 kOnsetLatencyFrames = 64;

/// 10^(dB / 20), in double precision.
float decibelsToLinear(float decibels) {
    return static_cast<float>(std::pow(10.0, static_cast<double>(decibels) * 0.05));
}

/// True for a rate that frame times can be taken at: a whole number of Hz of at least 1 that an int32 holds.
bool isUsableRate(float rate) noexcept {
    return rate >= 1.0f && rate < 2147483648.0f;
}

/// The duration of one sample at `rate` (one second for an unusable rate, which initialise refuses).
Vamp::RealTime oneSample(float rate) {
    const unsigned int whole = isUsableRate(rate) ? static_cast<unsigned int>(static_cast<int32>(rate)) : 1u;
    return Vamp::RealTime::frame2RealTime(1, whole);
}

/// The block's samples, or an empty span for no block.
std::span<const float> samplesOf(const engine::SampleData* block) noexcept {
    if (block == nullptr) {
        return {};
    }
    return {block->getChannel(0), static_cast<std::size_t>(block->getFrames())};
}

/// One envelope step: old × (1 − rate) + rate × level.
float follow(float envelope, float level, float rate) noexcept {
    return envelope * (1.0f - rate) + rate * level;
}

} // namespace

OnsetMarker::OnsetMarker(float inputSampleRate)
    : Vamp::Plugin(inputSampleRate), mLastOnsetTime(Vamp::RealTime::zeroTime - oneSample(inputSampleRate)),
      mSampleRate(inputSampleRate), mLongMean(200, 4096), mLongMean2(200, 4096), mShortMean(24, 4096),
      mShortMeanHistory(65536, kShortMeanDelay), mSmoothedHistory(65536, 16), mRaiseThreshold(kDefaultRaiseThreshold),
      mNoiseFloorDb(kDefaultNoiseFloorDb), mNoiseFloor(decibelsToLinear(kDefaultNoiseFloorDb)) {}

OnsetMarker::~OnsetMarker() = default;

std::string OnsetMarker::getIdentifier() const {
    return "OnsetMarker";
}

std::string OnsetMarker::getName() const {
    return "Onset Marker";
}

std::string OnsetMarker::getDescription() const {
    return "Detect transients";
}

std::string OnsetMarker::getMaker() const {
    return "Ostrel";
}

int OnsetMarker::getPluginVersion() const {
    return 2;
}

std::string OnsetMarker::getCopyright() const {
    return "Copyright Ostrel. All rights reserved.";
}

Vamp::Plugin::InputDomain OnsetMarker::getInputDomain() const {
    return TimeDomain;
}

std::size_t OnsetMarker::getPreferredBlockSize() const {
    return 65536;
}

std::size_t OnsetMarker::getPreferredStepSize() const {
    return 0;
}

std::size_t OnsetMarker::getMinChannelCount() const {
    return 1;
}

std::size_t OnsetMarker::getMaxChannelCount() const {
    return 1;
}

Vamp::Plugin::ParameterList OnsetMarker::getParameterDescriptors() const {
    ParameterList list;

    ParameterDescriptor threshold;
    threshold.identifier = kRaiseThresholdId;
    threshold.name = "Attack Threshold";
    // Moved in: g++ 12 at -O2 and above warns of an overlapping copy (-Wrestrict) in the assignment of a
    // one-character literal, which does not happen.
    threshold.unit = std::string("%");
    threshold.minValue = 0.0f;
    threshold.maxValue = 100.0f;
    threshold.defaultValue = kDefaultRaiseThreshold;
    threshold.isQuantized = false;
    list.push_back(threshold);

    ParameterDescriptor floor;
    floor.identifier = kNoiseFloorId;
    floor.name = "Noise Floor";
    floor.description = "Level in decibels required for an onset to be considered as detected.";
    floor.unit = "dB";
    floor.minValue = -100.0f;
    floor.maxValue = -20.0f;
    floor.defaultValue = kDefaultNoiseFloorDb;
    floor.isQuantized = false;
    list.push_back(floor);

    return list;
}

float OnsetMarker::getParameter(std::string identifier) const {
    if (identifier == kRaiseThresholdId) {
        return mRaiseThreshold;
    }
    if (identifier == kNoiseFloorId) {
        return mNoiseFloorDb;
    }
    return 0.0f;
}

void OnsetMarker::setParameter(std::string identifier, float value) {
    if (identifier == kRaiseThresholdId) {
        mRaiseThreshold = value;
    } else if (identifier == kNoiseFloorId) {
        mNoiseFloorDb = value;
        mNoiseFloor = decibelsToLinear(value);
    }
}

Vamp::Plugin::OutputList OnsetMarker::getOutputDescriptors() const {
    OutputDescriptor output;
    output.identifier = "transients";
    output.name = "Transients";
    output.description = "The locations of transients";
    output.hasFixedBinCount = true;
    output.binCount = 1;
    output.hasKnownExtents = false;
    output.minValue = 0.0f;
    output.maxValue = kMaximumStrength;
    output.isQuantized = false;
    output.sampleType = OutputDescriptor::VariableSampleRate;
    output.sampleRate = m_inputSampleRate;
    output.hasDuration = false;
    return {output};
}

void OnsetMarker::clearBlockState() noexcept {
    mRingPosition = 0;
    mBlockCount = 0;
    mFilterPast.fill(0.0f);
    mSlowEnvelope.fill(0.0f);
    mFastEnvelope.fill(0.0f);
    mMinimumValue = 0.0f;
    mStepsSinceMinimum = 0;
}

bool OnsetMarker::initialise(std::size_t channels, std::size_t stepSize, std::size_t blockSize) {
    clearBlockState();
    // Until this call succeeds, process() refuses to run on buffers of an earlier configuration.
    mWorkingLength = 0;
    if (channels != 1) {
        return false;
    }
    // Frame times are taken at whole-Hz rates, and the band design divides by the rate; an empty block or step
    // would leave nothing to analyse.
    if (!isUsableRate(mSampleRate) || stepSize == 0 || blockSize == 0 ||
        blockSize > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    try {
        for (BlockSlot& slot : mBlockRing) {
            slot.mBlock = new engine::SampleData(blockSize, 1);
            slot.mTime = Vamp::RealTime::zeroTime;
        }
        mBands = new engine::SampleData(blockSize, kBandCount);
        mFilter.configure(kBandCount, 0, kTapCount, engine::BandSplitFilter::kFftSize, kBandEdges, mSampleRate);
    } catch (const std::bad_alloc&) {
        // An exception must not cross the plug-in's C interface; the host sees a refused configuration.
        base::core::standardErrorStream().writeLine("ERROR: OnsetMarker::initialise: out of memory");
        return false;
    }
    mChannelCount = static_cast<int32>(channels);
    mBlockSize = static_cast<int32>(blockSize);
    mWorkingLength = std::min(stepSize, blockSize);
    return true;
}

void OnsetMarker::reset() {
    clearBlockState();
}

unsigned int OnsetMarker::wholeSampleRate() const noexcept {
    return static_cast<unsigned int>(static_cast<int32>(mSampleRate));
}

Vamp::Plugin::FeatureSet OnsetMarker::process(const float* const* inputBuffers, Vamp::RealTime timestamp) {
    if (mWorkingLength == 0) {
        base::core::standardErrorStream().writeLine(
            "ERROR: OnsetMarker::process: OnsetMarker has not been initialised");
        return {};
    }

    if (mBlockCount == 0) {
        // The envelopes restart from 0 while the smoothings keep their past, which makes a rise at the start of
        // every block sequence; its onset lies before the sequence, where nothing was heard.
        const Vamp::RealTime sequenceStart = timestamp - oneSample(mSampleRate);
        if (sequenceStart > mLastOnsetTime) {
            mLastOnsetTime = sequenceStart;
        }
    }

    BlockSlot& slot = mBlockRing[static_cast<std::size_t>(mRingPosition)];
    slot.mTime = timestamp;
    std::memcpy(slot.mBlock->getChannel(0), inputBuffers[0], static_cast<std::size_t>(mBlockSize) * sizeof(float));

    FeatureSet features;
    if (mBlockCount >= 1) {
        const BlockSlot& previous = mBlockRing[static_cast<std::size_t>(1 - mRingPosition)];
        features = computeDetectionFunction(previous.mTime, previous.mBlock.get(), slot.mBlock.get());
        advanceFilterPast(*previous.mBlock);
    }

    ++mBlockCount;
    mRingPosition = 1 - mRingPosition;
    return features;
}

Vamp::Plugin::FeatureSet OnsetMarker::getRemainingFeatures() {
    if (mWorkingLength == 0 || mBlockCount < 1) {
        return {};
    }
    const BlockSlot& last = mBlockRing[static_cast<std::size_t>(1 - mRingPosition)];
    return computeDetectionFunction(last.mTime, last.mBlock.get(), nullptr);
}

void OnsetMarker::advanceFilterPast(const engine::SampleData& block) noexcept {
    const float* samples = block.getChannel(0);
    const std::size_t past = mFilterPast.size();
    const std::size_t step = std::min(mWorkingLength, static_cast<std::size_t>(block.getFrames()));
    if (step >= past) {
        std::memcpy(mFilterPast.data(), samples + (step - past), past * sizeof(float));
    } else {
        std::memmove(mFilterPast.data(), mFilterPast.data() + step, (past - step) * sizeof(float));
        std::memcpy(mFilterPast.data() + (past - step), samples, step * sizeof(float));
    }
}

Vamp::Plugin::FeatureSet OnsetMarker::computeDetectionFunction(Vamp::RealTime blockTime,
                                                               const engine::SampleData* analysed,
                                                               const engine::SampleData* next) {
    FeatureSet features;
    if (analysed == nullptr) {
        return features;
    }

    // The high band feeds no envelope: it is not filtered at all.
    mFilter.processBlock(samplesOf(analysed), mBands->getChannelPointers(), mFilterPast, samplesOf(next),
                         kEnvelopeBands);

    const unsigned int rate = wholeSampleRate();
    const std::size_t analysedFrames = std::min(mWorkingLength, static_cast<std::size_t>(analysed->getFrames()));
    for (std::size_t offset = 0; offset < analysedFrames; offset += kStepFrames) {
        float product = 1.0f;
        for (int32 band = 0; band < kEnvelopeBands; ++band) {
            const auto b = static_cast<std::size_t>(band);
            const float level =
                std::max(mNoiseFloor, std::fabs(mBands->getChannel(static_cast<base::core::uint32>(band))[offset]));
            mSlowEnvelope[b] = follow(mSlowEnvelope[b], level, kSlowRate);
            const float fastRate = mFastEnvelope[b] < level ? kFastAttackRate : kFastReleaseRate;
            mFastEnvelope[b] = follow(mFastEnvelope[b], level, fastRate);
            product *= mFastEnvelope[b] / mSlowEnvelope[b];
        }
        const float value = std::log(product);
        const Vamp::RealTime time = blockTime + Vamp::RealTime::frame2RealTime(static_cast<long>(offset), rate);
        pickOnset(time, value, features);
    }
    return features;
}

void OnsetMarker::pickOnset(Vamp::RealTime time, float value, FeatureSet& features) {
    const float shortMean = mShortMean.push(value);
    const float delayedShortMean = mShortMeanHistory.push(shortMean);
    const float longMean = mLongMean2.push(mLongMean.push(value));

    const float last = mSmoothedHistory.written(1);
    const float beforeLast = mSmoothedHistory.written(2);
    mSmoothedHistory.push(longMean);

    // The turning points of the long smoothing. A flat stretch counts as the foot or top of the slope that leaves it:
    // exactly flat input (silence, a constant offset, anything below the noise floor) leaves the smoothing exactly
    // flat, and an attack after it must still find where its rise began.
    const bool peak = last > longMean && last >= beforeLast;
    const bool minimum = last < longMean && last <= beforeLast;
    if (minimum) {
        mMinimumValue = delayedShortMean;
        mStepsSinceMinimum = 1;
    } else if (mStepsSinceMinimum < INT32_MAX) {
        // Flat input for days must not overflow the count.
        ++mStepsSinceMinimum;
    }
    if (!peak) {
        return;
    }

    const float rise = delayedShortMean - mMinimumValue;
    if (!(rise > mRaiseThreshold * 0.01f && rise / static_cast<float>(mStepsSinceMinimum) > kMinimumSlope)) {
        return;
    }

    // Walk back from the delayed short mean to the foot of the rise: the first value at or below half the rise that
    // is not clearly above the value before it. The delayed mean is the value written kShortMeanDelay + 1 writes ago.
    const float half = delayedShortMean - rise * 0.5f;
    int32 steps = kMaximumWalkBack;
    for (int32 i = 1; i <= kMaximumWalkBack; ++i) {
        const float current = mShortMeanHistory.written(kShortMeanDelay + i);
        const float before = mShortMeanHistory.written(kShortMeanDelay + i + 1);
        if (current <= half && current - kFlatness <= before) {
            steps = i;
            break;
        }
    }

    const long framesBefore = static_cast<long>((kShortMeanDelay + steps) * kStepFrames + kOnsetLatencyFrames);
    const Vamp::RealTime onset = time - Vamp::RealTime::frame2RealTime(framesBefore, wholeSampleRate());
    if (!(onset > mLastOnsetTime)) {
        return;
    }

    Feature feature;
    feature.hasTimestamp = true;
    feature.timestamp = onset;
    feature.hasDuration = false;
    feature.values.push_back(std::min(rise, kMaximumStrength));
    features[0].push_back(feature);
    mLastOnsetTime = onset;
}

} // namespace onsetmarker
