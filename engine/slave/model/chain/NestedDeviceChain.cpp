/*
 * Runs one nested chain per block: the input summation point first, then the device chain, then
 * the mixer. Setters on the model object store a value and send it under a key, and setArguments
 * applies it to the node's own copy. The output ports are redirected rather than filled: they
 * point at the mixer and device chain, or straight at the inputs when nothing has to run. Since
 * that choice depends on inputs, the active flag and the children's callbacks, changes to these
 * are followed by updateOutputRouting. A chain with nothing to run puts itself to sleep, and input
 * activity or a child that gains a callback wakes it.
 */
#include "engine/slave/model/chain/NestedDeviceChain.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/slave/model/device/DeviceChain.h"
#include "engine/slave/model/device/DeviceChainMixerModule.h"
#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/device/DeviceNode.h"
#include "engine/slave/model/routing/ChannelAudioDestination.h"
#include "schema/vantel_core/DeviceChainMixerModuleBase.h"

#include <algorithm>

namespace vnl::core {
namespace {

// The answer for a port index that has no port.
constexpr int32 kNoLayout = 29;

bool hasCallback(const engine::Processable* processable) {
    return processable != nullptr && !processable->processCallback().isEmpty();
}

/// The node of `object` as a component node, made when it has none; null without object or node class.
ComponentNode* componentNodeOf(EngineObject* object) {
    EngineObjectNode* node = object == nullptr ? nullptr : object->getOrCreateNode();
    return node == nullptr ? nullptr : node->asComponentNode();
}

/// True unless the audio at the end of `port`'s chain is constant zero (or missing).
bool sounding(const engine::Outport* port) noexcept {
    const auto* buffer = port == nullptr ? nullptr : static_cast<const engine::AudioBuffer*>(port->chainEndBuffer());
    if (buffer == nullptr) {
        return false;
    }
    // A buffer with a value per frame counts as sounding without a scan, even if its samples are
    // all zero. Only a constant one is inspected, one sample per channel.
    if (!buffer->isConstant()) {
        return true;
    }
    for (int32 c = 0; c < buffer->channels(); ++c) {
        if (buffer->samples()[c] != 0.0F) {
            return true;
        }
    }
    return false;
}

// A missing or empty record gives the fallback. The play key passes its current value and so stays
// as it is, while the two channel settings go to -1.
int32 intOf(const engine::Arguments* arguments, int32 fallback) {
    return arguments != nullptr && arguments->count() > 0 ? arguments->intAt(0) : fallback;
}

// A missing or empty record reads as false, so an active message without a value switches the
// chain off.
bool boolOf(const engine::Arguments* arguments) {
    return arguments != nullptr && arguments->count() > 0 && arguments->boolAt(0);
}

} // namespace

int32 NestedDeviceChainContainerNode::inportLayoutCode(int32 index) {
    return index == 0 ? engine::kStereoAudioCode : index == 1 ? engine::kNoteEventCode : kNoLayout;
}

int32 NestedDeviceChainContainerNode::outportLayoutCode(int32 index) {
    // The kinds are packed from the front: a container with only a note output reports the note
    // code at index 0 and no layout at index 1.
    int32 kinds[2] = {kNoLayout, kNoLayout};
    int32 count = 0;
    if (hasAudioOutput()) {
        kinds[count++] = engine::kStereoAudioCode;
    }
    if (hasNoteOutput()) {
        kinds[count++] = engine::kNoteEventCode;
    }
    return index >= 0 && index < 2 ? kinds[index] : kNoLayout;
}

// The inputs start on the silent and null ports instead of null pointers, so routing works before
// a container connects anything. Without a model object the node is active and both channel
// settings are -1.
NestedDeviceChainNode::NestedDeviceChainNode(NestedDeviceChain* chain)
    : ComponentNode(chain),
      mDedicatedNotes(engine::kNoteEventCode, kDedicatedCapacity),
      mAudioInput(&engine::AudioOutport::silence(2)),
      mNoteInput(&engine::nullOutport()),
      mActive(chain == nullptr || chain->getActive()),
      mFilterChannel(chain == nullptr ? -1 : chain->getFilterNoteChannel()),
      mOverrideChannel(chain == nullptr ? -1 : chain->getOverrideNoteChannel()) {}

// The node owns these three children. One handed back through forgetChild has its pointer set to
// null and is not deleted here.
NestedDeviceChainNode::~NestedDeviceChainNode() {
    delete mDeviceChain;
    delete mMixer;
    delete mSummation;
}

// The two ports are members that are only retargeted, so a caller may keep the pointer while the
// routing behind it changes.
engine::Outport* NestedDeviceChainNode::getOutport(uint32 index) {
    if (index == 0) {
        return &mAudioOutput;
    }
    if (index == 1) {
        return &mNoteOutput;
    }
    return nullptr;
}

bool NestedDeviceChainNode::connectInput(uint32 index, engine::Outport* source) {
    if (index == 0) {
        // Null means disconnect and is replaced by silence, so mAudioInput always points to a
        // port.
        mAudioInput = source != nullptr ? source : &engine::AudioOutport::silence(2);
        // In effect mode the device chain listens to the summation point, which rewireInputs
        // connects, so the container's audio must not take its place.
        if (!mForEffect && mDeviceChain != nullptr) {
            mDeviceChain->connectInput(0, mAudioInput);
        }
    } else if (index == 1) {
        mNoteInput = source != nullptr ? source : &engine::nullOutport();
        // Notes take the longer way because the dedicated buffer may stand in for the port just
        // stored.
        rewireInputs();
    } else {
        return false;
    }
    // A chain that passes its input through has its outputs aimed at the input ports themselves,
    // so a new source must be followed at once.
    updateOutputRouting();
    return true;
}

// Copies the model's settings, fetches the children's nodes, then wires them. Children already
// present are kept, so a second call does not replace them.
void NestedDeviceChainNode::initialize() {
    ComponentNode::initialize();
    auto* chain = static_cast<NestedDeviceChain*>(getComponent());
    if (chain != nullptr) {
        mForEffect = chain->getIsForEffect();
        mForDrums = chain->getIsForDrums();
        mDedicatedNoteInput = chain->getHasDedicatedNoteInput();
        mPlayKey = chain->getPlayNote();
        if (mDeviceChain == nullptr && chain->getDeviceChain() != nullptr) {
            mDeviceChain = dynamic_cast<DeviceChainNode*>(chain->getDeviceChain()->getOrCreateNode());
        }
        if (mMixer == nullptr) {
            mMixer = componentNodeOf(chain->getMixer());
        }
        if (mSummation == nullptr) {
            // The summation point's node is a destination node, not a component.
            ChannelAudioDestination* point = chain->getInputSummationPoint();
            mSummation = point != nullptr ? point->getOrCreateNode() : nullptr;
        }
    }
    if (mDeviceChain != nullptr) {
        mDeviceChain->setParent(this);
        mDeviceChain->updateProcessCallback();
        // Still unpublished: the line for the latency is made here and swapped in at once.
        engine::DelayLineArguments line(std::max(chain == nullptr ? 0 : chain->getCompensationLatencyInSamples(), 0), 2,
                                        1, 1);
        // Set directly on the device chain instead of through a message, as the node is not in use
        // yet. A negative latency has been raised to 0.
        mDeviceChain->setArguments(DeviceChainNode::kInputDelayKey, &line);
    }
    if (mMixer != nullptr) {
        mMixer->setParent(this);
        mMixer->updateProcessCallback();
    }
    if (mSummation != nullptr) {
        mSummation->setParent(this);
    }
    if (mSpareAudio == nullptr) {
        mSpareAudio = std::make_unique<engine::AudioOutport>(2, kSpareFrames);
    }
    updateOutputRouting();
    rewireInputs();
}

// Applies one model change to the node's copy of the settings. Changes that decide where a child
// gets its input also rewire; unknown keys are ignored.
void NestedDeviceChainNode::setArguments(int32 key, engine::Arguments* arguments) {
    switch (key) {
    case kForDrumsKey:
        mForDrums = boolOf(arguments);
        break;
    case kForEffectKey:
        mForEffect = boolOf(arguments);
        rewireInputs();
        break;
    case kDedicatedNoteInputKey:
        mDedicatedNoteInput = boolOf(arguments);
        rewireInputs();
        break;
    case kPlayNoteKey:
        mPlayKey = intOf(arguments, mPlayKey);
        break;
    case kActiveKey:
        mActive = boolOf(arguments);
        // Bypassed should be the opposite of active, and the call is made only when it is not.
        // Active and bypassed compares true with false and wakes the chain; active and awake does
        // nothing.
        if (isBypassed() != !mActive) {
            setBypassed(!mActive);
        }
        if (!mActive) {
            invalidate();
        }
        // Comes last because the routing reads both the new active flag and the children's
        // callbacks, which the steps above may have changed.
        updateOutputRouting();
        break;
    case kCompensationKey:
        // A DelayLineArguments record: the device chain swaps in the line made on the model thread.
        if (mDeviceChain != nullptr && arguments != nullptr && arguments->count() > 0) {
            mDeviceChain->setArguments(DeviceChainNode::kInputDelayKey, arguments);
        }
        break;
    case kFilterChannelKey:
        mFilterChannel = intOf(arguments, -1);
        break;
    case kOverrideChannelKey:
        // The parallel container reads -1 as keeping the channel an event came with, so a message
        // without a value turns the override off.
        mOverrideChannel = intOf(arguments, -1);
        break;
    default:
        break; // other keys are not the chain's
    }
}

// True when there is nothing to run. Switching the chain off only takes the device chain out of
// the question: a mixer or summation point with a callback still keeps it from passing through.
bool NestedDeviceChainNode::isPassThrough() const noexcept {
    return !hasCallback(mMixer) && !hasCallback(mSummation) && (!mActive || !hasCallback(mDeviceChain));
}

void NestedDeviceChainNode::updateOutputRouting() {
    // Both outputs follow the inputs directly, so nothing is copied. The casts rely on input 0
    // being an audio port and input 1 an event port, which connectInput does not check.
    if (isPassThrough() || mDeviceChain == nullptr) {
        mAudioOutput.setTarget(static_cast<engine::AudioOutport*>(mAudioInput));
        mNoteOutput.setTarget(static_cast<engine::EventOutport*>(mNoteInput));
        return;
    }
    // The mixer handles audio only: without one the device chain's audio is used, and notes come
    // from the device chain either way.
    engine::Outport* audio = mMixer != nullptr ? mMixer->getOutport(0) : mDeviceChain->getOutport(0);
    mAudioOutput.setTarget(static_cast<engine::AudioOutport*>(audio));
    mNoteOutput.setTarget(static_cast<engine::EventOutport*>(mDeviceChain->getOutport(1)));
}

void NestedDeviceChainNode::rewireInputs() {
    if (mDeviceChain == nullptr) {
        return;
    }
    // The summation point's callback is brought up to date before its port is asked for. If it has
    // no port, the audio connection made earlier stays.
    if (mForEffect && mSummation != nullptr) {
        mSummation->updateProcessCallback();
        if (engine::Outport* summed = mSummation->getOutport(0)) {
            mDeviceChain->connectInput(0, summed);
        }
    }
    // With a dedicated input the device chain sees only what the container pushes into that
    // buffer; otherwise it reads the container's note port.
    engine::Outport* notes = mDedicatedNoteInput ? &mDedicatedNotes : mNoteInput;
    mDeviceChain->connectInput(1, notes); // rewires the device chain too
    // The mixer is connected after the device chain has been rewired, so it picks up the output
    // port that is valid afterwards.
    if (mMixer != nullptr) {
        mMixer->connectInput(0, mDeviceChain->getOutport(0));
        mMixer->updateProcessCallback();
    }
    mDeviceChain->updateProcessCallback();
}

void NestedDeviceChainNode::processCallbackChanged(const engine::ProcessCallback&) {
    updateOutputRouting();
}

void NestedDeviceChainNode::activate() {
    ComponentNode::activate();
    // A chain that is switched off leaves its mixer and summation point inactive; deactivate uses
    // the same test.
    if (mActive) {
        if (mMixer != nullptr) {
            mMixer->activate();
        }
        if (mSummation != nullptr) {
            mSummation->activate();
        }
    }
}

void NestedDeviceChainNode::deactivate() {
    if (mActive) {
        if (mMixer != nullptr) {
            mMixer->deactivate();
        }
        if (mSummation != nullptr) {
            mSummation->deactivate();
        }
    }
    // Done after the children have stopped, so the outputs are chosen by the callbacks they have
    // left, and before the base class finishes.
    updateOutputRouting();
    ComponentNode::deactivate();
}

// Called when a child's state changes. The outputs are corrected first; then a sleeping chain is
// woken if that child now has work, unless the chain is switched off.
void NestedDeviceChainNode::childChanged(engine::Processable* child) {
    updateOutputRouting();
    refresh();
    if (hasCallback(child) && isBypassed() && mActive) {
        setBypassed(false);
    }
}

engine::ProcessCallback NestedDeviceChainNode::getProcessCallback() {
    // Bound even when there is nothing to run: process finds that out itself and goes to sleep.
    return engine::ProcessCallback::bind<&NestedDeviceChainNode::process>(this);
}

void NestedDeviceChainNode::attachSettingsNode() {
    ComponentNode::attachSettingsNode();
    if (mDeviceChain != nullptr) {
        mDeviceChain->attachSettingsNode(); // and each of its devices
    }
    if (mMixer != nullptr) {
        mMixer->attachSettingsNode();
    }
    if (mSummation != nullptr) {
        mSummation->attachSettingsNode();
    }
}

// Gives up ownership: the pointer is set to null so the destructor leaves the child alone, and the
// child no longer names this node as parent. Children of other kinds go to the base class.
bool NestedDeviceChainNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr) {
        return false;
    }
    if (child == mDeviceChain) {
        mDeviceChain = nullptr;
    } else if (child == mMixer) {
        mMixer = nullptr;
    } else if (child == mSummation) {
        mSummation = nullptr;
    } else {
        return ComponentNode::forgetChild(child);
    }
    child->setParent(nullptr);
    // The outputs may still point at ports of the child just released, so they must be redirected
    // before it goes away.
    updateOutputRouting();
    return true;
}

