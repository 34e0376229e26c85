/*
 * Turns a mono stream into windowed spectra and turns such spectra back into a stream. The FFT
 * side collects samples in mFrame until it holds N, transforms a windowed copy and pushes an event
 * with the address of its spectrum buffer. The IFFT side plays its current frame up to each
 * event's time, then builds a new frame from that spectrum plus whatever is still unplayed. Fill
 * and read positions persist between blocks, so frames need not line up with block borders.
 */
#include "engine/slave/model/fft/FftAtomProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/InternalBlockSize.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/fft/FftAtoms.h"
#include "engine/slave/model/analysis/WindowTable.h"
#include "platform/signal-kit/AlignedMemory.h"
#include "platform/signal-kit/RealFftPlan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

AlignedFloats zeroedFloats(int32 count) {
    AlignedFloats floats(signalkit::allocateFloats(static_cast<size_t>(count)));
    std::fill(floats.get(), floats.get() + count, 0.0f);
    return floats;
}

int32 checkedOrder(int32 order, const char* name) {
    // Runs in the initialiser list ahead of 1 << mOrder, so mOrder must stay declared before
    // mFrameSize. The default order of -1, left when the record has no such atom, is refused here
    // too.
    if (order < core::kMinWindowOrder || order > core::kMaxWindowOrder) {
        throw std::invalid_argument(std::string(name) + ": FFT order outside 2..16: " + std::to_string(order));
    }
    return order;
}

/// The window of `settings` (the table built here on the model thread), or the rectangular one for an unknown
/// ordinal.
const float* constructionWindow(const FftSettings& settings) {
    core::ensureWindowTable();
    if (const float* window = core::lookupWindow(settings.mWindow, settings.mOrder, settings.mWindowSqrt))
        return window;
    return core::lookupWindow(0, settings.mOrder, false);
}

/// The window a key-0 record names, or `current` when it names none that is prepared.
const float* windowFromArguments(const engine::Arguments* arguments, int32 order, const float* current) noexcept {
    if (arguments == nullptr || arguments->count() < 2) {
        return current;
    }
    const float* window = core::lookupWindow(arguments->intAt(0), order, arguments->boolAt(1));
    // The old pointer is kept because process multiplies by mWindow without a null test.
    return window != nullptr ? window : current;
}

} // namespace

void AlignedFloatsDeleter::operator()(float* block) const noexcept {
    signalkit::freeAligned(block);
}

FftSettings FftSettings::of(const engine::ProcessorConstructionRecord& record) {
    FftSettings settings;
    if (const auto* atom = atomOf<AbstractFftAtom>(record); atom != nullptr) {
        settings.mOrder = static_cast<int8_t>(atom->getEffectiveFftOrder());
        settings.mWindow = atom->getWindowFunction() != nullptr ? atom->getWindowFunction()->getOrdinal() : 0;
        settings.mWindowSqrt = atom->getWindowSqrt();
        // Only an FftAtom has an overlap; for an IfftAtom the cast gives null and mOverlap stays
        // 0.
        if (const auto* fft = dynamic_cast<const FftAtom*>(atom); fft != nullptr) {
            settings.mOverlap = fft->getOverlap();
        }
    }
    return settings;
}

// ---- FFT

FftAtomProcessor::FftAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : FftAtomProcessor(record, FftSettings::of(record)) {}

FftAtomProcessor::FftAtomProcessor(const engine::ProcessorConstructionRecord& record, const FftSettings& settings)
    : LayoutPortsProcessor(record), mOrder(checkedOrder(settings.mOrder, "FftAtomProcessor")),
      mFrameSize(1 << mOrder) {
    if (checkedAudioChannels(record.mLayouts.mInputs, 0, "FftAtomProcessor") != 1) {
        throw std::invalid_argument("FftAtomProcessor: mono input");
    }
    checkEventCode(record.mLayouts.mOutputs, 0, "FftAtomProcessor");
    // N goes into the last header slot, where spectrumBinCount finds it; memcpy stores the int32
    // bits without converting them to a float. With order 10 the block has 16 + 2048 + 2 = 2066
    // floats and N lies at index 15.
    mSpectrumBlock = zeroedFloats(kSpectrumHeaderFloats + 2 * mFrameSize + 2);
    mSpectrum = mSpectrumBlock.get() + kSpectrumHeaderFloats;
    std::memcpy(mSpectrum - 1, &mFrameSize, sizeof(mFrameSize));
    mFrame = zeroedFloats(mFrameSize);
    mWindowed = zeroedFloats(mFrameSize);
    setOverlap(settings.mOverlap);
    mWindow = constructionWindow(settings);
    // IfftAtomProcessor plans with the same scaling; the two must change together, or a round trip
    // changes level.
    mPlan = std::make_unique<signalkit::RealFftPlan>(mOrder, signalkit::FftScaling::ForwardByN);
    // At most one frame per sample: room for the largest block, so the output never asks to grow.
    const auto frames = static_cast<uint32>(engine::kMaxInternalBlockSize << record.mLayouts.mOversamplingShift);
    eventOutput(0).buffer()->reserve(frames + 1);
}

