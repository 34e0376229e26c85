/*
 * Turns the transport's grid ticks into audible clicks. The constructor renders three click
 * buffers; process then queues the block's ticks, starts each queued click when its frame comes,
 * and mixes the current one to all channels. Queue, current click and click position persist
 * between blocks, so a click may ring across a block boundary or wait for a later block. Queued
 * starts are relative to the current block and have to be shifted at its end.
 */
#include "engine/slave/model/transport/MetronomeProcessor.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessCallback.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

namespace {

/// A square wave starting with its negative half under a raised-cosine fade: sample k of L is
/// s * (1 + cos(pi k / L)) / 2 * 10^(level / 20). Sine and cosine advance by rotation in single precision.
MetronomeClick makeClick(double rate, double frequency, double levelDb) {
    MetronomeClick click;
    // In single precision, as the rate is kept: 44.1 kHz gives 256 samples, not 255.
    const auto length = static_cast<int64>(static_cast<float>(rate) * 0.0058049886f);
    click.mSamples.resize(static_cast<size_t>(std::max<int64>(length, 0)));
    const float amplitude = static_cast<float>(std::pow(10.0, levelDb / 20.0));
    const auto sineStep = static_cast<float>(2.0 * M_PI * frequency / rate);
    // A length of 0 would divide by zero here, hence the lower bound of 1.
    const auto fadeStep = static_cast<float>(M_PI / static_cast<double>(std::max<int64>(length, 1)));
    float sinValue = 0.0f, cosValue = 1.0f;       // the square wave's phase
    float fadeSin = 0.0f, fadeCos = 1.0f;         // the fade's phase
    const float sinStepSin = std::sin(sineStep), sinStepCos = std::cos(sineStep);
    const float fadeStepSin = std::sin(fadeStep), fadeStepCos = std::cos(fadeStep);
    for (int64 k = 0; k < length; ++k) {
        // The phase starts at 0, which counts as not negative, so the first sample is -1 * (1 + 1)
        // * 0.5 * amplitude, the full negative peak. At -20 dB that is -0.1.
        const float sign = sinValue < 0.0f ? 1.0f : -1.0f;
        click.mSamples[static_cast<size_t>(k)] = sign * (1.0f + fadeCos) * 0.5f * amplitude;
        // The new sine goes to a temporary because the cosine line below still needs the old one;
        // the fade's rotation does the same.
        const float s = sinValue * sinStepCos + cosValue * sinStepSin;
        cosValue = cosValue * sinStepCos - sinValue * sinStepSin;
        sinValue = s;
        const float fs = fadeSin * fadeStepCos + fadeCos * fadeStepSin;
        fadeCos = fadeCos * fadeStepCos - fadeSin * fadeStepSin;
        fadeSin = fs;
    }
    return click;
}

} // namespace

MetronomeProcessor::MetronomeProcessor(double sampleRate, int32 channels, int32 maxFrames)
    : mBarClick(makeClick(sampleRate, 1200.0, 0.0)), mBeatClick(makeClick(sampleRate, 600.0, 0.0)),
      mTickClick(makeClick(sampleRate, 600.0, -20.0)), mOutport(std::max(1, channels), std::max(1, maxFrames)) {}

MetronomeProcessor::~MetronomeProcessor() = default;

void MetronomeProcessor::setLevel(double level) noexcept {
    // Decibels to a linear factor: 0 gives 1, -20 gives 0.1.
    mGain = static_cast<float>(std::pow(10.0, level * 0.05));
}

void MetronomeProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0)
        return;
    switch (key) {
    case kEnabledKey:
        mEnabled = arguments->boolAt(0);
        break;
    case kLevelKey:
        setLevel(arguments->doubleAt(0));
        break;
    case kPlayTicksKey:
        mPlayTicks = arguments->boolAt(0);
        break;
    case kDelayKey:
        mDelay = arguments->intAt(0);
        break;
    default:
        break;
    }
}

engine::ProcessCallback MetronomeProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&MetronomeProcessor::process>(this);
}

