/*
 * Alternates two grain players over a source so that duration and pitch can change separately.
 * stretch() schedules the next splice, moves it when a transient is near, and cuts the block into
 * chunks that stop at the splice. startGrain() sets up the idle voice there and finds its lags
 * with decimate() and bestLag(), while the old voice fades out. renderChunk() mixes the active
 * voices into shared scratch channels, writes them, counts down to the splice and advances the
 * source position. Source and voice positions are 32.32 fixed point, but lags and end positions
 * are whole source frames.
 */
#include "engine/slave/stretch/KESOLA.h"

#include "engine/core/dsp/SharedConstants.h"
#include "engine/core/dsp/SincInterpolator.h"
#include "engine/slave/EngineSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

constexpr float kHalfbandA[3] = {0.060297392f, 0.41259071f, 0.77271563f};
constexpr float kHalfbandB[3] = {0.21597144f, 0.60435861f, 0.92388612f};
/// Search limits per band in milliseconds of the file rate.
constexpr double kMaxLagMs[4] = {30.0, 30.0, 10.0, 5.0};
constexpr double kMaxLagFullBandMs = 30.0;

} // namespace

// Both voices get the same coefficients, so filter state copied from one to the other in
// startGrain() keeps its meaning.
KESOLA::KesolaVoice::KesolaVoice() noexcept : mHalfband(kHalfbandA, kHalfbandB, 3) {}

KESOLA::KESOLA(int32 channels, int32 fileRate, int32 engineRate, bool subbandMode, int32 preserveTransients,
               bool transientGrainsOnly, int32 grainSize)
    : TimeStretchWorker(channels, fileRate, engineRate), mEngineRateD(engineRate), mFileRateD(fileRate),
      mSubbandMode(subbandMode), mPreserveTransients(preserveTransients), mTransientGrainsOnly(transientGrainsOnly),
      mGrainSize(grainSize), mAnalysisA(std::make_unique<float[]>(kAnalysisCapacity)),
      mAnalysisB(std::make_unique<float[]>(kAnalysisCapacity)), mReadLeft(std::make_unique<float[]>(kReadFrames)),
      mReadRight(std::make_unique<float[]>(kReadFrames)),
      mBandReader(std::make_unique<SubbandTimeStretchReader>(static_cast<float>(fileRate))) {
    SharedConstants::initialize();
    computeLagLimits();
    mFadeCurve = SharedConstants::fadeRow(mFadeLength);
}

void KESOLA::computeLagLimits() noexcept {
    for (int32 b = 0; b < 4; ++b) {
        mMaxLag[b] = static_cast<int32>(mFileRateD * kMaxLagMs[b] * 0.001);
    }
    mMaxLagFullBand = static_cast<int32>(mFileRateD * kMaxLagFullBandMs * 0.001);
    // Higher file rates are averaged over more frames to keep the search small: 44100 gives shift
    // 2 (4 frames), 96000 gives 3 (8 frames) and 192000 gives 4 (16 frames).
    mAnalysisShift = mFileRateD > 160000.0 ? 4 : (mFileRateD > 80000.0 ? 3 : 2);
}

// Size 0 gives 20 ms, 2 gives 45 ms and other values 30 ms, which is 1440 output frames at 48000.
// The minimum of one fade plus 8 frames lets the previous voice finish its fade-out before the
// next regular splice reuses it.
int32 KESOLA::grainLength(bool transient) const noexcept {
    const double window = mGrainSize == 0 ? 20.0 : (mGrainSize == 2 ? 45.0 : 30.0);
    const double extend = transient ? gKesolaParameters.onsetExtendMs.load(std::memory_order_relaxed) : 0.0;
    const double frames = std::floor((window + extend) * mEngineRateD * 0.001);
    return std::max(mFadeLength + 8, static_cast<int32>(std::clamp(frames, 0.0, 1e8)));
}

