/*
 * Keeps a set of nested chains wired to shared audio and note inputs, runs them once per block and
 * combines what they produce. The base node connects a chain before it enters the list and
 * disconnects it before it leaves; the hooks chainInserted, chainRemoved and chainsCleared follow
 * once the list has changed. One concrete node hands out filtered notes and sums audio, the other
 * copies the notes unfiltered and merges note outputs frame by frame. Both report input activity
 * to a chain before they look at its callback, because that report can wake a sleeping chain. On
 * the model side, edits are mirrored to the node by publishing and unpublishing.
 */
#include "engine/slave/model/chain/MultiNestedDeviceChainContainer.h"
#include "engine/slave/model/chain/NoteEffectLayer.h"
#include "engine/slave/model/chain/ParallelNestedDeviceChainContainer.h"

#include "base/core/Assert.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/Engine.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {
namespace {

// The comparison against this floor is strict, so a sample of exactly this magnitude still counts
// as silence.
constexpr float kSilenceFloor = 1.1920929e-7F;

// The default applies in two cases: no engine is current, or the engine's context still reports
// zero frames. The result is therefore positive and can size a buffer.
int32 engineBlockFrames() {
    const engine::Engine* running = engine::currentEngine();
    const int32 frames = running == nullptr ? 0 : const_cast<engine::Engine*>(running)->context().mFrames;
    return frames > 0 ? frames : MultiNestedDeviceChainContainerNode::kDefaultFrames;
}

/// Adds `frames` frames of `source` into `target` (stereo both); `first` copies instead.
void accumulate(engine::AudioBuffer& target, const engine::AudioBuffer& source, int32 frames, bool first) {
    // The first source replaces the content instead of being added, so the target's earlier
    // samples play no part in the sum.
    if (first) {
        target.copyFrom(source, frames);
        return;
    }
    // A constant buffer keeps a single stereo frame that stands for the whole block. Both values
    // are read before the fill below overwrites the samples.
    if (target.isConstant()) {
        // Spread the constant frame before adding a block of its own.
        const float left = target.samples()[0];
        const float right = target.samples()[1];
        // Two constants add up to a constant, so one frame is enough: 0.25 plus 0.5 stores 0.75
        // and the target stays constant, with no loop over the block.
        if (source.isConstant()) {
            target.samples()[0] = left + source.samples()[0];
            target.samples()[1] = right + source.samples()[1];
            return;
        }
        // From here on the target holds one value per frame. Exactly `frames` frames are filled,
        // so the caller must have limited that count to what the buffer holds.
        target.setConstant(false);
        for (int32 f = 0; f < frames; ++f) {
            target.samples()[f * 2] = left;
            target.samples()[f * 2 + 1] = right;
        }
    }
    // A stride of 0 reads the single frame of a constant source again and again; other sources
    // advance by their own frame stride.
    const int32 stride = source.isConstant() ? 0 : source.frameStride();
    for (int32 f = 0; f < frames; ++f) {
        target.samples()[f * 2] += source.samples()[f * stride];
        // A mono source has no second sample in its frame, so its one sample goes to both sides.
        // With stride 1, frame 3 adds source sample 3 to target samples 6 and 7.
        target.samples()[f * 2 + 1] += source.samples()[f * stride + (source.channels() > 1 ? 1 : 0)];
    }
}

/// The note event `event` as a chain with override channel `channel` (-1: keep) receives it.
engine::NoteEvent withChannel(const engine::NoteEvent& event, int32 channel) {
    // The change is made on a copy because the same input event is still to be offered to the
    // other chains.
    engine::NoteEvent copy = event;
    if (channel == -1) {
        return copy;
    }
    // Only the low four bits count, which keeps the result within 0 to 15: an override of 17 gives
    // channel 1.
    const int32 low = channel & 15;
    copy.setChannel(low);
    // A wrapped MIDI message carries the channel a second time, in its low four bits, and both
    // places must agree. With channel 5, a message whose low byte is 0x93 ends in 0x95.
    if (event.getEventType() == engine::WRAPPED_MIDI_EVENT) {
        copy.setMidiMessage((event.getMidiMessage() & ~15) | low);
    }
    return copy;
}

} // namespace