int32 NestedDeviceChainNode::inportLayoutCode(int32 index) {
    return index == 0 ? engine::kStereoAudioCode : index == 1 ? engine::kNoteEventCode : kNoLayout;
}

int32 NestedDeviceChainNode::outportLayoutCode(int32 index) {
    return inportLayoutCode(index);
}

void NestedDeviceChainNode::invalidate() {
    if (mSummation != nullptr) {
        mSummation->deactivate(); // its output goes back to constant silence
    }
    if (mDeviceChain != nullptr) {
        mDeviceChain->invalidateDevices();
    }
}

// Acts only on a change. If the last report was audio without notes, the same report returns
// early; adding notes passes both flags on and wakes a bypassed chain. A switched-off chain
// ignores the report and keeps its old flags.
void NestedDeviceChainNode::setInputActivity(bool audioPresent, bool notesPresent) {
    if (!mActive || (audioPresent == mAudioPresent && notesPresent == mNotesPresent)) {
        return;
    }
    mAudioPresent = audioPresent;
    mNotesPresent = notesPresent;
    if (mDeviceChain != nullptr) {
        mDeviceChain->setInputActive(0, audioPresent);
        mDeviceChain->setInputActive(1, notesPresent);
    }
    // The device chain's callback may have changed with its activity, and the routing depends on
    // it.
    updateOutputRouting();
    if ((audioPresent || notesPresent) && isBypassed()) {
        setBypassed(false);
    }
}

