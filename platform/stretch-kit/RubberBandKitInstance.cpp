#include "platform/stretch-kit/RubberBandKitInstance.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace stretchkit {

using RubberBand::RubberBandStretcher;

namespace {

/// Frames of the scratch buffers (one Rubber Band retrieve or one piece of the start pad).
constexpr int32 kScratchFrames = 4096;

} // namespace

int32 RubberBandKitInstance::optionsForMode(int32 mode) noexcept {
    // Always: real time, one thread, channels together; formants follow the formant call.
    const int32 common = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever |
                         RubberBandStretcher::OptionChannelsTogether;
    switch (mode) {
    case kStretchKitPro:
        return common | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionPitchHighQuality;
    case kStretchKitStandard:
        return common | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionWindowShort;
    case kStretchKitEco:
        return common | RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionPitchHighSpeed |
               RubberBandStretcher::OptionTransientsMixed;
    case kStretchKitSolo:
        return common | RubberBandStretcher::OptionEngineFaster | RubberBandStretcher::OptionTransientsSmooth |
               RubberBandStretcher::OptionPhaseIndependent | RubberBandStretcher::OptionPitchHighConsistency;
    default:
        return -1;
    }
}

RubberBandKitInstance::RubberBandKitInstance(int32 channels, int32 sampleRate, int32 mode)
    : mChannels(channels), mFifo(static_cast<size_t>(channels), std::vector<float>(kFifoCapacity)),
      mScratch(static_cast<size_t>(channels), std::vector<float>(kScratchFrames)) {
    mStretcher = new RubberBandStretcher(static_cast<size_t>(sampleRate), static_cast<size_t>(channels),
                                         optionsForMode(mode), 1.0, 1.0);
    mStretcher->setMaxProcessSize(kMaxInputFrames);
}

RubberBandKitInstance::~RubberBandKitInstance() { delete mStretcher; }

int32 RubberBandKitInstance::setUp(int32) {
    reset();
    return kStretchKitOk;
}

void RubberBandKitInstance::reset() {
    mStretcher->reset();
    mFifoFrames = 0;
    mFed = 0;
    mConsumedSource = 0.0;
    mPrimed = false;
    mDropFrames = 0;
}

void RubberBandKitInstance::feedStartPad() noexcept {
    // The start pad primes the analysis so that the first output belongs to the first input frame; the start delay
    // is the output that belongs to the pad and is dropped. Both depend on the ratios, so they wait for the first
    // query, after the ratios of the first chunk are set.
    int64 pad = static_cast<int64>(mStretcher->getPreferredStartPad());
    const float* inputs[48];
    for (int32 c = 0; c < mChannels; ++c) {
        std::fill(mScratch[static_cast<size_t>(c)].begin(), mScratch[static_cast<size_t>(c)].end(), 0.0f);
        inputs[c] = mScratch[static_cast<size_t>(c)].data();
    }
    while (pad > 0) {
        const int64 piece = std::min<int64>(pad, kScratchFrames);
        mStretcher->process(inputs, static_cast<size_t>(piece), false);
        pad -= piece;
    }
    mDropFrames = static_cast<int64>(mStretcher->getStartDelay());
}

void RubberBandKitInstance::setSetting(int32) {
    // Rubber Band has no counterpart of the application's quality setting.
}

int32 RubberBandKitInstance::setStretchAndPitch(float stretch, float* pitch, int32) {
    mStretch = std::isfinite(stretch) && stretch > 0.0f ? stretch : kMaxTimeRatio;
    mLargeStretch = false;
    applyTimeRatio();
    if (pitch != nullptr) {
        const float scale = std::isfinite(*pitch) ? std::clamp(*pitch, 0.125f, 8.0f) : 1.0f;
        *pitch = scale;
        if (mStretcher->getPitchScale() != scale) {
            mStretcher->setPitchScale(scale);
        }
    }
    return kStretchKitOk;
}

int32 RubberBandKitInstance::setLargeStretch(bool on, int32) {
    mLargeStretch = on;
    applyTimeRatio();
    return kStretchKitOk;
}

int32 RubberBandKitInstance::setFormant(float factor) {
    const double scale = std::isfinite(factor) && factor > 0.0f ? factor : 1.0;
    if (mStretcher->getFormantScale() != scale) {
        mStretcher->setFormantScale(scale);
    }
    return kStretchKitOk;
}

int64 RubberBandKitInstance::consumedFrames() const { return static_cast<int64>(mConsumedSource); }

double RubberBandKitInstance::timeRatio() const noexcept { return mStretcher->getTimeRatio(); }