// ---- The base

MultiNestedDeviceChainContainerNode::MultiNestedDeviceChainContainerNode(Component* container) noexcept
    : NestedDeviceChainContainerNode(container) {}

// Index 0 also gives null until initialize has made the output, so callers must be ready for null.
engine::Outport* MultiNestedDeviceChainContainerNode::getOutport(uint32 index) {
    return index == 0 ? mAudioOutput.get() : nullptr;
}

// Being virtual, this lets a derived node place another port between its own input and the chains.
// Wiring on connection and wiring on insertion both ask here, so the two cannot disagree.
engine::Outport* MultiNestedDeviceChainContainerNode::inputForChains(int32 index) {
    return index == 0 ? mAudioInput : index == 1 ? mNoteInput : nullptr;
}

// Accepts ports 0 and 1 and refuses higher ones. The source is kept as a plain pointer and may be
// null, which is why the readers of both inputs test for it.
bool MultiNestedDeviceChainContainerNode::connectInput(uint32 index, engine::Outport* source) {
    if (index > 1) {
        return false;
    }
    (index == 0 ? mAudioInput : mNoteInput) = source;
    const auto input = static_cast<int32>(index);
    // The chains get the port inputForChains names, not `source` itself, and the member is already
    // updated when that is asked.
    if (passesInputToChains(input)) {
        for (int64 i = 0; i < mChains.size(); ++i) {
            mChains.at(i)->connectInput(index, inputForChains(input));
        }
    }
    return true;
}

void MultiNestedDeviceChainContainerNode::initialize() {
    NestedDeviceChainContainerNode::initialize();
    auto* container = dynamic_cast<MultiNestedDeviceChainContainer*>(getComponent());
    if (container != nullptr) {
        for (int32 i = 0; i < container->getNestedDeviceChainsCount(); ++i) {
            NestedDeviceChain* chain = container->getNestedDeviceChain(i);
            if (EngineObjectNode* node = chain == nullptr ? nullptr : chain->getOrCreateNode()) {
                // The position is the list's current size, not `i`, so a model chain without a
                // node leaves no gap: if chain 1 has none, chain 2 lands at position 1.
                addChild(kChainsList, node, mChains.size());
            }
        }
    }
    // The size is fixed here for the life of the output, which is why process limits its frame
    // count to maxFrames.
    mAudioOutput = std::make_unique<engine::AudioOutport>(2, engineBlockFrames());
}

void MultiNestedDeviceChainContainerNode::attachSettingsNode() {
    NestedDeviceChainContainerNode::attachSettingsNode();
    for (int64 i = 0; i < mChains.size(); ++i) {
        mChains.at(i)->attachSettingsNode();
    }
}

NodeChildContainerBase* MultiNestedDeviceChainContainerNode::getChildList(int32 index) {
    return index == kChainsList ? &mChains : nullptr;
}

// Wires the chain completely before the list holds it, so a listed chain already has its inputs.
// The hook comes last and can rely on finding the chain at `index`.
void MultiNestedDeviceChainContainerNode::insertChild(int32 list, EngineObjectNode* child, int64 index) {
    if (list != kChainsList) {
        base::core::abortWithMessage("Illegal state: Unknown child type", "MultiNestedDeviceChainContainer", 133);
    }
    auto* chain = dynamic_cast<NestedDeviceChainNode*>(child);
    if (chain == nullptr) {
        return; // only nested chains live here
    }
    for (int32 input : {0, 1}) {
        if (passesInputToChains(input)) {
            chain->connectInput(static_cast<uint32>(input), inputForChains(input));
        }
    }
    chain->updateProcessCallback();
    mChains.insert(chain, index);
    // The parallel node's callback depends on whether the list is empty, and an insertion can
    // change that only when the first chain arrives.
    if (mChains.size() == 1) {
        refresh();
    }
    chainInserted(index);
}

