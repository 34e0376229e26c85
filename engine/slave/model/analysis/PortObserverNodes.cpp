/*
 * Summarises what an output port holds in a block into a small record that the helper's node looks
 * up at each step. The observer object and its node communicate through keyed arguments: key 1
 * swaps the helper's node, key 2 changes or clears the borrowed observed node. Each observe step
 * fetches the record and the port afresh, so a swap or removal takes effect at the next step. The
 * observer also registers a loan with the observed object, which lasts until either of the two
 * goes.
 */
#include "engine/slave/model/analysis/PortObserverNodes.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/analysis/AnalysisInputs.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/model/analysis/PortObserver.h"
#include "engine/slave/model/analysis/PortObservers.h"
#include "engine/slave/model/sampling/SamplerResourceData.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

EngineObjectNode* AudioPortObserver::createNode() {
    return new AudioPortObserverNode(this);
}

EngineObjectNode* DiscreteParameterPortObserver::createNode() {
    return new DiscreteParameterPortObserverNode(this);
}

EngineObjectNode* EventPortObserver::createNode() {
    return new EventPortObserverNode(this);
}

// ---- PortObserverNode

PortObserverNode::PortObserverNode(PortObserverBase* observer)
    : EngineObjectNode(observer), mHelper(adoptHelperNode(observer->getEngineSharedMemoryHelper(), this)),
      mObserved(observer->getEngineObject() == nullptr ? nullptr : observer->getEngineObject()->getNode()),
      mPortIndex(observer->getPortIndex()) {}

// The helper's node is the only one owned here; mObserved is borrowed and must not be deleted.
PortObserverNode::~PortObserverNode() {
    delete mHelper;
}

void PortObserverNode::setArguments(int32 key, engine::Arguments* arguments) {
    // A null pointer is a valid value for this key: observedOutport then returns null and every
    // observe step leaves the record as it was.
    if (key == kObservedKey && arguments != nullptr && arguments->count() > 0) {
        mObserved = static_cast<EngineObjectNode*>(arguments->pointerAt(0));
        return;
    }
    if (key != kHelperKey || arguments == nullptr || arguments->count() < 1) {
        return;
    }
    auto* next = static_cast<EngineSharedMemoryHelperNode*>(arguments->pointerAt(0));
    // Receiving the node already held must change nothing, since going on would retire the very
    // node that mHelper still points to.
    if (next == mHelper) {
        return;
    }
    EngineSharedMemoryHelperNode* previous = mHelper;
    mHelper = next;
    // Nothing is freed on the audio thread. A full retire queue (thousands of swaps between two model ticks) keeps
    // the old node unfreed rather than free it here.
    if (previous != nullptr) {
        (void)common_atoms::retireOnModelThread(previous,
                                                 [](void* node) { delete static_cast<EngineSharedMemoryHelperNode*>(node); });
    }
}

// Registers the loan once the node exists. There is nothing to borrow when the observed object had
// no node at that moment, and a loan already held is not taken a second time.
void PortObserver::nodeCreated(EngineObjectNode* node) {
    PortObserverBase::nodeCreated(node);
    auto* observer = dynamic_cast<PortObserverNode*>(node);
    EngineObject* observed = getEngineObject();
    if (observer == nullptr || observed == nullptr || observer->observedNode() == nullptr || mObservedLender != nullptr)
        return;
    mObservedLender = observed;
    observed->lendNode(this);
}

// Ends the loan so that the lender does not call back into a destroyed observer. After
// nodeLenderGone the pointer is null and the lender is no longer touched.
PortObserver::~PortObserver() {
    if (mObservedLender != nullptr)
        mObservedLender->endNodeLoan(this);
}

void PortObserver::lentNodeLeaving(EngineObject&, engine::NodeManager& manager) {
    // The node's pointer is cleared through the manager instead of being written directly, so the
    // change reaches setArguments as key 2 with a null pointer.
    if (getNode() != nullptr)
        manager.setArguments(getNode(), PortObserverNode::kObservedKey, engine::Arguments::ofPointer(nullptr));
}