void NestedDeviceChainNode::process(engine::ProcessContext& context) {
    // The outputs are aimed at the inputs before the chain goes to sleep, so they go on delivering
    // the input while process is not called.
    if (isPassThrough()) {
        updateOutputRouting();
        if (!isBypassed()) {
            setBypassed(true); // asleep until the container reports activity or a child gains a callback
        }
        return;
    }
    // A local copy, so that sound from the summation point counts for this block only and
    // mAudioPresent keeps what the container reported. With false from the container and a
    // sounding summation point, the device chain is told true.
    bool audio = mAudioPresent;
    if (hasCallback(mSummation)) {
        // Runs first because the device chain may read its output in this same block.
        mSummation->processCallback().invoke(context);
        audio = audio || sounding(mSummation->getOutport(0));
    }
    if (mDeviceChain != nullptr) {
        // Reported before the callback is tested, since activity can decide whether the device
        // chain has one.
        mDeviceChain->setInputActive(0, audio);
        mDeviceChain->setInputActive(1, mNotesPresent);
        if (hasCallback(mDeviceChain)) {
            mDeviceChain->processCallback().invoke(context);
        }
    }
    // Last in line, because its input is the device chain's finished output.
    if (hasCallback(mMixer)) {
        mMixer->processCallback().invoke(context);
    }
}