void MultiNestedDeviceChainContainerNode::eraseChild(int32 list, EngineObjectNode* child, int64) {
    if (list != kChainsList) {
        base::core::abortWithMessage("Illegal state: Unknown child type", "MultiNestedDeviceChainContainer", 150);
    }
    // The position is looked up from the child and the one passed in is ignored, so an outdated
    // index cannot remove the wrong chain. A child that is not in the list is left alone.
    const int64 index = mChains.indexOf(child);
    if (index < 0) {
        return;
    }
    // Null makes the chain fall back to silence and the null port, so it keeps no pointer to this
    // container's inputs. Both ports are reset, even if the chain was not given them here.
    mChains.at(index)->connectInput(0, nullptr);
    mChains.at(index)->connectInput(1, nullptr);
    mChains.erase(index);
    // The hook gets the position the chain had, after the list has closed up. A derived node with
    // one record per chain must drop the record at that same position.
    chainRemoved(index);
    refresh();
}

void MultiNestedDeviceChainContainerNode::rebuildChildList(int32 list) {
    if (list != kChainsList) {
        base::core::abortWithMessage("Illegal state: Unknown child type", "MultiNestedDeviceChainContainer", 170);
    }
    // Rebuilding means emptying here: the chains are disconnected while the list can still reach
    // them, then dropped, and this method puts none back.
    for (int64 i = 0; i < mChains.size(); ++i) {
        mChains.at(i)->connectInput(0, nullptr);
        mChains.at(i)->connectInput(1, nullptr);
    }
    mChains.clear();
    chainsCleared();
    refresh();
}

bool MultiNestedDeviceChainContainerNode::audioInputPresent(int32 frames) const noexcept {
    const auto* buffer =
        mAudioInput == nullptr ? nullptr : static_cast<const engine::AudioBuffer*>(mAudioInput->chainEndBuffer());
    if (buffer == nullptr) {
        return false;
    }
    // Counts samples, not frames: 256 stereo frames make 512, a constant stereo buffer only 2. The
    // limit to maxFrames keeps the scan inside the buffer when the block is longer.
    const int32 count = (buffer->isConstant() ? 1 : std::min(frames, buffer->maxFrames())) * buffer->channels();
    return std::any_of(buffer->samples(), buffer->samples() + count,
                       [](float s) { return std::fabs(s) > kSilenceFloor; });
}

const engine::EventBufferBase* MultiNestedDeviceChainContainerNode::noteInputEvents() const noexcept {
    return mNoteInput == nullptr ? nullptr : static_cast<const engine::EventBufferBase*>(mNoteInput->chainEndBuffer());
}

// ---- The parallel container

engine::ProcessCallback ParallelNestedDeviceChainContainerNode::getProcessCallback() {
    // With no chains the callback is empty, so process will not run to lower the busy state; it
    // has to be lowered here.
    if (mChains.empty()) {
        setBusy(false);
        return {};
    }
    return engine::ProcessCallback::bind<&ParallelNestedDeviceChainContainerNode::process>(this);
}

// Works in a fixed order: empty the buffers filled last block, copy this block's notes, then
// report activity. mFed is indexed by chain position and remembers between blocks which buffers
// were written.
void ParallelNestedDeviceChainContainerNode::distributeNotes(engine::ProcessContext& context) {
    const int64 fed = std::min<int64>(mChains.size(), kMaxChains);
    for (int64 i = 0; i < fed; ++i) {
        // Only chains marked in the previous block need clearing. Without this their old notes
        // would be played again.
        if (mFed[static_cast<size_t>(i)]) {
            if (engine::EventBufferBase* notes = mChains.at(i)->dedicatedNoteBuffer()) {
                notes->clear();
            }
        }
    }
    mFed.reset();
    const engine::EventBufferBase* input = noteInputEvents();
    const bool arrived = input != nullptr && !input->isEmpty();
    if (arrived) {
        for (uint32 e = 0; e < input->count(); ++e) {
            const auto& event = *static_cast<const engine::NoteEvent*>(input->slot(e));
            for (int64 i = 0; i < fed; ++i) {
                NestedDeviceChainNode* chain = mChains.at(i);
                // The filter sees the channel the event arrived on, before an override applies: a
                // note on channel 2 is tested as 2 even if the chain then receives it on 5.
                if (!chain->acceptsChannel(event.getChannel())) {
                    continue;
                }
                if (engine::EventBufferBase* notes = chain->dedicatedNoteBuffer()) {
                    notes->pushNoteEvent(withChannel(event, chain->overrideNoteChannel()));
                    mFed.set(static_cast<size_t>(i));
                }
            }
        }
    }
    // Every chain learns that notes arrived, whether or not its filter took them.
    const bool audio = audioInputPresent(context.mFrames);
    for (int64 i = 0; i < fed; ++i) {
        mChains.at(i)->setInputActivity(audio, arrived);
    }
}