void PortObserver::nodeLenderGone(EngineObject&) {
    mObservedLender = nullptr;
}

void PortObserver::setEngineSharedMemoryHelper(EngineSharedMemoryHelper* value) {
    PortObserverBase::setEngineSharedMemoryHelper(value);
    EngineObjectNode* node = getNode();
    // Without a node or a current manager nothing can be posted, and the base class has already
    // stored the value.
    if (node == nullptr || engine::currentNodeManager() == nullptr) {
        return; // the node made later takes the helper itself
    }
    common_atoms::releaseRetiredSamplerData();
    postArguments(node, PortObserverNode::kHelperKey, engine::Arguments::ofPointer(adoptHelperNode(value, node)));
}

// Ownership passes back to the caller: clearing mHelper keeps the destructor from deleting the
// child. The null test matters because a null child would equal an empty mHelper, and setParent
// would then be called on null.
bool PortObserverNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr || child != mHelper) {
        return EngineObjectNode::forgetChild(child);
    }
    mHelper = nullptr;
    child->setParent(nullptr);
    return true;
}

engine::Outport* PortObserverNode::observedOutport() const {
    // A negative index has to be refused before the cast, which would turn -1 into 4294967295.
    if (mObserved == nullptr || mPortIndex < 0) {
        return nullptr;
    }
    return mObserved->getOutport(static_cast<uint32>(mPortIndex));
}

// ---- AudioPortObserverNode

engine::ProcessCallback AudioPortObserverNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&AudioPortObserverNode::observe>(this);
}

void AudioPortObserverNode::observe(engine::ProcessContext& context) {
    base::core::uint8* record = this->record(kRecordBytes);
    const auto* port = dynamic_cast<const engine::AudioOutport*>(observedOutport());
    const engine::AudioBuffer* buffer = port == nullptr ? nullptr : port->chainEndAudioBuffer();
    if (record == nullptr || buffer == nullptr) {
        return;
    }
    const int32 channels = buffer->channels();
    if (buffer->bytesPerSample() == 8) {
        const double* values = buffer->samples64();
        const auto left = static_cast<float>(values[0]);
        const auto right = static_cast<float>(channels > 1 ? values[1] : values[0]);
        storeField<float>(record, 0, left);
        storeField<float>(record, 4, right);
        storeField<float>(record, 8, left);
        storeField<float>(record, 12, right);
        record[1042] = buffer->isConstant() ? 1 : 0;
        return;
    }
    const float* values = buffer->samples();
    // At least eight values are read even when the buffer needs fewer: a constant stereo buffer
    // gives 2 * 1 = 2, raised to 8.
    const int32 n = std::max(8, channels * (buffer->isConstant() ? 1 : context.mFrames));
    if (channels == 1) {
        float sum = 0.0f;
        float peak = 0.0f;
        for (int32 i = 0; i < n; ++i) {
            // The mean keeps the sign while the peak uses magnitudes: values alternating between
            // 0.5 and -0.5 give a mean of 0 and a peak of 0.5.
            sum += values[i];
            peak = std::max(peak, std::fabs(values[i]));
        }
        storeField<float>(record, 0, sum / static_cast<float>(n));
        storeField<float>(record, 4, sum / static_cast<float>(n));
        storeField<float>(record, 8, peak);
        storeField<float>(record, 12, peak);
    } else {
        // Even positions feed the left, odd ones the right; storage comes in groups of eight, so a last group of
        // four completed by two more values stays inside the buffer.
        const int32 groups = (n + 3) / 4 * 4;
        float sums[2] = {0.0f, 0.0f};
        float peaks[2] = {0.0f, 0.0f};
        for (int32 i = 0; i < groups; ++i) {
            sums[i & 1] += values[i];
            peaks[i & 1] = std::max(peaks[i & 1], std::fabs(values[i]));
        }
        // Each side received half of the n values, hence the factor 2. Four stereo frames give n =
        // 8, so a left sum of 2.0 becomes 2.0 * 2 / 8 = 0.5.
        storeField<float>(record, 0, sums[0] * 2.0f / static_cast<float>(n));
        storeField<float>(record, 4, sums[1] * 2.0f / static_cast<float>(n));
        storeField<float>(record, 8, peaks[0]);
        storeField<float>(record, 12, peaks[1]);
    }
    for (int32 f = 0; f < context.mFrames; ++f) {
        // The countdown carries over between blocks, so the spacing stays at 100 frames whatever
        // the block size. With 64-frame blocks, frame 0 writes and the block ends at 36; the next
        // write falls on frame 36 of the second block.
        if (mWaveformCountdown <= 0) {
            // The index starts at the last entry, so the first write wraps to entry 0.
            mWaveformIndex = mWaveformIndex >= kWaveformEntries - 1 ? 0 : mWaveformIndex + 1;
            const double scaled = std::trunc(static_cast<double>(buffer->sample(f, 0)) * 127.0);
            // NaN becomes 0 and the rest is clamped before the cast, because converting an
            // out-of-range double to an integer is undefined. For example, 0.5 gives 63 and -1.2
            // gives -152, clamped to -128.
            const auto byte = static_cast<base::core::int8>(std::isnan(scaled) ? 0.0 : std::clamp(scaled, -128.0, 127.0));
            storeField<base::core::uint16>(record, 16, static_cast<base::core::uint16>(mWaveformIndex));
            // The ring occupies bytes 18 to 1041, directly before the constant flag at 1042.
            storeField<base::core::int8>(record, 18u + static_cast<uint32>(mWaveformIndex), byte);
            mWaveformCountdown += kWaveformInterval;
        }
        --mWaveformCountdown;
    }
    record[1042] = buffer->isConstant() ? 1 : 0;
}