EngineObjectNode* NestedDeviceChain::createNode() {
    return new NestedDeviceChainNode(this);
}

// Like the setters below, it updates the model first and then sends the value; the node works with
// its old copy until setArguments receives the message.
void NestedDeviceChain::setIsForDrums(bool value) {
    NestedDeviceChainBase::setIsForDrums(value);
    sendArgumentsToNode(NestedDeviceChainNode::kForDrumsKey, engine::Arguments::ofBool(value));
}

void NestedDeviceChain::setIsForEffect(bool value) {
    NestedDeviceChainBase::setIsForEffect(value);
    sendArgumentsToNode(NestedDeviceChainNode::kForEffectKey, engine::Arguments::ofBool(value));
}

void NestedDeviceChain::setHasDedicatedNoteInput(bool value) {
    // The node rewires its note input when this message is applied, so the device chain switches
    // between buffer and port without being rebuilt.
    NestedDeviceChainBase::setHasDedicatedNoteInput(value);
    sendArgumentsToNode(NestedDeviceChainNode::kDedicatedNoteInputKey, engine::Arguments::ofBool(value));
}

void NestedDeviceChain::setPlayNote(int32 value) {
    NestedDeviceChainBase::setPlayNote(value);
    sendArgumentsToNode(NestedDeviceChainNode::kPlayNoteKey, engine::Arguments::ofInt(value));
}