FftAtomProcessor::~FftAtomProcessor() = default;

// Turns the overlap into a whole sample count. With N = 1024, an overlap of 0.75 keeps 768
// samples, so a new frame is due every 256. A value that is not finite counts as 0 and negatives
// clamp to 0. The upper limit N - 1 makes each frame take in at least one new sample, without
// which the loop in process would never advance.
void FftAtomProcessor::setOverlap(double overlap) noexcept {
    mOverlap = overlap;
    const double kept = std::trunc(static_cast<double>(mFrameSize) * (std::isfinite(overlap) ? overlap : 0.0));
    mKeepCount = static_cast<int32>(std::clamp(kept, 0.0, static_cast<double>(mFrameSize - 1)));
}

void FftAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kWindowKey) {
        mWindow = windowFromArguments(arguments, mOrder, mWindow);
    } else if (key == kOverlapKey && arguments != nullptr && arguments->count() > 0) {
        setOverlap(arguments->doubleAt(0));
    }
}

engine::ProcessCallback FftAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&FftAtomProcessor::process>(this);
}

void FftAtomProcessor::process(engine::ProcessContext& context) noexcept {
    const engine::AudioBuffer& input = *audioInput(0).buffer();
    engine::EventOutport& output = eventOutput(0);
    output.clear();
    const int32 frames = context.mFrames;
    const int32 n = mFrameSize;
    for (int32 t = 0; t < frames;) {
        // The test comes before the copy, so a frame filled by the block's last sample goes out at
        // time 0 of the next block. With N = 4, 2 samples kept and an empty frame, a block of 8
        // emits at t = 4 and t = 6; the frame completed at t = 8 waits.
        if (mFillCount == n) {
            for (int32 i = 0; i < n; ++i) {
                mWindowed[static_cast<size_t>(i)] = mFrame[static_cast<size_t>(i)] * mWindow[i];
            }
            mPlan->forwardToCcs(mWindowed.get(), mSpectrum);
            // The transform of real input yields bins 0 to N/2; this fills in the others in place,
            // so it has to follow the transform and precede the event.
            signalkit::expandCcsToFullSpectrum(mSpectrum, mOrder);
            output.pushEvent(SpectrumFrameEvent{t << 8, mSpectrum});
            mFillCount = mKeepCount;
            if (mKeepCount > 0) {
                // The kept tail moves to the front. Source and destination overlap once more than
                // half the frame is kept, which memcpy would not allow.
                std::memmove(mFrame.get(), mFrame.get() + (n - mKeepCount), static_cast<size_t>(mKeepCount) * sizeof(float));
            }
        }
        const int32 c = std::min(frames - t, n - mFillCount);
        float* destination = mFrame.get() + mFillCount;
        // For a constant buffer only the first sample is read, and it stands for the whole
        // stretch.
        if (input.isConstant()) {
            std::fill(destination, destination + c, input.samples()[0]);
        } else {
            std::memcpy(destination, input.samples() + t, static_cast<size_t>(c) * sizeof(float));
        }
        mFillCount += c;
        t += c;
    }
}

// ---- IFFT

IfftAtomProcessor::IfftAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : IfftAtomProcessor(record, FftSettings::of(record)) {}