// ---- DiscreteParameterPortObserverNode

engine::ProcessCallback DiscreteParameterPortObserverNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&DiscreteParameterPortObserverNode::observe>(this);
}

void DiscreteParameterPortObserverNode::observe(engine::ProcessContext&) {
    base::core::uint8* record = this->record(kRecordBytes);
    const auto* port = dynamic_cast<const engine::EventOutport*>(observedOutport());
    if (record == nullptr || port == nullptr) {
        return;
    }
    // No null check is needed on the observed node: a non-null port can only have come from it.
    ComponentNode* component = observedNode()->asComponentNode();
    const int32 code = component == nullptr ? 29 : component->outportLayoutCode(portIndex());
    const engine::EventBufferBase* events = analysis::eventsOf(port);
    int32 value = 0;
    if (events != nullptr && !events->isEmpty()) {
        // The port's layout code decides how the payload is read: one byte reduced to 0 or 1, or a
        // whole int32. Any other layout reports 0 even when events are present.
        if (code == engine::kBoolParameterCode) {
            value = analysis::payloadAt<base::core::uint8>(*events, 0) != 0 ? 1 : 0;
        } else if (code == engine::kIntParameterCode || code == engine::kIntEventCode) {
            value = analysis::payloadAt<int32>(*events, 0);
        }
    }
    storeField<int32>(record, 0, value);
}

// ---- EventPortObserverNode

engine::ProcessCallback EventPortObserverNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&EventPortObserverNode::observe>(this);
}

void EventPortObserverNode::observe(engine::ProcessContext&) {
    base::core::uint8* record = this->record(kRecordBytes);
    const auto* port = dynamic_cast<const engine::EventOutport*>(observedOutport());
    if (record == nullptr || port == nullptr) {
        return;
    }
    const engine::EventBufferBase* events = analysis::eventsOf(port);
    const int32 previous = loadField<int32>(record, 0);
    // The record itself holds the countdown, so an unexpected value read back is bounded first:
    // 500 is treated as 10 and gives 9, while 1, 0 or a negative value gives 0.
    int32 next = previous >= 2 ? std::min(previous, kActivityBlocks) - 1 : 0;
    if (events != nullptr && !events->isEmpty()) {
        // A new event restarts the full count, even in the middle of a countdown.
        next = kActivityBlocks;
    }
    storeField<int32>(record, 0, next);
}

} // namespace vnl::core
