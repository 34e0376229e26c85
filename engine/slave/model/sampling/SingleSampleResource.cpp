/*
 * Carries one sample's file and playback settings from the model object to the data that voices
 * read. createNode() builds the data complete from the model's current values; afterwards a setter
 * stores its value in the base class and queues a keyed record, which setArguments() writes into
 * the same data. The file travels as a pointer record, and the media it displaces goes to the
 * retire queue that createNode() and setLocalPlaybackPath() empty. The data also holds a pointer
 * to the helper node, which must be cleared before that node goes, since voices can keep the data
 * longer than its node.
 */
#include "engine/slave/model/sampling/SingleSampleResource.h"

#include "engine/slave/model/sampling/SampleResourceMedia.h"

#include <algorithm>
#include <memory>

namespace vnl::core {

using common_atoms::SampleResourceMedia;
using common_atoms::SampleSettings;

namespace {

/// The file of `path`, or null for an empty path (model thread).
std::unique_ptr<SampleResourceMedia> bindMedia(const base::core::String& path) {
    // Null stands for "no file" from here on: the data accepts it, and the node takes it as a
    // valid media record.
    if (path.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<SampleResourceMedia>(path);
}

} // namespace

// ---- node

SingleSampleResourceNode::SingleSampleResourceNode(EngineObject* object, common_atoms::SingleSampleResourceData* data)
    : SamplerResourceNode(object), mData(data) {}

// Voices may still hold the data, so the publisher is cleared before the helper is deleted; the
// other way round, a voice stopping in between could publish through a freed node. After
// forgetChild() the pointer is null and the delete does nothing.
SingleSampleResourceNode::~SingleSampleResourceNode() {
    mData->setCountPublisher(nullptr);
    delete mCountHelper;
}

// The -1 matches no Key, so a value forwarded under it ends in the default case of setArguments();
// under 0 it would be taken for a media pointer. Without a helper node the publisher is set to
// null.
void SingleSampleResourceNode::takeCountHelper(EngineSharedMemoryHelper* helper) {
    mCountHelper = adoptHelperNode(helper, this);
    if (mCountHelper != nullptr) {
        // The helper's enabled flag means nothing here, and key 0 of this node is the media.
        mCountHelper->forwardTo(this, -1);
    }
    mData->setCountPublisher(mCountHelper);
}

// Only the publisher is cleared. mCountHelper stays set because this node still owns the helper
// and deletes it in its destructor.
void SingleSampleResourceNode::removedFromGraph() {
    mData->setCountPublisher(nullptr);
}

// Other children, and null, go to the base class. For the helper, publishing stops first; nulling
// mCountHelper then ends the ownership, so the destructor will not delete a node that now belongs
// elsewhere.
bool SingleSampleResourceNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr || child != mCountHelper) {
        return SamplerResourceNode::forgetChild(child);
    }
    mData->setCountPublisher(nullptr);
    mCountHelper = nullptr;
    child->setParent(nullptr);
    return true;
}

// Runs on the audio thread, so it must neither lock nor free. A record without a value is ignored,
// as is an unknown key.
void SingleSampleResourceNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1) {
        return;
    }
    SampleSettings& s = mData->editSettings();
    switch (key) {
    case kMediaKey: {
        // The record's raw pointer gets its owner here. A null pointer is valid and leaves the
        // sample without a file.
        std::unique_ptr<SampleResourceMedia> old = mData->replaceMedia(
            std::unique_ptr<SampleResourceMedia>(static_cast<SampleResourceMedia*>(arguments->pointerAt(0))));
        // With no previous media there is nothing to retire. Once the queue has accepted the old
        // one, the release() below must follow, or the unique_ptr would delete it here and the
        // queue would delete it again.
        if (old != nullptr && !common_atoms::retireOnModelThread(
                                  old.get(), [](void* m) { delete static_cast<SampleResourceMedia*>(m); })) {
            // A full retire queue: keep the old file bound and drop the new one unfreed, since nothing may be given
            // back on the audio thread (only after thousands of swaps between two model ticks).
            old = mData->replaceMedia(std::move(old));
        }
        (void)old.release();
        break;
    }
    case kLoopModeKey:
        // The clamp keeps the cast within the enum: 5 becomes PingPong and -1 becomes Off.
        s.mLoopMode = static_cast<common_atoms::LoopMode>(std::clamp(arguments->intAt(0), 0, 2));
        break;
    case kReverseKey:
        s.mReverse = arguments->boolAt(0);
        break;
    case kKeytrackKey:
        s.mKeytrack = arguments->doubleAt(0);
        break;
    case kRootKeyKey:
        s.mRootKey = arguments->intAt(0);
        break;
    case kFineTuneKey:
        s.mFineTune = static_cast<float>(arguments->doubleAt(0));
        break;
    case kGainDbKey:
        s.mGainDb = static_cast<float>(arguments->doubleAt(0));
        break;
    case kSampleStartKey:
        s.mSampleStart = arguments->doubleAt(0);
        break;
    case kSampleEndKey:
        s.mSampleEnd = arguments->doubleAt(0);
        break;
    case kLoopStartKey:
        s.mLoopStart = arguments->doubleAt(0);
        break;
    case kLoopEndKey:
        s.mLoopEnd = arguments->doubleAt(0);
        break;
    case kLoopCrossfadeLengthKey:
        s.mLoopCrossfadeLength = arguments->doubleAt(0);
        break;
    default:
        break;
    }
}