void KESOLA::reset() {
    mFirstGrain = true;
    mBandReader->restart();
    // Position zero also makes the next stretch() ask the reader for a boundary again, so
    // mNextBoundary needs no clearing here.
    mSourcePosition = 0;
    for (KesolaVoice& voice : mVoices) {
        voice.mActive = false;
        voice.mCountdown = 0;
        voice.mHalfband.clear();
    }
    mForcedSplice = 0;
    mFramesUntilSplice = 0;
    mTransientPending = false;
    mTransientLead = 0;
    mLastTransientPosition = 0;
    mPassedBoundary = 0;
    computeLagLimits();
    const double fadeMs = gKesolaParameters.fadeMs.load(std::memory_order_relaxed);
    // The floored value, 240 for 5 ms at 48000, is only a request: fadeLengthFor() decides the
    // length used, and the curve must be fetched again to go with it.
    const double f = std::floor(fadeMs * 0.001 * mEngineRateD);
    mFadeLength = SharedConstants::fadeLengthFor(static_cast<int32>(std::clamp(f, 0.0, 1e6)));
    mFadeCurve = SharedConstants::fadeRow(mFadeLength);
}

void KESOLA::stretch(TimeStretchReader& reader, StretchOutput& output, uint32 frames, int64 ratio, float pitch, float,
                     int64) {
    // The scratch channels hold kMaxStretchFrames, so a larger request is cut and yields fewer
    // output frames.
    frames = std::min(frames, kMaxStretchFrames);
    const int32 fade = mFadeLength;
    if (mSourcePosition == 0) {
        mNextBoundary = reader.nextSliceBoundary(0, static_cast<int64>(3 * fade) * kFixedOne, 0);
    }
    // The first grain after a reset is forced; a transient in this first look-ahead is scheduled from the next
    // call on, so the forced splice cannot swallow it.
    if (mForcedSplice < 0 && mNextBoundary != kNoBoundary &&
        mSourcePosition + ratio * static_cast<int64>(4 * fade + static_cast<int32>(frames)) >= mNextBoundary) {
        // Dividing by ratio turns source distance into output frames, hence the test for a
        // positive ratio. One fade is taken off to leave room for the fade-in: 1000 source frames
        // ahead at ratio 0.5 with a fade of 100 gives k = 1900.
        if (mPreserveTransients != 0 && !mTransientPending && ratio > 0) {
            const double ahead = static_cast<double>(mNextBoundary - mSourcePosition) / static_cast<double>(ratio) -
                                 static_cast<double>(fade);
            if (ahead >= 0.0 && ahead < 1e9) {
                const int32 k = static_cast<int32>(ahead);
                KesolaVoice& current = mVoices[mCurrentVoice];
                if (mFramesUntilSplice > 0) {
                    // A splice before the current grain has faded in would reuse the other voice
                    // during its fade-out, so such a transient is passed over and the regular
                    // schedule stays.
                    const bool fadingIn = current.mCountdown > 0 && current.mFadePosition + k < fade;
                    if (!fadingIn) {
                        if (current.mCountdown > 0) {
                            current.mCountdown = k;
                        }
                        mFramesUntilSplice = k;
                        mTransientPending = true;
                    }
                } else if (mFramesUntilSplice == 0) {
                    // The splice is due now but a transient is close, so the playing grain is held
                    // for k more frames. Voices with a negative countdown are already fading out
                    // and are left to finish.
                    for (KesolaVoice& voice : mVoices) {
                        if (voice.mActive && voice.mCountdown >= 0) {
                            voice.mCountdown = k;
                        }
                    }
                    mFramesUntilSplice = k;
                    mTransientPending = true;
                } else {
                    mTransientPending = true;
                }
                // At the splice the source position is fade * ratio frames before the transient;
                // this offset makes that fade frames. With ratio 0.5 and a fade of 100 it is -50,
                // so the grain starts 100 frames ahead instead of 50.
                mTransientLead = static_cast<int32>(fade * (static_cast<double>(ratio) * 0x1p-32) - fade);
                if (mPreserveTransients == 2) {
                    current.mEndPosition = (mNextBoundary >> 32) - fade;
                }
            }
        }
        // The search moves on even when no splice was scheduled, and at most one boundary is taken
        // per call.
        mPassedBoundary = mNextBoundary;
        mNextBoundary = reader.nextSliceBoundary(mSourcePosition, mPassedBoundary, 0);
    }
    // Marking the forced grain as a transient one makes it audible even when only transient grains
    // may sound, and gives it the extended length.
    if (mForcedSplice >= 0) {
        mFramesUntilSplice = mForcedSplice;
        mTransientPending = true;
        mForcedSplice = -1;
    }

    uint32 done = 0;
    while (done < frames) {
        if (mFramesUntilSplice == 0) {
            startGrain(reader, pitch);
        }
        const uint32 remaining = frames - done;
        // Chunks stop at the splice so that no grain has to start in the middle of one. The sign
        // is tested first because the cast would turn a negative count into a huge one.
        const uint32 chunk = mFramesUntilSplice > 0 && static_cast<uint32>(mFramesUntilSplice) < remaining
                                 ? static_cast<uint32>(mFramesUntilSplice)
                                 : remaining;
        renderChunk(reader, output, chunk, ratio);
        done += chunk;
    }
}