void ParallelNestedDeviceChainContainerNode::process(engine::ProcessContext& context) {
    engine::AudioBuffer* out = mAudioOutput == nullptr ? nullptr : mAudioOutput->buffer();
    if (out != nullptr) {
        // Leaves silence, not the previous sum, for a block in which no chain runs.
        out->clear();
    }
    // This must come before the loop, since setInputActivity may wake a chain whose callback is
    // looked at there.
    distributeNotes(context);
    const int32 frames = out == nullptr ? 0 : std::min(context.mFrames, out->maxFrames());
    bool ran = false;
    const int64 count = std::min<int64>(mChains.size(), kMaxChains);
    for (int64 i = 0; i < count; ++i) {
        NestedDeviceChainNode* chain = mChains.at(i);
        if (chain->processCallback().isEmpty()) {
            continue;
        }
        chain->processCallback().invoke(context);
        const auto* audio = static_cast<const engine::AudioBuffer*>(chain->getOutport(0)->chainEndBuffer());
        if (out != nullptr && audio != nullptr) {
            // `!ran` marks the first chain run. If that one had no audio buffer, the next is added
            // to the cleared output, which gives the same sum.
            accumulate(*out, *audio, frames, !ran);
        }
        ran = true;
    }
    setBusy(ran);
}

// ---- The note-effect layer

NoteEffectLayerNode::NoteEffectLayerNode(Component* container) noexcept
    : MultiNestedDeviceChainContainerNode(container), mNoteOutput(engine::kNoteEventCode, 64) {}

engine::Outport* NoteEffectLayerNode::getOutport(uint32 index) {
    if (index == 1) {
        return &mNoteOutput;
    }
    return MultiNestedDeviceChainContainerNode::getOutport(index);
}

// The callback is bound even without chains, because process then has to pass the notes through.
engine::ProcessCallback NoteEffectLayerNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteEffectLayerNode::process>(this);
}

void NoteEffectLayerNode::process(engine::ProcessContext& context) {
    // The audio output is only cleared: this node does not sum its chains' audio.
    if (mAudioOutput != nullptr && mAudioOutput->buffer() != nullptr) {
        mAudioOutput->buffer()->clear();
    }
    mNoteOutput.clear();
    const engine::EventBufferBase* input = noteInputEvents();
    const bool notes = input != nullptr && !input->isEmpty();
    const bool audio = audioInputPresent(context.mFrames);
    // An empty layer is transparent: the incoming events are copied to the note output unchanged
    // and in order.
    if (mChains.empty()) {
        if (notes) {
            for (uint32 e = 0; e < input->count(); ++e) {
                mNoteOutput.buffer()->pushNoteEvent(*static_cast<const engine::NoteEvent*>(input->slot(e)));
            }
        }
        setBusy(false);
        return;
    }
    const engine::EventBufferBase* outputs[kMaxMerged] = {};
    int32 merged = 0;
    bool ran = false;
    for (int64 i = 0; i < mChains.size(); ++i) {
        NestedDeviceChainNode* chain = mChains.at(i);
        chain->setInputActivity(audio, notes);
        if (engine::EventBufferBase* dedicated = chain->dedicatedNoteBuffer()) {
            // Cleared whether or not notes arrived, so a quiet block cannot repeat old ones. The
            // copies below ignore the chain's filter and override channels, unlike in the parallel
            // container.
            dedicated->clear();
            for (uint32 e = 0; notes && e < input->count(); ++e) {
                dedicated->pushNoteEvent(*static_cast<const engine::NoteEvent*>(input->slot(e)));
            }
        }
        if (chain->processCallback().isEmpty()) {
            continue;
        }
        chain->processCallback().invoke(context);
        ran = true;
        // Asked for after the chain has run, because processing can redirect its output ports. A
        // chain past the first kMaxMerged outputs still runs, but its notes are left out of the
        // merge.
        const auto* out = static_cast<const engine::EventBufferBase*>(chain->getOutport(1)->chainEndBuffer());
        if (out != nullptr && merged < kMaxMerged) {
            outputs[merged++] = out;
        }
    }
    // Frame by frame, chains in order: events of one frame keep the chain order.
    uint32 positions[kMaxMerged] = {};
    // Event times hold the frame above their low 8 bits: time 773 is frame 3, since 773 >> 8 is 3.
    // With events at frames 2 and 5 in the first chain and 2 in the second, the result is first at
    // 2, second at 2, first at 5. Each position only moves forward, so an event behind the current
    // frame is stepped over and one at or past mFrames is not sent.
    for (int32 f = 0; f < context.mFrames; ++f) {
        for (int32 k = 0; k < merged; ++k) {
            const engine::EventBufferBase& out = *outputs[k];
            while (positions[k] < out.count() && (out.timeAt(positions[k]) >> 8) <= f) {
                if ((out.timeAt(positions[k]) >> 8) == f) {
                    mNoteOutput.buffer()->pushNoteEvent(*static_cast<const engine::NoteEvent*>(out.slot(positions[k])));
                }
                ++positions[k];
            }
        }
    }
    setBusy(ran);
}