IfftAtomProcessor::IfftAtomProcessor(const engine::ProcessorConstructionRecord& record, const FftSettings& settings)
    : LayoutPortsProcessor(record), mOrder(checkedOrder(settings.mOrder, "IfftAtomProcessor")),
      mFrameSize(1 << mOrder) {
    checkEventCode(record.mLayouts.mInputs, 0, "IfftAtomProcessor");
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, "IfftAtomProcessor") != 1) {
        throw std::invalid_argument("IfftAtomProcessor: mono output");
    }
    // Both frames start silent, so the output is zero until a spectrum arrives and the first
    // overlap-add adds nothing.
    mFrames[0] = zeroedFloats(mFrameSize);
    mFrames[1] = zeroedFloats(mFrameSize);
    mPadded = zeroedFloats(mFrameSize + 2);
    mWindow = constructionWindow(settings);
    mPlan = std::make_unique<signalkit::RealFftPlan>(mOrder, signalkit::FftScaling::ForwardByN);
}

IfftAtomProcessor::~IfftAtomProcessor() = default;

void IfftAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kWindowKey) {
        mWindow = windowFromArguments(arguments, mOrder, mWindow);
    }
}

engine::ProcessCallback IfftAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&IfftAtomProcessor::process>(this);
}

// Writes out[from, to) from the current frame and moves mReadPosition on, which never passes N.
// Once the frame is used up the remainder is silence: with N = 4 and 3 samples already read, a
// stretch of 4 gets one sample and three zeros.
void IfftAtomProcessor::emit(float* out, int32 from, int32 to) noexcept {
    if (from >= to) {
        return;
    }
    const int32 m = std::min(mFrameSize - mReadPosition, to - from);
    std::memcpy(out + from, mFrames[mCurrentFrame].get() + mReadPosition, static_cast<size_t>(m) * sizeof(float));
    std::fill(out + from + m, out + to, 0.0f);
    mReadPosition += m;
}

// A spectrum at least as large as N is used directly, as its first N + 2 floats are bins 0 to N/2.
// For a smaller one of M bins, M + 2 floats are copied and the rest zeroed: M = 4 into N = 8
// copies 6 floats (bins 0 to 2) and clears 4 (bins 3 and 4). The padded result lasts until the
// next call that pads.
const float* IfftAtomProcessor::halfSpectrum(const float* spectrum) noexcept {
    const int32 bins = spectrumBinCount(spectrum);
    if (bins >= mFrameSize) {
        return spectrum;
    }
    const int32 written = std::max(bins, 0) + 2;
    std::memcpy(mPadded.get(), spectrum, static_cast<size_t>(written) * sizeof(float));
    std::fill(mPadded.get() + written, mPadded.get() + mFrameSize + 2, 0.0f);
    return mPadded.get();
}

void IfftAtomProcessor::process(engine::ProcessContext& context) noexcept {
    const engine::EventInport& input = eventInput(0);
    engine::AudioBuffer& output = audioOutput(0);
    output.setConstant(false);
    float* out = output.samples();
    const int32 frames = context.mFrames;
    const int32 n = mFrameSize;
    int32 position = 0;
    const uint32 count = input.eventCount();
    for (uint32 e = 0; e < count; ++e) {
        SpectrumFrameEvent event;
        // Events are packed to 12 bytes, so the pointer inside a slot may be misaligned; copying
        // avoids reading it in place.
        std::memcpy(&event, input.eventSlot(e), sizeof(event));
        // Events before the block or out of order start at the current position; none lies past the block.
        const int32 s = std::clamp(event.mTime >> 8, position, frames);
        // Must precede the overlap-add: it plays the old frame up to the event and so fixes how
        // much of it is left.
        emit(out, position, s);
        if (event.mSpectrum == nullptr) {
            position = s;
            continue;
        }
        const int32 next = 1 - mCurrentFrame;
        float* frame = mFrames[next].get();
        mPlan->inverseFromCcs(halfSpectrum(event.mSpectrum), frame);
        // Only the new frame is windowed here; the remainder added below got its window when it
        // was made.
        for (int32 j = 0; j < n; ++j) {
            frame[j] *= mWindow[j];
        }
        // Adds the unplayed remainder to the start of the new frame, which is why the two frames
        // alternate: the old one must survive the transform. With N = 4 and events 2 samples
        // apart, the last 2 old samples land on the first 2 new ones. A fully played frame leaves
        // nothing to add.
        const float* rest = mFrames[mCurrentFrame].get() + mReadPosition;
        for (int32 j = 0; j < n - mReadPosition; ++j) {
            frame[j] += rest[j];
        }
        mReadPosition = 0;
        mCurrentFrame = next;
        position = s;
    }
    // Plays on to the block's end. A frame started exactly there has an empty stretch here and
    // begins with the next block.
    emit(out, position, frames);
}

} // namespace vnl::common_atoms
