/*
 * Each setter stores its value in the generated base first, then sends it to the graph node as a
 * keyed argument, which setArguments() unpacks into the node's own state. The node therefore
 * answers isTrueMono() from its copy and reads the model object only in its constructor.
 */
#include "engine/slave/model/device/DeviceContents.h"

#include "base/core/Assert.h"
#include "engine/core/core/Arguments.h"

namespace vnl::core {

EngineObjectNode* DeviceContents::createNode() {
    return new DeviceContentsNode(this);
}

int32 DeviceContents::voiceCount() const {
    return getAllocatedVoices();
}

void DeviceContents::setAllocatedVoices(int32 value) {
    DeviceContentsBase::setAllocatedVoices(value);
    sendArgumentsToNode(RootGenericModuleNode::kVoiceCountKey, engine::Arguments::ofInt(value));
    // Queued after the node's count in the same batch, so every atom's new count lands after it.
    for (int32 i = 0; i < getComponentsToExecuteCount(); ++i) {
        if (Component* item = getComponentToExecute(i)) {
            item->updateVoiceCount();
        }
    }
}

void DeviceContents::setTrueMono(bool value) {
    DeviceContentsBase::setTrueMono(value);
    sendArgumentsToNode(RootGenericModuleNode::kTrueMonoKey, engine::Arguments::ofBool(value));
}

// A node without contents starts in true mono; the null test comes first, so nothing is read
// through a null pointer.
DeviceContentsNode::DeviceContentsNode(DeviceContents* contents)
    : RootGenericModuleNode(contents), mTrueMono(contents == nullptr || contents->getTrueMono()) {}

void DeviceContentsNode::setArguments(int32 key, engine::Arguments* arguments) {
    const bool hasValue = arguments != nullptr && arguments->count() > 0;
    // An empty or null argument list turns true mono off here, whereas the voice count below keeps
    // its last value.
    if (key == kTrueMonoKey) {
        mTrueMono = hasValue && arguments->boolAt(0);
    } else if (key == kVoiceCountKey) {
        if (hasValue) {
            setVoiceCount(arguments->intAt(0));
        }
    } else {
        RootGenericModuleNode::setArguments(key, arguments);
    }
}

bool DeviceContentsNode::supportsAutoSuspend() const {
    return true;
}

bool DeviceContentsNode::isTrueMono() const {
    return mTrueMono;
}

} // namespace vnl::core
