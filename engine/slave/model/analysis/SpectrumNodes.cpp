/*
 * Fills shared-memory spectrum records, either by copying finished frames or by computing them
 * from audio. The readout takes frame addresses from its input events. The analyser collects
 * samples until 2^order are present, windows and transforms them, writes the bin powers and
 * carries the overlap into the next frame. Both share the readout node's order handling and frame
 * counter; a new order reaches the analyser through orderChanged, which re-selects the window and
 * recomputes the overlap.
 */
#include "engine/slave/model/analysis/SpectrumNodes.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/analysis/SpectrumAnalyserComponent.h"
#include "engine/slave/model/analysis/SpectrumReadoutComponent.h"
#include "engine/slave/model/analysis/WindowTable.h"
#include "engine/slave/model/fft/FftAtomProcessors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vnl::core {

namespace {

bool isValidOrder(int32 order) noexcept {
    return order >= SpectrumReadoutComponentNode::kMinOrder && order <= SpectrumReadoutComponentNode::kMaxOrder;
}

/// The order the analyser runs before it is configured (4,096 points).
constexpr int32 kDefaultAnalyserOrder = 12;

} // namespace

SpectrumReadoutComponentNode::SpectrumReadoutComponentNode(SpectrumReadoutComponent* component)
    : SharedMemoryAnalysisAtomNode(component) {
    // An invalid order leaves mOrder at 0, which process takes as nothing to do and the analyser
    // replaces with its default.
    if (isValidOrder(component->getEffectiveFftOrder())) {
        mOrder = component->getEffectiveFftOrder();
    }
}

bool SpectrumReadoutComponentNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    // A source of another kind casts to null, which disconnects the input; getProcessCallback then
    // returns an empty callback.
    mInput = dynamic_cast<engine::EventOutport*>(source);
    return true;
}

void SpectrumReadoutComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kOrderKey) {
        SharedMemoryAnalysisAtomNode::setArguments(key, arguments);
        return;
    }
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    const int32 order = arguments->intAt(0);
    // A repeat of the current order is ignored, so it does not make the analyser discard the
    // samples it has collected.
    if (order != mOrder && isValidOrder(order)) {
        mOrder = order;
        orderChanged();
    }
}

engine::ProcessCallback SpectrumReadoutComponentNode::getProcessCallback() {
    if (isEnabled() && mInput != nullptr) {
        return engine::ProcessCallback::bind<&SpectrumReadoutComponentNode::process>(this);
    }
    return {};
}

int32 SpectrumReadoutComponentNode::inportLayoutCode(int32) {
    return 32776;
}

void SpectrumReadoutComponentNode::orderChanged() {}

void SpectrumReadoutComponentNode::writeCounter(base::core::uint8* record) noexcept {
    storeField<int32>(record, 0, mFrameCounter);
    ++mFrameCounter;
}

void SpectrumReadoutComponentNode::process(engine::ProcessContext&) {
    const engine::EventBufferBase* events = mInput->chainEndEventBuffer();
    if (events == nullptr || mOrder == 0 || events->eventSize() < sizeof(engine::EventTime) + sizeof(void*)) {
        return;
    }
    for (uint32 i = 0; i < events->count(); ++i) {
        base::core::uint8* record = this->record(recordBytes(mOrder));
        if (record == nullptr || !isEnabled()) {
            return;
        }
        const float* frame = nullptr;
        std::memcpy(&frame, static_cast<const char*>(events->slot(i)) + sizeof(engine::EventTime), sizeof(frame));
        if (frame == nullptr) {
            continue;
        }
        writeCounter(record);
        // Only what the FFT upstream wrote (its full spectrum, 2N floats); the rest of the record stays zero.
        const int32 wanted = (int32{1} << mOrder) / 2;
        // A bin is two floats. Order 12 asks for 2,048 floats; an upstream frame of 513 bins
        // supplies 1,026 and the other 1,022 are cleared.
        const int32 copied = std::clamp(2 * common_atoms::spectrumBinCount(frame), 0, wanted);
        std::memcpy(record + 4, frame, static_cast<std::size_t>(copied) * sizeof(float));
        std::memset(record + 4 + static_cast<std::size_t>(copied) * sizeof(float), 0,
                    static_cast<std::size_t>(wanted - copied) * sizeof(float));
    }
}

SpectrumAnalyserComponentNode::SpectrumAnalyserComponentNode(SpectrumAnalyserComponent* component)
    : SpectrumReadoutComponentNode(component), mWindowOrdinal(component->windowOrdinal()),
      mOverlap(component->getOverlap()), mFallFactor(component->getEffectiveFftFallSpeed()) {
    if (mOrder == 0) {
        mOrder = kDefaultAnalyserOrder;
    }
    // The array is indexed by order, so entries 0 and 1 stay empty; mOrder is at least 2 from here
    // on.
    for (int32 order = kMinOrder; order <= kMaxOrder; ++order) {
        mPlans[static_cast<std::size_t>(order)] =
            std::make_unique<signalkit::RealFftPlan>(order, signalkit::FftScaling::ForwardByN);
    }
    constexpr uint32 kLargest = 1u << kMaxOrder;
    mSamples.allocate(kLargest);
    mFrame.allocate(kLargest);
    // N real samples give N/2 + 1 complex bins in this layout, hence two floats more than N.
    mSpectrum.allocate(kLargest + 2);
    std::fill(mSamples.data(), mSamples.data() + kLargest, 0.0f);
    // In a constructor the virtual call runs this class's version, which selects the window and
    // overlap for the starting order.
    orderChanged();
}

bool SpectrumAnalyserComponentNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    mAudioInput = dynamic_cast<engine::AudioOutport*>(source);
    refresh();
    return true;
}

void SpectrumAnalyserComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key < kWindowKey || key > kFallSpeedKey) {
        SpectrumReadoutComponentNode::setArguments(key, arguments);
        return;
    }
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    if (key == kWindowKey) {
        mWindowOrdinal = arguments->intAt(0);
        selectWindow();
    } else if (key == kOverlapKey) {
        mOverlap = arguments->doubleAt(0);
        updateOverlap();
    } else {
        mFallFactor = arguments->floatAt(0);
    }
}

engine::ProcessCallback SpectrumAnalyserComponentNode::getProcessCallback() {
    // The readout's own check looks at mInput, which this class does not set, so the test is
    // repeated for mAudioInput.
    if (isEnabled() && mAudioInput != nullptr) {
        return engine::ProcessCallback::bind<&SpectrumAnalyserComponentNode::process>(this);
    }
    return {};
}

int32 SpectrumAnalyserComponentNode::inportLayoutCode(int32) {
    return 0;
}

void SpectrumAnalyserComponentNode::orderChanged() {
    selectWindow();
    updateOverlap();
    mFill = 0;
}

void SpectrumAnalyserComponentNode::selectWindow() noexcept {
    mWindow = lookupWindow(mWindowOrdinal, mOrder, false);
    if (mWindow == nullptr) {
        mWindow = lookupWindow(0, mOrder, false); // an unknown ordinal reads as rectangular
    }
}

void SpectrumAnalyserComponentNode::updateOverlap() noexcept {
    const int32 size = 1 << mOrder;
    // Kept within [0, size - 1]: a negative or NaN overlap keeps nothing.
    const double overlap = std::isnan(mOverlap) ? 0.0 : std::clamp(mOverlap, 0.0, 1.0);
    // Each frame needs at least one new sample: at order 12 an overlap of 0.75 keeps 3,072
    // samples, while 1.0 gives 4,096 and is cut to 4,095. Without the cut a finished frame would
    // leave the buffer full and the loop in appendSamples would never advance.
    mOverlapSamples = std::min(static_cast<int32>(size * overlap), size - 1);
    mFill = std::min(mFill, mOverlapSamples);
}

void SpectrumAnalyserComponentNode::appendSamples(const engine::AudioBuffer& buffer, int32 frames) noexcept {
    const int32 size = 1 << mOrder;
    const bool constant = buffer.isConstant();
    const int32 stride = constant ? 0 : buffer.channels();
    const float* samples = buffer.samples();
    int32 taken = 0;
    while (taken < frames) {
        // Takes the rest of the block or the room left in the frame, whichever is smaller, so one
        // block can finish several frames or only part of one. mFill is below size here, so n is
        // at least 1.
        const int32 n = std::min(frames - taken, size - mFill);
        float* target = mSamples.data() + mFill;
        if (constant) {
            std::fill(target, target + n, samples[0]);
        } else {
            for (int32 i = 0; i < n; ++i) {
                target[i] = samples[(taken + i) * stride];
            }
        }
        mFill += n;
        taken += n;
        if (mFill == size) {
            writeFrame();
            // The ranges overlap once more than half a frame is kept, hence memmove. This runs
            // even when writeFrame wrote nothing, so the frame spacing holds.
            std::memmove(mSamples.data(), mSamples.data() + size - mOverlapSamples,
                         static_cast<std::size_t>(mOverlapSamples) * sizeof(float));
            mFill = mOverlapSamples;
        }
    }
}

void SpectrumAnalyserComponentNode::writeFrame() noexcept {
    const int32 size = 1 << mOrder;
    base::core::uint8* record = this->record(recordBytes(mOrder));
    if (record == nullptr || mWindow == nullptr) {
        return;
    }
    const float* samples = mSamples.data();
    float* frame = mFrame.data();
    for (int32 i = 0; i < size; ++i) {
        // Windowed into a second buffer, because the raw samples are still needed for the overlap.
        frame[i] = samples[i] * mWindow[i];
    }
    writeCounter(record);
    float* spectrum = mSpectrum.data();
    mPlans[static_cast<std::size_t>(mOrder)]->forwardToCcs(frame, spectrum);
    for (int32 k = 0; k < size / 2; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        const float power = re * re + im * im;
        const auto offset = static_cast<base::core::uint32>(4 + 4 * k);
        // The previous value comes from the record itself. With a factor of 0.9, a stored 0.5 and
        // a new power of 0.3 give max(0.45, 0.3) = 0.45. The factor applies once per frame, so
        // more overlap makes levels fall faster in time.
        const float value = mFallFactor > 0.0f ? std::max(loadField<float>(record, offset) * mFallFactor, power) : power;
        storeField(record, offset, value);
    }
}

void SpectrumAnalyserComponentNode::process(engine::ProcessContext& context) {
    const engine::AudioBuffer* buffer = mAudioInput->chainEndAudioBuffer();
    if (buffer == nullptr || buffer->bytesPerSample() != 4 || !isEnabled()) {
        return;
    }
    // Without a record, samples are not collected either; mFill keeps its place until there is
    // one.
    if (resolvedRecord().data == nullptr) {
        return;
    }
    appendSamples(*buffer, context.mFrames);
}

} // namespace vnl::core