void KESOLA::startGrain(TimeStretchReader& reader, float speed) {
    const int32 n = 1 - mCurrentVoice;
    const KesolaVoice& old = mVoices[mCurrentVoice];
    KesolaVoice& voice = mVoices[n];
    const bool transient = mTransientPending;
    const int32 fade = mFadeLength;
    const int32 grain = grainLength(transient);
    const int64 p = (mSourcePosition >> 32) + mTransientLead;
    mTransientLead = 0;

    voice.mCountdown = grain;
    voice.mPosition = p * kFixedOne;
    // In "hard" mode no grain plays into a transient that is not its own: it ends F frames before the next one.
    voice.mEndPosition =
        mPreserveTransients == 2 && mNextBoundary != kNoBoundary ? (mNextBoundary >> 32) - fade : kNoEnd;
    voice.mStep = static_cast<int64>(static_cast<double>(speed) * 0x1p32);
    // The first grain has nothing to fade against, so it starts at full gain.
    voice.mFadePosition = mFirstGrain ? fade : 0;
    mFirstGrain = false;
    // A silent grain still takes its full turn, which keeps the splice timing unchanged.
    voice.mAudible = transient || !mTransientGrainsOnly;
    voice.mActive = true;
    voice.mHighRatio = speed > 1.2f;
    voice.mHalfband.copyStateFrom(old.mHalfband);
    voice.mBandCount = mSubbandMode ? 4 : 1;
    voice.mChannels = mChannels;
    if (transient) {
        mLastTransientPosition = p;
    }

    const int32 q = mAnalysisShift;
    for (int32 b = 0; b < voice.mBandCount; ++b) {
        voice.mLags[b] = 0;
        // A transient grain has to keep its exact position, so it is searched only in band 0 of
        // subband mode, and not even there in mode 2. Without an active old voice there is nothing
        // to match.
        const bool search = old.mActive &&
                            (!transient || (b == 0 && voice.mBandCount == 4 && mPreserveTransients != 2));
        if (!search) {
            continue;
        }
        const int64 d = (old.mPosition >> 32) + old.mLags[old.mBandCount == 1 ? 0 : b];
        const int32 limit = mSubbandMode ? mMaxLag[b] : mMaxLagFullBand;
        // The window and the range must fit the read buffers and the analysis arrays.
        const int64 fits = std::min<int64>(kReadFrames, static_cast<int64>(kAnalysisCapacity) << q) - kWindowFrames;
        // The grain may reach back neither past the last transient, which would then sound again,
        // nor before source frame zero in either window, nor beyond what the buffers hold: at
        // shift 2 that is 1024 * 4 - 512 = 3584 frames.
        const int64 range = std::max<int64>(0, std::min({p - mLastTransientPosition, d, p, int64{limit}, fits}));
        // The two grains are less than one averaged group apart, so lag 0 already continues the
        // old one.
        if (((p > d ? p - d : d - p) >> q) == 0) {
            continue;
        }
        const int32 frames = static_cast<int32>(range) + kWindowFrames;
        std::fill(mAnalysisA.get(), mAnalysisA.get() + kAnalysisCapacity, 0.0f);
        std::fill(mAnalysisB.get(), mAnalysisB.get() + kAnalysisCapacity, 0.0f);
        decimate(reader, mAnalysisA.get(), b, p - range, frames);
        decimate(reader, mAnalysisB.get(), b, d - range, frames);
        // A's window at p - range resembles B at d - range + best, so p - best lines up with d,
        // the frame the old grain has reached. At shift 2 a best of 25 gives a lag of -100 source
        // frames.
        const int32 best = bestLag(kWindowFrames >> q, static_cast<int32>(range) >> q);
        // The lower bound keeps the start at source frame zero or later; a negative p has range 0
        // and best 0 and is lifted to zero here.
        voice.mLags[b] = static_cast<int32>(std::max<int64>(-p, -(static_cast<int64>(best) << q)));
    }
    mCurrentVoice = n;
    mFramesUntilSplice = grain;
    mForcedSplice = -1;
    mTransientPending = false;
}

