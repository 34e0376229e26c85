/*
 * Gives a nested chain's mixer strip a mute signal that joins its own mute with that of the
 * enclosing track. The constructor queues a runnable that later sends the track's mute outport to
 * the node as an argument, and setArguments connects it to the second input of the or processor.
 * Each block runs that processor before the strip, whose mute expression and sends read its
 * output.
 */
#include "engine/slave/model/device/DeviceChainMixerModuleNode.h"

#include "base/core/SmartPtr.h"
#include "engine/core/core/Arguments.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/port/PortLayout.h"
#include "engine/slave/model/device/DeviceChainMixerModule.h"
#include "engine/slave/model/mixer/SendModuleNode.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackNode.h"
#include "solvane/lib/core/ObjectManager.h"
#include "solvane/lib/core/Runnable.h"

#include <memory>

namespace vnl::core {

namespace {

engine::ProcessorPortLayouts muteOrLayouts() {
    return {0, engine::PortLayout({engine::kBoolParameterCode, engine::kBoolParameterCode}),
            engine::PortLayout({engine::kBoolParameterCode})};
}

/// Binds a chain strip to its track's mute once both have nodes; holds both objects until it is destroyed.
class BindToTrackRunnable final : public solvane::core::Runnable {
public:
    BindToTrackRunnable(DeviceChainMixerModule* module, Track* track) : mModule(module), mTrack(track) {}

    void run() override {
        // Only the node's constructor queues this runnable, so giving up here leaves the strip on
        // its own mute.
        if (mModule->getNode() == nullptr || mTrack->getNode() == nullptr)
            return;
        auto* trackNode = dynamic_cast<TrackNode*>(mTrack->getNode());
        MixerModuleNode* trackMixer = trackNode != nullptr ? trackNode->mixerNode() : nullptr;
        if (trackMixer == nullptr || trackMixer->muteAtomOutport() == nullptr)
            return;
        mModule->sendArgumentsToNode(DeviceChainMixerModule::kTrackMuteKey,
                                     engine::Arguments::ofPointer(trackMixer->muteAtomOutport()));
    }

private:
    base::core::SmartPtr<DeviceChainMixerModule> mModule;
    base::core::SmartPtr<Track> mTrack;
};

} // namespace

EngineObjectNode* DeviceChainMixerModule::createNode() {
    return new DeviceChainMixerModuleNode(this);
}

DeviceChainMixerModuleNode::DeviceChainMixerModuleNode(DeviceChainMixerModule* module)
    : MixerModuleNode(module), mMuteOr(muteOrLayouts()) {
    // With one source on both inputs the processor repeats it: a muted strip gives true|true =
    // true, an unmuted one false|false = false.
    mMuteOr.connectInput(0, muteAtomOutport());
    mMuteOr.connectInput(1, muteAtomOutport());
    auto* track = dynamic_cast<Track*>(module->findAncestor(TrackBase::getStaticClassDefinition()));
    solvane::core::ObjectManager* manager = solvane::core::ObjectManager::forObject(module);
    // Without an enclosing track or a manager nothing is queued, and both inputs stay on the own
    // mute.
    if (track != nullptr && manager != nullptr)
        manager->addDeferredRunnable(std::make_unique<BindToTrackRunnable>(module, track));
}

DeviceChainMixerModuleNode::~DeviceChainMixerModuleNode() = default;

void DeviceChainMixerModuleNode::initialize() {
    MixerModuleNode::initialize();
    mMuteOr.setParent(this);
    mMuteOr.updateProcessCallback();
}

void DeviceChainMixerModuleNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != DeviceChainMixerModule::kTrackMuteKey) {
        MixerModuleNode::setArguments(key, arguments);
        return;
    }
    // A malformed argument leaves the present connection alone; a null pointer with the right tag
    // is a valid value and puts the own mute back on input 1.
    if (arguments == nullptr || arguments->count() < 1 || arguments->tagAt(0) != engine::Arguments::kPointer)
        return;
    mTrackMute = static_cast<engine::Outport*>(arguments->pointerAt(0));
    mMuteOr.connectInput(1, mTrackMute != nullptr ? mTrackMute : muteAtomOutport());
    mMuteOr.updateProcessCallback();
    refresh();
}

void DeviceChainMixerModuleNode::removedFromGraph() {
    stopListening();
    MixerModuleNode::removedFromGraph();
}

void DeviceChainMixerModuleNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    // The base goes first so that the connection made below is the last one on the send's input 2.
    MixerModuleNode::insertChild(list, child, index);
    if (auto* send = dynamic_cast<SendModuleNode*>(child); send != nullptr && list == MixerModule::kSendsList) {
        send->connectInput(2, muteSignalOutport());
        send->updateProcessCallback();
    }
}

// The base decides whether the strip runs at all; only the function to run is replaced.
engine::ProcessCallback DeviceChainMixerModuleNode::getProcessCallback() {
    return MixerModuleNode::getProcessCallback().isEmpty()
               ? engine::ProcessCallback{}
               : engine::ProcessCallback::bind<&DeviceChainMixerModuleNode::processChain>(this);
}

void DeviceChainMixerModuleNode::buildMuteExpression() {
    mExpression = makeExpression(3, "!b&(a|c)");
    // Input 0 is a: with a = 1 and b = 0 the result is 1 whatever c is, while b = 1 gives 0 in
    // every case.
    mExpression->connectInput(0, muteSignalOutport());
    useExpression(mExpression.get());
}

void DeviceChainMixerModuleNode::processChain(engine::ProcessContext& context) {
    joinEnclosingTrack(this);
    // Has to run before processStrip, which would otherwise read the mute signal left by the block
    // before.
    if (!mMuteOr.processCallback().isEmpty())
        mMuteOr.processCallback().invoke(context);
    processStrip(context);
}

} // namespace vnl::core
