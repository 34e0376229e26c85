/*
 * Forwards one voice's signal out of a polyphonic region by repointing a proxy outport, so no
 * samples or events are copied. Connections fill a table with one source outport per voice; the
 * start and stop calls choose an index into it. voiceStarted records only the choice and lifts the
 * bypass; process then points the proxy at the chosen source and bypasses the node until the next
 * change. voiceStopped silences the output at once and hands over to another allocated voice if it
 * finds one.
 */
#include "engine/slave/model/notes/LastVoiceAtoms.h"

#include "engine/core/port/PortCode.h"
#include "engine/slave/model/device/RootGenericModuleNode.h"

namespace vnl::common_atoms {

LastVoiceAtomNode::LastVoiceAtomNode(vnl::core::Component* atom, int32 portType) noexcept
    : ComponentNode(atom), mPortType(portType) {}

bool LastVoiceAtomNode::isAudio() const noexcept {
    return engine::isAudioCode(mPortType);
}

engine::Outport* LastVoiceAtomNode::getOutport(uint32 index) {
    if (index != 0) {
        return nullptr;
    }
    return isAudio() ? static_cast<engine::Outport*>(&mAudioOut) : &mEventOut;
}

// The casts are unchecked, so a connected source must be of the kind that mPortType names.
void LastVoiceAtomNode::pointAt(engine::Outport* target) noexcept {
    if (isAudio()) {
        mAudioOut.setTarget(static_cast<engine::AudioOutport*>(target));
    } else {
        mEventOut.setTarget(static_cast<engine::EventOutport*>(target));
    }
}

void LastVoiceAtomNode::pointAtNothing() noexcept {
    if (isAudio()) {
        mAudioOut.setTarget(mChannels > 0 ? &engine::AudioOutport::silence(mChannels) : nullptr);
    } else {
        mEventOut.setTarget(&engine::nullOutport());
    }
}

bool LastVoiceAtomNode::connectInput(uint32 index, engine::Outport* source) {
    if (index != 0) {
        return false;
    }
    for (int32 v = 0; v < std::max(mVoiceCount, 1); ++v) {
        connectVoiceInput(0, v, source);
    }
    // Needed besides the loop: connectVoiceInput repoints only for the chosen voice, and while
    // mLastVoice is -1 no index matches.
    pointAt(source);
    return true;
}

void LastVoiceAtomNode::connectVoiceInput(int32 port, int32 voice, engine::Outport* source) {
    if (port != 0 || voice < 0 || voice >= vnl::core::ModuleVoiceState::kMaxVoices) {
        return;
    }
    mVoiceOutports[static_cast<size_t>(voice)] = source;
    // Repointing happens here because the node may already be bypassed, in which case process
    // would not pick up the new source.
    if (voice == mLastVoice) {
        pointAt(source);
    }
}

void LastVoiceAtomNode::initialize() {
    ComponentNode::initialize();
    const auto* atom = dynamic_cast<const vnl::core::ComponentWithChannelCount*>(getComponent());
    mChannels = atom != nullptr ? atom->channelCount() : 0;
    if (mChannels != 1 && mChannels != 2 && mChannels != 4 && mChannels != 8) {
        mChannels = 0; // no silent outport of that count: the output reads nothing
    }
    // Touch the process-wide outports here, on the model thread.
    resetOutports();
}

void LastVoiceAtomNode::setVoiceCount(int32 count) {
    ComponentNode::setVoiceCount(count);
    if (mChannels > 0 && isAudio()) {
        mAudioOut.setTarget(&engine::AudioOutport::silence(mChannels));
    }
    // The old index may not exist under the new count, so the next voiceStarted has to choose
    // again.
    mLastVoice = -1;
}

void LastVoiceAtomNode::resetOutports() {
    if (isAudio()) {
        mAudioOut.setTarget(mChannels > 0 ? &engine::AudioOutport::silence(mChannels) : nullptr);
    }
    mEventOut.setTarget(&engine::nullOutport());
}

void LastVoiceAtomNode::activate() {
    ComponentNode::activate();
    // Choosing voice 0 gives the node a source even before a start call arrives for a particular
    // voice.
    voiceStarted(0);
}

void LastVoiceAtomNode::deactivate() {
    // Has no effect on the choice when another voice is the last one.
    voiceStopped(0);
    ComponentNode::deactivate();
}

void LastVoiceAtomNode::activateVoice(int32 voice) {
    voiceStarted(voice);
}

void LastVoiceAtomNode::deactivateVoice(int32 voice) {
    voiceStopped(voice);
}

void LastVoiceAtomNode::voiceStarted(int32 voice) {
    mLastVoice = voice;
    if (isBypassed()) {
        setBypassed(false); // switch in the node's own place of the flat graph
    }
}

// A table set through setVoiceState wins over the root's; with neither, the result is null and
// voiceStopped ends in silence.
const vnl::core::ModuleVoiceState* LastVoiceAtomNode::voiceState() const {
    if (mVoiceState != nullptr) {
        return mVoiceState;
    }
    auto* root = dynamic_cast<vnl::core::RootGenericModuleNode*>(getParentNode());
    return root != nullptr ? &root->voiceState() : nullptr;
}

void LastVoiceAtomNode::voiceStopped(int32 voice) {
    if (voice != mLastVoice) {
        return;
    }
    // Comes before the search, so the output is already silent if no candidate is found, and stays
    // so until process runs if one is.
    pointAtNothing();
    mLastVoice = -1;
    if (const vnl::core::ModuleVoiceState* state = voiceState()) {
        // Walks the active list from its end. With voices 0, 3, 5 listed and 5 stopping, 3 takes
        // over; had 3 stopped instead, the early return would have kept 5.
        for (int32 i = state->activeCount() - 1; i >= 0; --i) {
            const int32 candidate = state->activeVoice(i);
            // The stopping voice may still be listed at this point, so it is excluded by number as
            // well as by state.
            if (candidate != voice && state->state(candidate) != vnl::core::ModuleVoiceState::kFree) {
                voiceStarted(candidate);
                return;
            }
        }
    }
}

engine::ProcessCallback LastVoiceAtomNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&LastVoiceAtomNode::process>(this);
}

void LastVoiceAtomNode::process(engine::ProcessContext&) noexcept {
    // With no voice chosen, the target set by voiceStopped stays and the node still goes back to
    // bypass.
    if (mLastVoice >= 0 && mLastVoice < vnl::core::ModuleVoiceState::kMaxVoices) {
        pointAt(mVoiceOutports[static_cast<size_t>(mLastVoice)]);
    }
    if (!isBypassed()) {
        setBypassed(true); // runs once per change
    }
}

vnl::core::EngineObjectNode* LastVoiceAtom::createNode() {
    return new LastVoiceAtomNode(this, portType());
}

int32 LastVoiceAudioAtom::portType() const {
    switch (channelCount()) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        return LastVoiceAtomNode::kNoPortCode;
    }
}

int32 LastVoiceIntEventAtom::portType() const {
    return engine::kIntEventCode;
}

} // namespace vnl::common_atoms