// ---- model object

SampleSettings SingleSampleResource::currentSettings() const {
    // Has to cover every setting that setArguments() can change, because a new node gets its
    // starting values only from here.
    SampleSettings s;
    s.mSampleStart = getSampleStart();
    s.mSampleEnd = getSampleEnd();
    s.mLoopStart = getLoopStart();
    s.mLoopEnd = getLoopEnd();
    s.mLoopCrossfadeLength = getLoopCrossfadeLength();
    s.mKeytrack = getKeytrack();
    s.mRootKey = getRootKey();
    s.mFineTune = static_cast<float>(getFineTune());
    s.mGainDb = static_cast<float>(getGainDb());
    // No loop mode counts as Off, matching the 0 that setLoopMode() sends for null.
    s.mLoopMode = getLoopMode() != nullptr ? static_cast<common_atoms::LoopMode>(getLoopMode()->getOrdinal())
                                           : common_atoms::LoopMode::Off;
    s.mReverse = getReverse();
    return s;
}

EngineObjectNode* SingleSampleResource::createNode() {
    // Called on the model thread, so it is a good moment to destroy what the audio thread has
    // retired.
    common_atoms::releaseRetiredSamplerData();
    auto* data = new common_atoms::SingleSampleResourceData(currentSettings(), bindMedia(getLocalPlaybackPath()));
    auto* node = new SingleSampleResourceNode(this, data);
    node->takeCountHelper(getEngineSharedMemoryHelper());
    return node;
}

void SingleSampleResource::setLocalPlaybackPath(const base::core::String& value) {
    SingleSampleResourceBase::setLocalPlaybackPath(value);
    common_atoms::releaseRetiredSamplerData();
    // Checked before binding, so that no file is opened for a record that could not be delivered.
    // The base class already has the path, and createNode() reads it from there.
    if (getNode() == nullptr || engine::currentNodeManager() == nullptr) {
        return; // the node binds the file when it is made
    }
    std::unique_ptr<SampleResourceMedia> media = bindMedia(value);
    // Ownership of the media moves into the record as a raw pointer. The media it displaces is
    // destroyed by a later releaseRetiredSamplerData(), not by the call above.
    sendToResourceNode(*this, SingleSampleResourceNode::kMediaKey, engine::Arguments::ofPointer(media.release()));
}

// As in the setters below, the base class stores the value first: without a node the record is
// just freed, and createNode() later picks the value up through currentSettings().
void SingleSampleResource::setKeytrack(double value) {
    SingleSampleResourceBase::setKeytrack(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kKeytrackKey, engine::Arguments::ofDouble(value));
}

void SingleSampleResource::setRootKey(base::core::int32 value) {
    SingleSampleResourceBase::setRootKey(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kRootKeyKey, engine::Arguments::ofInt(value));
}

void SingleSampleResource::setFineTune(double value) {
    SingleSampleResourceBase::setFineTune(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kFineTuneKey, engine::Arguments::ofDouble(value));
}

void SingleSampleResource::setGainDb(double value) {
    SingleSampleResourceBase::setGainDb(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kGainDbKey, engine::Arguments::ofDouble(value));
}

void SingleSampleResource::setSampleStart(double value) {
    SingleSampleResourceBase::setSampleStart(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kSampleStartKey, engine::Arguments::ofDouble(value));
}

void SingleSampleResource::setSampleEnd(double value) {
    SingleSampleResourceBase::setSampleEnd(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kSampleEndKey, engine::Arguments::ofDouble(value));
}

void SingleSampleResource::setLoopStart(double value) {
    SingleSampleResourceBase::setLoopStart(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kLoopStartKey, engine::Arguments::ofDouble(value));
}

void SingleSampleResource::setLoopEnd(double value) {
    SingleSampleResourceBase::setLoopEnd(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kLoopEndKey, engine::Arguments::ofDouble(value));
}

void SingleSampleResource::setLoopCrossfadeLength(double value) {
    SingleSampleResourceBase::setLoopCrossfadeLength(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kLoopCrossfadeLengthKey, engine::Arguments::ofDouble(value));
}

void SingleSampleResource::setLoopMode(LoopMode* value) {
    SingleSampleResourceBase::setLoopMode(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kLoopModeKey,
                       engine::Arguments::ofInt(value != nullptr ? static_cast<int32>(value->getOrdinal()) : 0));
}

void SingleSampleResource::setReverse(bool value) {
    SingleSampleResourceBase::setReverse(value);
    sendToResourceNode(*this, SingleSampleResourceNode::kReverseKey, engine::Arguments::ofBool(value));
}

} // namespace vnl::core
