/*
 * Reduces an audio signal to minimum and maximum pairs in a shared ring, and appends 16-bit values
 * to a second kind of ring. The scope node runs only while its helper is enabled and an audio
 * input is connected; process then passes each frame's value to take, which stores a point
 * whenever enough values have come in. The cyclic-buffer node has no step of its own and writes
 * only when append is called. Both look up the record at the time of writing and drop the data
 * when it is missing or too small.
 */
#include "engine/slave/model/analysis/ScopeObserverNodes.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/analysis/AnalysisInputs.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/ObserverComponents.h"

#include <algorithm>

namespace vnl::core {

namespace {

/// Samples per point at `rate`; 0 while the rate is unknown.
int32 decimationFor(double rate) noexcept {
    // The fraction is cut off: 48000 / 180 = 266.67 gives 266 samples per point, so points come
    // slightly faster than 180 per second.
    return rate > 0.0 ? static_cast<int32>(rate * (1.0 / ScopeObserverComponentNode::kPointsPerSecond)) : 0;
}

// Returns 0 when no engine is running, which leaves the decimation at 0 until process sees a
// usable rate.
double currentEngineRate() {
    engine::Engine* running = engine::currentEngine();
    return running == nullptr ? 0.0 : running->context().mSampleRate;
}

} // namespace

EngineObjectNode* ScopeObserverComponent::createNode() {
    return new ScopeObserverComponentNode(this);
}

EngineObjectNode* CyclicBufferAnalysisComponent::createNode() {
    return new CyclicBufferAnalysisComponentNode(this);
}

// ---- ScopeObserverComponentNode

ScopeObserverComponentNode::ScopeObserverComponentNode(ScopeObserverComponent* component)
    : ComponentNode(component), mHelper(adoptHelperNode(component->getEngineAnalysisHelper(), this)),
      mDecimation(decimationFor(currentEngineRate())) {}

ScopeObserverComponentNode::~ScopeObserverComponentNode() {
    delete mHelper;
}

void ScopeObserverComponentNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != EngineAnalysisHelperNode::kEnabledKey || arguments == nullptr || arguments->count() < 1) {
        ComponentNode::setArguments(key, arguments);
        return;
    }
    refresh();
    const bool enabled = arguments->boolAt(0);
    setBusy(enabled);
    if (enabled) {
        propagateChangeToParents();
    }
}

bool ScopeObserverComponentNode::connectInput(uint32, engine::Outport* source) {
    // A source that is null or not an audio port leaves mInput null, so getProcessCallback returns
    // an empty callback; the connection is still reported as accepted.
    mInput = dynamic_cast<engine::AudioOutport*>(source);
    refresh();
    return true;
}

int32 ScopeObserverComponentNode::inportLayoutCode(int32) {
    return 0;
}

engine::ProcessCallback ScopeObserverComponentNode::getProcessCallback() {
    // process dereferences mHelper and mInput without checking them and relies on this condition.
    if (isEnabled() && mInput != nullptr) {
        return engine::ProcessCallback::bind<&ScopeObserverComponentNode::process>(this);
    }
    return {};
}

void ScopeObserverComponentNode::attachSettingsNode() {
    ComponentNode::attachSettingsNode();
    if (!isEnabled()) {
        return;
    }
    if (isBypassed()) {
        setBypassed(false);
    }
    setBusy(true);
    propagateChangeToParents();
}

bool ScopeObserverComponentNode::forgetChild(EngineObjectNode* child) {
    // The null test keeps a null child from matching an mHelper that was already given up.
    if (child == nullptr || child != mHelper) {
        return ComponentNode::forgetChild(child);
    }
    mHelper = nullptr;
    child->setParent(nullptr);
    return true;
}