// ---- Model

void MultiNestedDeviceChainContainer::insertNestedDeviceChain(NestedDeviceChain* item, int32 index) {
    // The model list changes first, so the count tested next already includes the new chain.
    MultiNestedDeviceChainContainerBase::insertNestedDeviceChain(item, index);
    if (getNestedDeviceChainsCount() > ParallelNestedDeviceChainContainerNode::kMaxChains && !mLoggedTooManyChains) {
        mLoggedTooManyChains = true;
        base::core::standardErrorStream().writeLine(
            base::core::StringBuilder("Device chain container holds more than ")
            << ParallelNestedDeviceChainContainerNode::kMaxChains << " chains: the ones past it are not fed");
    }
    // Without a node there is nothing to publish to; initialize reads the chains from the model
    // when the node is set up.
    if (item == nullptr || getNode() == nullptr || engine::currentNodeManager() == nullptr) {
        return;
    }
    // This has to be noted before getOrCreateNode, after which a new node looks like an old one.
    // Only a node made here gets its settings attached, and that happens before it is published.
    const bool fresh = item->getNode() == nullptr;
    EngineObjectNode* node = item->getOrCreateNode();
    if (fresh && node != nullptr) {
        node->attachSettingsNode();
    }
    EngineObject::publishChild(getNode(), MultiNestedDeviceChainContainerNode::kChainsList, item, index);
}

void MultiNestedDeviceChainContainer::removeNestedDeviceChain(NestedDeviceChain* item, int32 index, bool deleted) {
    // Unpublished before the base class lets go of the item, which may be about to be deleted.
    EngineObject::unpublishChild(getNode(), MultiNestedDeviceChainContainerNode::kChainsList, item, index);
    MultiNestedDeviceChainContainerBase::removeNestedDeviceChain(item, index, deleted);
}

void MultiNestedDeviceChainContainer::clearNestedDeviceChains() {
    // Going from the back keeps the remaining indexes valid: three chains leave as 2, 1, 0. The
    // model list is cleared last because the loop still reads the chains from it.
    for (int32 i = getNestedDeviceChainsCount() - 1; i >= 0; --i) {
        EngineObject::unpublishChild(getNode(), MultiNestedDeviceChainContainerNode::kChainsList,
                                     getNestedDeviceChain(i), i);
    }
    MultiNestedDeviceChainContainerBase::clearNestedDeviceChains();
}

EngineObjectNode* ParallelNestedDeviceChainContainer::createNode() {
    return new ParallelNestedDeviceChainContainerNode(this);
}

EngineObjectNode* NoteEffectLayer::createNode() {
    return new NoteEffectLayerNode(this);
}

} // namespace vnl::core