void KESOLA::decimate(TimeStretchReader& reader, float* target, int32 band, int64 start, int32 frames) noexcept {
    const bool useBands = mSubbandMode;
    mBandReader->readBand(reader, useBands, band, start, frames, 0, mReadLeft.get());
    const bool stereo = mChannels == 2;
    if (stereo) {
        mBandReader->readBand(reader, useBands, band, start, frames, 1, mReadRight.get());
    }
    const int32 group = 1 << mAnalysisShift;
    // Frames after the last full group are dropped. The scale averages over the group and the
    // channels at once, 0.5 / 4 = 0.125 for stereo at shift 2.
    const int32 values = frames >> mAnalysisShift;
    const float scale = (stereo ? 0.5f : 1.0f) / static_cast<float>(group);
    for (int32 v = 0; v < values; ++v) {
        float sum = 0.0f;
        for (int32 k = 0; k < group; ++k) {
            const int32 i = v * group + k;
            sum += stereo ? mReadLeft[i] + mReadRight[i] : mReadLeft[i];
        }
        target[v] = sum * scale;
    }
}

int32 KESOLA::bestLag(int32 window, int32 count) const noexcept {
    if (count <= 0) {
        return 0;
    }
    const float* a = mAnalysisA.get();
    const float* b = mAnalysisB.get();
    float energy = 0.0f;
    for (int32 k = 0; k < window; ++k) {
        energy += a[k] * a[k];
    }
    // An energy of 50 gives a threshold of 0.005; the lower bound lets a silent window stop early
    // too.
    const float threshold = std::max(energy * 0.0001f, 0.000001f);
    int32 best = 0;
    float lowest = 0.0f;
    for (int32 i = 0; i < count; ++i) {
        float distance = 0.0f;
        for (int32 k = 0; k < window; ++k) {
            const float e = a[k] - b[k + i];
            distance += e * e;
        }
        // The strict comparison keeps the smallest shift among equals. The early stop comes after
        // it, so the candidate that was good enough is the one returned.
        if (i == 0 || distance < lowest) {
            best = i;
            lowest = distance;
        }
        if (distance < threshold) {
            break;
        }
    }
    return best;
}

void KESOLA::renderChunk(TimeStretchReader& reader, StretchOutput& output, uint32 count, int64 ratio) {
    bool first = true;
    // The first active voice overwrites the scratch channels and the second adds to them, so they
    // need clearing only when neither is active.
    for (KesolaVoice& voice : mVoices) {
        if (voice.mActive) {
            renderVoice(reader, voice, count, first);
            first = false;
        }
    }
    if (first) {
        std::memset(mLeft, 0, sizeof(float) * count);
        std::memset(mRight, 0, sizeof(float) * count);
    }
    output.writeFrames(count, mLeft, mRight);
    if (mFramesUntilSplice > 0) {
        mFramesUntilSplice -= static_cast<int32>(count);
    }
    mSourcePosition += static_cast<int64>(count) * ratio;
}