const MetronomeClick& MetronomeProcessor::click(Kind kind) const noexcept {
    return kind == kBar ? mBarClick : kind == kBeat ? mBeatClick : mTickClick;
}

const float* MetronomeProcessor::samplesOf(int32 kind, int32& length) const noexcept {
    // The check is needed because click() returns the tick buffer for anything that is neither bar
    // nor beat, so kNone would otherwise sound as a tick.
    if (kind != kBar && kind != kBeat && kind != kTick) {
        length = 0;
        return nullptr;
    }
    const MetronomeClick& c = click(static_cast<Kind>(kind));
    length = static_cast<int32>(c.mSamples.size());
    return c.mSamples.data();
}

void MetronomeProcessor::process(engine::ProcessContext& context) noexcept {
    engine::AudioBuffer* out = mOutport.buffer();
    if (out == nullptr)
        return;
    const bool playing = mTransport != nullptr && mTransport->mPlaying;
    const bool preRoll = mPlayDuringPreRoll && mTransport != nullptr && mTransport->mRecordStartArmed;
    // Pre-roll only overrides the enabled setting; the transport still has to be playing. Past
    // this test mTransport is not null, as playing requires it.
    if (!playing || !(mEnabled || preRoll)) {
        out->clear();
        // Dropping waiting clicks and the one sounding keeps leftovers from being heard when
        // playback resumes.
        mQueueRead = mQueueWrite;
        mCurrentClick = kNone;
        return;
    }
    const int32 frames = std::clamp(context.mFrames, 0, out->maxFrames());
    const int32 channels = out->channels();
    out->setConstant(false);

    for (int32 k = 0; k < mTransport->mGridTickCount; ++k) {
        const GridTick& tick = mTransport->mGridTicks[k];
        int32 kind;
        if (tick.mTick != 0) {
            // Skipped ticks are never queued, so switching ticks on takes effect with the next
            // block's grid.
            if (!mPlayTicks)
                continue;
            kind = kTick;
        } else {
            kind = tick.mBeat == 0 ? kBar : kBeat;
        }
        // The frame offset (32.32 frames) rounded up to a whole frame, as 24.8.
        const auto frame = static_cast<int32>((tick.mFrameOffset + ((int64{1} << 32) - 1)) >> 32);
        // The accent scales the click: 0 gives gain 1, 1 gives 1.5.
        mQueue[mQueueWrite] = {frame * engine::kOneFrame, kind, tick.mAccent * 0.5f + 1.0f};
        // Equal read and write indices mean an empty ring, so at most kQueueSize - 1 = 2047 clicks
        // can wait at once.
        mQueueWrite = (mQueueWrite + 1) % kQueueSize;
    }

    float* samples = out->samples();
    for (int32 i = 0; i < frames; ++i) {
        // A positive mDelay makes queued clicks start later. At most one click is taken per frame,
        // and it replaces one that is still sounding.
        if (mQueueRead != mQueueWrite && mQueue[mQueueRead].mStart < (i - mDelay) * engine::kOneFrame) {
            const QueuedClick& next = mQueue[mQueueRead];
            mCurrentClick = next.mKind;
            mClickPosition = 0;
            // The level is taken when the click starts, so a level change is heard from the next
            // click on.
            mCurrentGain = next.mGain * mGain;
            mQueueRead = (mQueueRead + 1) % kQueueSize;
        }
        int32 length = 0;
        const float* click = samplesOf(mCurrentClick, length);
        float sample = 0.0f;
        if (click != nullptr && mClickPosition < length)
            sample = click[mClickPosition] * mCurrentGain;
        else
            mCurrentClick = kNone;
        ++mClickPosition;
        for (int32 c = 0; c < channels; ++c)
            samples[i * channels + c] = sample;
    }
    // Rebases waiting clicks to the next block. With 512 frames and a delay of 64, a click at
    // frame 500 is not yet due and is carried over as -12.
    for (int32 q = mQueueRead; q != mQueueWrite; q = (q + 1) % kQueueSize)
        mQueue[q].mStart -= frames * engine::kOneFrame;
}

} // namespace vnl::core