void RubberBandKitInstance::applyTimeRatio() noexcept {
    const double ratio = mLargeStretch ? kMaxTimeRatio : std::clamp(mStretch, 1.0 / kMaxTimeRatio, kMaxTimeRatio);
    if (mStretcher->getTimeRatio() != ratio) {
        mStretcher->setTimeRatio(ratio);
    }
}

int32 RubberBandKitInstance::inputFramesNeeded(int32 outputFrames) {
    if (outputFrames <= 0) {
        return 0;
    }
    // The FIFO is kept kOutputLead frames ahead of what is asked for: Rubber Band delivers its output in hops and
    // rounds its hop sizes, so feeding exactly the ratio would leave gaps; a FIFO that falls behind the lead asks
    // for more input and so corrects itself.
    const double ratio = mStretcher->getTimeRatio();
    const double wanted = static_cast<double>(outputFrames) + kOutputLead - static_cast<double>(mFifoFrames);
    double frames = wanted > 0.0 ? std::ceil(wanted / ratio) : 0.0;
    if (!mPrimed) {
        // The first input after a reset also fills Rubber Band's analysis window and covers the start delay (the
        // output that belongs to the start pad, dropped).
        mPrimed = true;
        feedStartPad();
        const double priming = static_cast<double>(mStretcher->getSamplesRequired()) +
                               std::ceil(static_cast<double>(mDropFrames) / ratio);
        frames += priming;
    }
    return static_cast<int32>(std::clamp(frames, 0.0, static_cast<double>(kMaxInputFrames)));
}

int32 RubberBandKitInstance::process(const float* const* inputs, int32 inputFrames, float* const* outputs,
                                     int32 outputFrames) {
    if (inputFrames < 0 || inputFrames > kMaxInputFrames || outputFrames < 0 || outputFrames > kMaxChunkFrames) {
        return kStretchKitBadArgument;
    }
    if (inputFrames > 0) {
        mStretcher->process(inputs, static_cast<size_t>(inputFrames), false);
        mFed += inputFrames;
    }
    drainStretcher();
    // The R2 engine processes a bounded number of hops per call; calls without input let it go on with the input it
    // holds. They stop when the FIFO has its lead or a call brings nothing.
    for (int32 pass = 0; pass < kMaxPumpPasses && mFifoFrames < outputFrames + kOutputLead; ++pass) {
        const int64 before = mRetrieved;
        mStretcher->process(inputs, 0, false);
        drainStretcher();
        if (mRetrieved == before) {
            break;
        }
    }
    const int32 ready = std::min(outputFrames, mFifoFrames);
    for (int32 c = 0; c < std::min(mChannels, 2); ++c) {
        float* fifo = mFifo[static_cast<size_t>(c)].data();
        std::memcpy(outputs[c], fifo, sizeof(float) * static_cast<size_t>(ready));
        std::fill(outputs[c] + ready, outputs[c] + outputFrames, 0.0f);
        std::memmove(fifo, fifo + ready, sizeof(float) * static_cast<size_t>(mFifoFrames - ready));
    }
    for (int32 c = 2; c < mChannels; ++c) {
        float* fifo = mFifo[static_cast<size_t>(c)].data();
        std::memmove(fifo, fifo + ready, sizeof(float) * static_cast<size_t>(mFifoFrames - ready));
    }
    mFifoFrames -= ready;
    // The source position of the output delivered: Rubber Band's own input buffering and the FIFO's fill would
    // make a count of the frames fed jitter by a hop.
    mConsumedSource += static_cast<double>(outputFrames) / mStretcher->getTimeRatio();
    return kStretchKitOk;
}

void RubberBandKitInstance::drainStretcher() noexcept {
    float* targets[48];
    for (;;) {
        const int available = mStretcher->available();
        if (available <= 0) {
            return;
        }
        const int32 room = kFifoCapacity - mFifoFrames;
        const bool dropping = mDropFrames > 0;
        int32 frames = std::min<int32>(available, kScratchFrames);
        if (dropping) {
            frames = static_cast<int32>(std::min<int64>(frames, mDropFrames));
        } else if (room <= 0) {
            return; // Nobody reads the FIFO fast enough; Rubber Band keeps the rest.
        } else {
            frames = std::min(frames, room);
        }
        for (int32 c = 0; c < mChannels; ++c) {
            targets[c] = dropping ? mScratch[static_cast<size_t>(c)].data()
                                  : mFifo[static_cast<size_t>(c)].data() + mFifoFrames;
        }
        const int32 got = static_cast<int32>(mStretcher->retrieve(targets, static_cast<size_t>(frames)));
        if (got <= 0) {
            return;
        }
        mRetrieved += got;
        if (dropping) {
            mDropFrames -= got;
        } else {
            mFifoFrames += got;
        }
    }
}

} // namespace stretchkit