// Widens the running range by one value and stores a point on every mDecimation-th call. With a
// decimation of 3 and a range opened by 0.2, the values 0.5, -0.1 and 0.3 store -0.1 and 0.5, and
// 0.3 opens the next range.
void ScopeObserverComponentNode::take(float x, base::core::uint8* record) noexcept {
    mMinimum = std::min(x, mMinimum);
    mMaximum = std::max(x, mMaximum);
    if (++mCount < mDecimation) {
        return;
    }
    // The application may reset the index: read back, and never trusted beyond the ring.
    const int32 index = loadField<int32>(record, 0) & (kRingEntries - 1);
    // The index takes the first four bytes and each entry eight: entry 5 starts at byte 44, and
    // entry 1023 ends exactly at the record's 8,196 bytes.
    const auto entry = 4u + 8u * static_cast<uint32>(index);
    storeField<float>(record, entry, mMinimum);
    storeField<float>(record, entry + 4u, mMaximum);
    // The index moves on only after both values are stored, so it names the next entry to write.
    // The mask takes 1023 + 1 back to 0.
    storeField<int32>(record, 0, (index + 1) & (kRingEntries - 1));
    mCount = 0;
    mMinimum = mMaximum = x; // the value that completed the point also opens the next one
}

void ScopeObserverComponentNode::process(engine::ProcessContext& context) {
    // A decimation of 0 must not reach take, where every value would complete a point.
    if (mDecimation <= 0) {
        mDecimation = decimationFor(context.mSampleRate);
        if (mDecimation <= 0) {
            return;
        }
    }
    base::core::uint8* record = mHelper->record(kRecordBytes);
    const engine::AudioBuffer* buffer = mInput->chainEndAudioBuffer();
    if (record == nullptr || buffer == nullptr) {
        return;
    }
    const int32 frames = context.mFrames;
    if (buffer->isConstant()) {
        const float x = analysis::sampleAt(*buffer, 0);
        // A constant buffer still counts once per frame, so points keep their spacing in time.
        for (int32 f = 0; f < frames; ++f) {
            take(x, record);
        }
        return;
    }
    // One channel: the first block-frames values, in order.
    const float* samples = buffer->bytesPerSample() == 4 ? buffer->samples() : nullptr;
    for (int32 i = 0; i < frames; ++i) {
        take(samples != nullptr ? samples[i] : static_cast<float>(buffer->samples64()[i]), record);
    }
}

// ---- CyclicBufferAnalysisComponentNode

CyclicBufferAnalysisComponentNode::CyclicBufferAnalysisComponentNode(CyclicBufferAnalysisComponent* component)
    : SharedMemoryAnalysisAtomNode(component), mBufferSize(component->getBufferSize()),
      mBufferType(component->getBufferType() == nullptr ? -1
                                                         : static_cast<int32>(component->getBufferType()->getOrdinal())) {
}

engine::ProcessCallback CyclicBufferAnalysisComponentNode::getProcessCallback() {
    return {};
}

int32 CyclicBufferAnalysisComponentNode::elementSize(int32 type) noexcept {
    switch (type) {
    case Byte:
        return 1;
    case Short:
        return 2;
    case Int:
    case Float:
        return 4;
    case Double:
        return 8;
    default:
        return 0;
    }
}

void CyclicBufferAnalysisComponentNode::append(base::core::int16 value) noexcept {
    // The size limit keeps 4 + 2 * size within 0xFFFFFF: the largest accepted size, 8388605, needs
    // 16777214 bytes. A component without a type has -1 here and is refused too.
    if (mBufferType != Short || mBufferSize <= 0 || mBufferSize > (0xFFFFFF - 4) / 2) {
        return;
    }
    // A buffer larger than the slot would write past it: the record must hold all of it.
    base::core::uint8* record = this->record(4u + 2u * static_cast<uint32>(mBufferSize));
    if (record == nullptr) {
        return;
    }
    mWritePosition = std::clamp(mWritePosition, 0, mBufferSize - 1);
    // The position is stored before it advances, so the record names the entry being written now,
    // not the next one as in the scope's ring.
    storeField<int32>(record, 0, mWritePosition);
    storeField<base::core::int16>(record, 4u + 2u * static_cast<uint32>(mWritePosition), value);
    if (++mWritePosition >= mBufferSize) {
        mWritePosition = 0;
    }
}

} // namespace vnl::core