float KESOLA::voiceSample(TimeStretchReader& reader, const KesolaVoice& voice, int32 channel,
                          int64 position) noexcept {
    // Grains start on a whole frame, so at a step of exactly 1.0 the fraction stays zero and no
    // interpolation is needed.
    const bool direct = voice.mStep == kFixedOne && !voice.mHighRatio;
    const bool bands = voice.mBandCount == 4;
    float sum = 0.0f;
    for (int32 b = 0; b < voice.mBandCount; ++b) {
        const int64 at = position + static_cast<int64>(voice.mLags[b]) * kFixedOne;
        const int64 whole = at >> 32;
        // The 16 taps run from whole - 7 to whole + 8, so position 100.5 needs frames 93 to 108.
        const int64 last = direct ? whole : whole + 8;
        bool available = true;
        if (bands) {
            mBandReader->produceTo(reader, last);
        } else {
            available = mBandReader->fillTo(reader, last);
        }
        if (!available) {
            continue; // not loaded yet: silence
        }
        const auto source = [&](int64 frame) {
            return bands ? mBandReader->bandAt(channel, b, frame) : mBandReader->frameAt(channel, frame);
        };
        if (direct) {
            sum += source(whole);
            continue;
        }
        float taps[16];
        for (int32 k = 0; k < 16; ++k) {
            taps[k] = source(whole - 7 + k);
        }
        float value = 0.0f;
        SincInterpolator::interpolateMono(&value, taps, static_cast<uint32>(at & 0xFFFFFFFF));
        sum += value;
    }
    return sum;
}

void KESOLA::renderVoice(TimeStretchReader& reader, KesolaVoice& voice, uint32 count, bool first) {
    const int32 fade = mFadeLength;
    uint32 rendered = 0;
    if (!voice.mAudible) {
        voice.mCountdown -= static_cast<int32>(count);
        if (voice.mCountdown <= 0) {
            voice.mActive = false;
        }
    } else {
        // The countdown runs on below zero to -fade, which is the fade-out: at -60 with a fade of
        // 100, 40 frames are left to render.
        rendered = static_cast<uint32>(std::clamp<int64>(static_cast<int64>(voice.mCountdown) + fade, 0, count));
        const bool stereo = voice.mChannels == 2;
        for (uint32 i = 0; i < rendered; ++i) {
            // Fading out steps down before the lookup and fading in steps up after it, so with a
            // fade of 4 the old voice reads entries 3, 2, 1, 0 while the new one reads 0, 1, 2, 3.
            if (voice.mCountdown <= 0) {
                voice.mFadePosition = std::max(voice.mFadePosition - 1, 0);
            }
            int32 t = voice.mFadePosition;
            const int64 whole = voice.mPosition >> 32;
            // Near the end position the source frames left limit the curve entry: 40 frames before
            // it the entry is at most 40, and from the end on it is 0.
            if (whole + fade >= voice.mEndPosition) {
                t = static_cast<int32>(std::min<int64>(std::max<int64>(voice.mEndPosition - whole, 0), t));
            }
            const float gain = t < fade ? mFadeCurve[t] : 1.0f;
            if (voice.mCountdown > 0 && voice.mFadePosition < fade) {
                ++voice.mFadePosition;
            }
            float left;
            float right;
            if (voice.mHighRatio) {
                // Two samples half a step apart go into the filter for each output frame, so the
                // source is read at twice the output rate.
                const int64 half = voice.mPosition + (voice.mStep >> 1);
                const float left1 = voiceSample(reader, voice, 0, voice.mPosition);
                const float left2 = voiceSample(reader, voice, 0, half);
                const float right1 = stereo ? voiceSample(reader, voice, 1, voice.mPosition) : left1;
                const float right2 = stereo ? voiceSample(reader, voice, 1, half) : left2;
                voice.mHalfband.process(left1, right1, left2, right2, left, right);
            } else {
                left = voiceSample(reader, voice, 0, voice.mPosition);
                right = stereo ? voiceSample(reader, voice, 1, voice.mPosition) : left;
            }
            if (first) {
                mLeft[i] = left * gain;
                mRight[i] = right * gain;
            } else {
                mLeft[i] += left * gain;
                mRight[i] += right * gain;
            }
            --voice.mCountdown;
            voice.mPosition += voice.mStep;
        }
        if (voice.mCountdown <= -fade) {
            voice.mActive = false;
        }
    }
    // The rest must be zero because the other voice may add to it and renderChunk() writes the
    // whole chunk.
    if (first) {
        std::memset(mLeft + rendered, 0, sizeof(float) * (count - rendered));
        std::memset(mRight + rendered, 0, sizeof(float) * (count - rendered));
    }
}

} // namespace engine