void NestedDeviceChain::setActive(bool value) {
    // Off does more than mute: the node is bypassed, its summation point deactivated and its
    // devices invalidated.
    NestedDeviceChainBase::setActive(value);
    sendArgumentsToNode(NestedDeviceChainNode::kActiveKey, engine::Arguments::ofBool(value));
}

void NestedDeviceChain::setCompensationLatencyInSamples(int32 value) {
    // The base setter gets the value as given, while the delay line is made from the limited one:
    // -64 is passed on here as -64 but yields a line of 0 samples.
    NestedDeviceChainBase::setCompensationLatencyInSamples(value);
    // The stereo line is made here, off the audio thread.
    sendArgumentsToNode(NestedDeviceChainNode::kCompensationKey,
                        new engine::DelayLineArguments(std::max(value, 0), 2, 1, 1));
}

void NestedDeviceChain::setFilterNoteChannel(int32 value) {
    NestedDeviceChainBase::setFilterNoteChannel(value);
    sendArgumentsToNode(NestedDeviceChainNode::kFilterChannelKey, engine::Arguments::ofInt(value));
}

// The value is sent unchecked. The container keeps its low four bits when it rewrites an event,
// except for -1, which leaves the event's channel alone.
void NestedDeviceChain::setOverrideNoteChannel(int32 value) {
    NestedDeviceChainBase::setOverrideNoteChannel(value);
    sendArgumentsToNode(NestedDeviceChainNode::kOverrideChannelKey, engine::Arguments::ofInt(value));
}

} // namespace vnl::core
