/*
 * Builds a two-channel listening mix each audio block and hands it to a source node that other
 * nodes can read from. The model class posts its flag changes to the node by key, and the node
 * reads its own copies while a block runs. initialize() must run before processBlock(), because it
 * fetches the two child nodes and connects the source's input to mOutput. Within a block the order
 * is fixed: fill mOutput, fold it to mono if asked, then run the source that reads it.
 */
#include "engine/slave/model/routing/MonitoringRouter.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/routing/AudioDestinationNodes.h"
#include "engine/slave/model/routing/RoutingSupport.h"
#include "engine/slave/model/routing/MonitoringAudioDestination.h"
#include "engine/slave/model/routing/SendAudioSource.h"

#include <algorithm>

namespace vnl::core {

namespace {

constexpr int32 kConstantSamples = 8;

// Swaps in the object's node and deletes the one held before. When getOrCreateNode() returns the
// node already held, nothing is deleted, so a repeated initialize() does not destroy a node still
// in use. A null object yields null.
EngineObjectNode* takeNode(EngineObjectNode* previous, EngineObject* object) {
    EngineObjectNode* node = object != nullptr ? object->getOrCreateNode() : nullptr;
    if (node != previous)
        delete previous;
    return node;
}

} // namespace

// ---- model

EngineObjectNode* MonitoringRouter::createNode() {
    return new MonitoringRouterNode(this, getDestination(), getSourceToPull(), getMonoPreview(), getSoloAsCue());
}

void MonitoringRouter::setMonoPreview(bool value) {
    if (value == getMonoPreview())
        return;
    // The model value is stored before the post, so a node created later by createNode() starts
    // with the same flag that an existing node receives through setArguments().
    MonitoringRouterBase::setMonoPreview(value);
    postToNode(this, MonitoringRouterNode::kMonoPreviewKey, engine::Arguments::ofBool(value));
}

void MonitoringRouter::setSoloAsCue(bool value) {
    if (value == getSoloAsCue())
        return;
    MonitoringRouterBase::setSoloAsCue(value);
    postToNode(this, MonitoringRouterNode::kSoloAsCueKey, engine::Arguments::ofBool(value));
}

// ---- node

MonitoringRouterNode::MonitoringRouterNode(MonitoringRouter* router, EngineObject* destination, EngineObject* source,
                                           bool monoPreview, bool soloAsCue)
    : EngineObjectNode(router), mDestination(destination), mSource(source), mMonoPreview(monoPreview),
      mSoloAsCue(soloAsCue), mOutput(2, kMaxFrames) {}

MonitoringRouterNode::~MonitoringRouterNode() {
    delete mSourceNode;
    delete mDestinationNode;
}

void MonitoringRouterNode::initialize() {
    EngineObjectNode::initialize();
    mSourceNode = takeNode(mSourceNode, mSource);
    mDestinationNode = takeNode(mDestinationNode, mDestination);
    // Null when the node is missing or is of another kind; processBlock() then outputs silence.
    mAudioDestination = dynamic_cast<AudioDestinationNode*>(mDestinationNode);
    if (mSourceNode != nullptr) {
        mSourceNode->connectInput(0, &mOutput);
        mSourceNode->setParent(this);
        // Refreshed last, once the input and parent are set; processBlock() runs the source only
        // if this callback is not empty.
        mSourceNode->updateProcessCallback();
    }
    if (mDestinationNode != nullptr)
        mDestinationNode->setParent(this);
}

void MonitoringRouterNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0)
        return;
    if (key == kMonoPreviewKey)
        mMonoPreview = arguments->boolAt(0);
    else if (key == kSoloAsCueKey)
        mSoloAsCue = arguments->boolAt(0);
}

bool MonitoringRouterNode::forgetChild(EngineObjectNode* child) {
    bool found = false;
    // Two separate tests, so a node held in both roles is dropped from both. Clearing the pointers
    // keeps the destructor from deleting the child a second time.
    if (child == mSourceNode) {
        mSourceNode = nullptr;
        found = true;
    }
    if (child == mDestinationNode) {
        mDestinationNode = nullptr;
        mAudioDestination = nullptr;
        found = true;
    }
    return found;
}

void MonitoringRouterNode::processBlock(engine::ProcessContext& context) noexcept {
    // Limits the copy to what mOutput holds: 2048 frames become 1024, and a negative count becomes
    // 0.
    const int32 frames = std::clamp(context.mFrames, 0, kMaxFrames);
    engine::AudioBuffer& out = *mOutput.buffer();
    if (AudioDestinationNode* destination = mAudioDestination) {
        destination->collectInputs(context);
        out.copyFrom(destination->outputBuffer(), frames);
    } else {
        // Silence is written as eight zero samples plus the constant flag, so the rest of the
        // buffer is left as it was.
        std::fill(out.samples(), out.samples() + kConstantSamples, 0.0F);
        out.setConstant(true);
    }
    if (mMonoPreview) {
        float* samples = out.samples();
        // Samples are interleaved in pairs. 64 frames give 128 samples to fold, while a constant
        // buffer still gets its first eight folded. A pair of 0.8 and 0.2 becomes 0.5 and 0.5.
        const int32 count = std::max(out.isConstant() ? 0 : frames * 2, kConstantSamples);
        for (int32 i = 0; i + 1 < count; i += 2) {
            const float mean = (samples[i] + samples[i + 1]) * 0.5F;
            samples[i] = mean;
            samples[i + 1] = mean;
        }
    }
    if (mSourceNode != nullptr && !mSourceNode->processCallback().isEmpty())
        mSourceNode->processCallback().invoke(context);
}

} // namespace vnl::core
