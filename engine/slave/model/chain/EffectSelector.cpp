/*
 * Crossfades an audio input between effect chains by ramping what each chain hears, not what it
 * puts out. In a block, process runs the index component, lets walkIndexEvents lead to fade marks
 * in the records, and has shapeInput turn those marks into gains for each running chain. Chains,
 * records and running entries are tied together by chain index, so list changes have to renumber
 * them. Insertions are counted in advance by the prepare methods, and what they send must pass
 * through setArguments before chainInserted needs it, because the audio thread only uses room it
 * already has.
 */
#include "engine/slave/model/chain/EffectSelector.h"

#include "engine/core/core/Engine.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/model/chain/SelectorStorage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vnl::core {
namespace {

constexpr size_t kInitialChains = 16;

/// Storage for the records and ports of a coming chain, with its port when it needs a new one.
class EffectChainStorage final : public engine::Arguments {
public:
    // A capacity of 0 makes a record that brings only a port; otherwise all the vectors are sized
    // here, so that adopting them allocates nothing.
    explicit EffectChainStorage(size_t capacity) : mRecords(capacity) {
        if (capacity > 0) {
            mPorts.reserve(capacity);
            mFreePorts.reserve(capacity);
        }
    }
    ChainRecordStorage<EffectSelectorNode::ChainRecord> mRecords;
    std::vector<std::unique_ptr<engine::AudioOutport>> mPorts;
    std::vector<engine::AudioOutport*> mFreePorts;
    std::unique_ptr<engine::AudioOutport> mNewPort;
    // Set when the vectors are meant to replace the node's own; without it setArguments takes only
    // the port.
    bool mGrow = false;
};

} // namespace

// Adds the source to an interleaved stereo target. A mono source is read into both sides, and a
// constant source is read with stride 0, so its first frame serves for the whole block.
void addStereoInto(engine::AudioBuffer& target, const engine::AudioBuffer& source, int32 frames) noexcept {
    const int32 stride = source.isConstant() ? 0 : source.frameStride();
    const int32 right = source.channels() > 1 ? 1 : 0;
    if (target.isConstant()) {
        const float left0 = target.samples()[0];
        const float right0 = target.samples()[1];
        if (source.isConstant()) {
            // Two constants stay one constant, which spares the loop over the frames.
            target.fillConstantPair(left0 + source.samples()[0], right0 + source.samples()[right]);
            return;
        }
        // A constant target holds valid samples in its first frame only, so the held pair is
        // written out to every frame before the loop below adds to it.
        target.setConstant(false);
        for (int32 f = 0; f < frames; ++f) {
            target.samples()[f * 2] = left0;
            target.samples()[f * 2 + 1] = right0;
        }
    }
    for (int32 f = 0; f < frames; ++f) {
        target.samples()[f * 2] += source.samples()[f * stride];
        target.samples()[f * 2 + 1] += source.samples()[f * stride + right];
    }
}

EffectSelectorNode::EffectSelectorNode(EffectSelector* selector) : RunningChainsSelectorNode(selector) {
    const int32 rate = engine::currentSampleRate() > 0 ? engine::currentSampleRate() : kFallbackSampleRate;
    // 5 ms in frames: 48000 Hz gives 240 and 44100 Hz gives 220. The resize keeps at least one
    // entry, so the division and back() below are valid.
    const auto n = static_cast<int32>(static_cast<double>(rate) * 0.005);
    mRamp.resize(static_cast<size_t>(std::max(n, 1)));
    const float step = 1.0F / static_cast<float>(mRamp.size());
    for (size_t j = 0; j < mRamp.size(); ++j) {
        const auto phase = static_cast<float>(static_cast<double>(j) * std::numbers::pi);
        // Half a sine period from -π/2 to π/2, scaled to 0..1: with 240 entries, entry 0 is 0,
        // entry 60 about 0.146 and entry 120 is 0.5.
        mRamp[j] = (std::sin(phase * step - 1.5707964F) + 1.0F) * 0.5F;
    }
    // The formula stops just short of 1 (about 0.99996 at entry 239). An exact 1 lets shapeInput
    // change from ramping to plain copying without a step.
    mRamp.back() = 1.0F;
    mRecords.reserve(kInitialChains);
    mRunning.reserve(kInitialChains);
    mPorts.reserve(kInitialChains);
    mFreePorts.reserve(kInitialChains);
}

EffectSelectorNode::~EffectSelectorNode() = default;

int32 EffectSelectorNode::portFrames() const noexcept {
    const int32 frames = engine::currentInternalBlockSize();
    return frames > 0 ? frames : kDefaultFrames;
}

void EffectSelectorNode::initialize() {
    mInitializing = true; // the model thread: the first chains may allocate
    ChainSelectorNode::initialize();
    mInitializing = false;
    mPlannedChains = mRecords.size();
    mPlannedPorts = mPorts.size();
    // A new chain may need a place in all four vectors, so the smallest capacity is the one that
    // counts.
    mPlannedCapacity = std::min({mRecords.capacity(), mRunning.capacity(), mPorts.capacity(), mFreePorts.capacity()});
}

// Works from the planned counts rather than the vectors' sizes, since operations queued earlier
// may not have reached the node yet.
void EffectSelectorNode::prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    ChainSelectorNode::prepareChildInsert(manager, list, child);
    ++mPlannedChains;
    const bool needsPort = mPlannedChains > mPlannedPorts;
    if (!needsPort) {
        return; // a kept port serves the new chain
    }
    ++mPlannedPorts;
    const bool grow = mPlannedPorts > mPlannedCapacity;
    if (grow) {
        // Doubling keeps growth rare: with room for 16, the 17th port asks for 32. The max covers
        // a planned capacity of 0, which doubling would leave at 0.
        mPlannedCapacity = std::max(mPlannedCapacity * 2, mPlannedPorts);
    }
    auto* storage = new EffectChainStorage(grow ? mPlannedCapacity : 0);
    storage->mGrow = grow;
    storage->mNewPort = std::make_unique<engine::AudioOutport>(2, portFrames());
    manager.setArguments(this, kStorageKey, storage);
}

void EffectSelectorNode::prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) {
    ChainSelectorNode::prepareChildErase(manager, list, child);
    if (mPlannedChains > 0) {
        // The planned ports are not lowered, because the removed chain's port stays with the node:
        // with 3 chains and 3 ports, an erase and an insert send nothing.
        --mPlannedChains;
    }
}

void EffectSelectorNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key != kStorageKey) {
        ChainSelectorNode::setArguments(key, arguments);
        return;
    }
    auto* storage = dynamic_cast<EffectChainStorage*>(arguments);
    if (storage == nullptr) {
        return;
    }
    // Both arriving vectors must hold the present ports and one more, otherwise filling them below
    // would allocate.
    if (storage->mGrow && storage->mPorts.capacity() >= mPorts.size() + 1 &&
        storage->mFreePorts.capacity() >= mFreePorts.size() + 1) {
        adoptStorage(storage->mRecords, mRecords, mRunning);
        // Only the owning pointers move. The ports stay where they are, so the raw pointers in the
        // records and in the free list remain valid.
        for (auto& port : mPorts) {
            storage->mPorts.push_back(std::move(port));
        }
        storage->mFreePorts.assign(mFreePorts.begin(), mFreePorts.end());
        // After the swaps the old vectors sit in the record, so their memory is not released here.
        mPorts.swap(storage->mPorts);
        mFreePorts.swap(storage->mFreePorts);
    }
    if (storage->mNewPort != nullptr && mPorts.size() < mPorts.capacity() && mFreePorts.size() < mFreePorts.capacity()) {
        // The raw pointer is taken first, as the move on the next line leaves mNewPort null. If
        // either vector is full, the port stays in the record.
        mFreePorts.push_back(storage->mNewPort.get());
        mPorts.push_back(std::move(storage->mNewPort));
    }
}

void EffectSelectorNode::chainInserted(int64 index) {
    ChainSelectorNode::chainInserted(index);
    // Only during initialize may a port be made on the spot; later insertions depend on a free one
    // being there.
    if (mInitializing && mFreePorts.empty()) {
        mPorts.push_back(std::make_unique<engine::AudioOutport>(2, portFrames()));
        mFreePorts.push_back(mPorts.back().get());
    }
    if (mInitializing && mRecords.size() == mRecords.capacity()) {
        mRecords.reserve(mRecords.capacity() * 2);
        mRunning.reserve(mRecords.capacity());
    }
    NestedDeviceChainNode* chain = chainAt(index);
    if (mFreePorts.empty() || mRecords.size() == mRecords.capacity() || index < 0 ||
        static_cast<size_t>(index) > mRecords.size()) {
        chain->connectInput(0, nullptr); // no room was sent ahead: the chain hears silence
        chain->deactivate();
        return;
    }
    ChainRecord record;
    record.mPort = mFreePorts.back();
    mFreePorts.pop_back();
    // A port kept from a removed chain may still hold that chain's last block.
    record.mPort->buffer()->clear();
    // The record takes the chain's own index, because process finds it by that index. Running
    // entries at or behind it move up: {1, 3} becomes {1, 4} after an insertion at 2.
    mRecords.insert(mRecords.begin() + index, record);
    for (int32& entry : mRunning) {
        if (entry >= index) {
            ++entry;
        }
    }
    chain->connectInput(0, record.mPort);
    chain->deactivate();
}

void EffectSelectorNode::chainRemoved(int64 index) {
    ChainSelectorNode::chainRemoved(index);
    if (index >= 0 && static_cast<size_t>(index) < mRecords.size()) {
        mFreePorts.push_back(mRecords[static_cast<size_t>(index)].mPort); // room: every port fits
        mRecords.erase(mRecords.begin() + index);
    }
    // The removed index has to go before the others move down. Removing 3 from {1, 3, 4} leaves
    // {1, 3}; in the other order the old 4 would become 3 and be erased as well.
    mRunning.erase(std::remove(mRunning.begin(), mRunning.end(), static_cast<int32>(index)), mRunning.end());
    for (int32& entry : mRunning) {
        if (entry > index) {
            --entry;
        }
    }
    afterListChange();
}

void EffectSelectorNode::chainsCleared() {
    ChainSelectorNode::chainsCleared();
    for (const ChainRecord& record : mRecords) {
        mFreePorts.push_back(record.mPort);
    }
    mRecords.clear();
    mRunning.clear();
    afterListChange();
}

engine::ProcessCallback EffectSelectorNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&EffectSelectorNode::process>(this);
}

// Does nothing for an index out of range, for a chain already listed, which would otherwise be
// processed twice a block, or when the list is full and would have to allocate.
void EffectSelectorNode::startRunning(int32 index) {
    if (index < 0 || index >= chainCount() || static_cast<size_t>(index) >= mRecords.size() ||
        std::find(mRunning.begin(), mRunning.end(), index) != mRunning.end() || mRunning.size() == mRunning.capacity()) {
        return;
    }
    mRunning.push_back(index);
    NestedDeviceChainNode* chain = chainAt(index);
    if (engine::EventBufferBase* notes = chain->dedicatedNoteBuffer()) {
        notes->clear();
    }
    chain->activate();
}

// Marks where in this block the fades begin. The selected chain is started even if the index did
// not change, but without audio there is nothing to fade and no mark is set.
void EffectSelectorNode::onIndexEvent(int32 frame, bool changed) {
    startRunning(currentIndex());
    if (!changed || !mAudioPresent) {
        return;
    }
    // The previous chain is the one most recently selected before the current one.
    const auto& recent = history();
    const int32 current = currentIndex();
    if (current >= 0 && static_cast<size_t>(current) < mRecords.size()) {
        ChainRecord& record = mRecords[static_cast<size_t>(current)];
        // The first fade-in frame of a block is kept if the chain is selected again later in it.
        if (record.mFadeInStart == -1) {
            record.mFadeInStart = frame;
        }
        record.mFadeOutStart = -1;
    }
    // If the newest history entry is not the current chain, its neighbour is not the predecessor,
    // and no chain is faded out.
    const int32 before = recent.size() > 1 && recent.front() == current ? recent[1] : -1;
    if (before >= 0 && static_cast<size_t>(before) < mRecords.size()) {
        mRecords[static_cast<size_t>(before)].mFadeOutStart = frame;
    }
}

// Returns the gain for this frame and then moves the position, which stops at the last entry,
// where the gain is 1.
float EffectSelectorNode::fadeInStep(int32& position) const noexcept {
    const float gain = mRamp[static_cast<size_t>(position)];
    position = std::min(position + 1, static_cast<int32>(mRamp.size()) - 1);
    return gain;
}

// Reads the ramp mirrored, so a chain leaving from the top has 1 - ramp[k] while one entering from
// 0 has ramp[k], and the two gains add up to 1 in every frame.
float EffectSelectorNode::fadeOutStep(int32& position) const noexcept {
    const float gain = 1.0F - mRamp[mRamp.size() - 1 - static_cast<size_t>(position)];
    position = std::max(position - 1, 0);
    return gain;
}

// One ramp position serves both directions, so a fade turned round midway continues from about the
// gain it had: after 60 of 240 steps in, the way out starts near 0.15. Marks are frames within
// this block; without one, the whole block follows the selection, which also finishes fades begun
// in earlier blocks.
bool EffectSelectorNode::shapeInput(ChainRecord& record, bool current, int32 frames) {
    engine::AudioBuffer& target = *record.mPort->buffer();
    const auto* input =
        mAudioInput == nullptr ? nullptr : static_cast<const engine::AudioBuffer*>(mAudioInput->chainEndBuffer());
    const int32 last = static_cast<int32>(mRamp.size()) - 1;
    int32& g = record.mRampPosition;
    if (record.mFadeInStart == -1 && record.mFadeOutStart == -1) {
        if (current && g >= last) {
            // Fully faded in: the input as it is.
            if (input == nullptr) {
                target.clear();
            } else {
                target.copyFrom(*input, frames);
            }
            return true;
        }
        // At position 0 the fade-out is complete, so the chain gets silence without a pass over
        // the frames.
        if (!current && g < 1) {
            target.clear();
            return false;
        }
    }
    // An earlier clear or copy may have left the port marked constant, and then only its first
    // frame would count.
    target.setConstant(false);
    const int32 stride = input == nullptr ? 0 : input->isConstant() ? 0 : input->frameStride();
    const int32 right = input != nullptr && input->channels() > 1 ? 1 : 0;
    for (int32 f = 0; f < frames; ++f) {
        bool in = current;
        if (record.mFadeInStart != -1) {
            in = f >= record.mFadeInStart;
        } else if (record.mFadeOutStart != -1) {
            in = f < record.mFadeOutStart;
        }
        // With a fade-in mark at 100 and position 0, frames 0 to 99 stay at gain 0 and frame 100
        // reads the first ramp entry. The position moves on even when there is no input.
        const float gain = in ? fadeInStep(g) : fadeOutStep(g);
        target.samples()[f * 2] = input == nullptr ? 0.0F : input->samples()[f * stride] * gain;
        target.samples()[f * 2 + 1] = input == nullptr ? 0.0F : input->samples()[f * stride + right] * gain;
    }
    return true;
}

void EffectSelectorNode::process(engine::ProcessContext& context) {
    ComponentNode* index = indexNode();
    if (index != nullptr && !index->processCallback().isEmpty()) {
        index->processCallback().invoke(context);
    }
    engine::AudioBuffer* out = mAudioOutput == nullptr ? nullptr : mAudioOutput->buffer();
    if (out != nullptr) {
        out->clear();
    }
    // Without an output the chains still run, but no frames are shaped or mixed.
    const int32 frames = out == nullptr ? 0 : std::min(context.mFrames, out->maxFrames());
    const auto* input =
        mAudioInput == nullptr ? nullptr : static_cast<const engine::AudioBuffer*>(mAudioInput->chainEndBuffer());
    const auto passThrough = [&] {
        if (out != nullptr && input != nullptr) {
            addStereoInto(*out, *input, frames);
        }
    };
    if (chainCount() == 0 && !isLearning()) {
        passThrough();
        reportEffectiveIndex();
        return;
    }
    mAudioPresent = audioInputPresent(context.mFrames);
    const engine::EventBufferBase* notes = noteInputEvents();
    const bool notesPresent = notes != nullptr && !notes->isEmpty();
    // The selected chain may have stopped during silence, and returning audio brings no index
    // event to start it again. mAudioPresent has to be set before the walk, since onIndexEvent
    // reads it.
    if (mAudioPresent) {
        startRunning(currentIndex());
    }
    walkIndexEvents(notes);
    bool ran = false;
    // The loop has no increment: runRunningChain either moves r on or takes the entry out of the
    // list.
    for (size_t r = 0; r < mRunning.size();) {
        const int32 c = mRunning[r];
        NestedDeviceChainNode* chain = chainAt(c);
        ChainRecord& record = mRecords[static_cast<size_t>(c)];
        if (engine::EventBufferBase* dedicated = chain->dedicatedNoteBuffer()) {
            dedicated->clear();
            for (uint32 e = 0; notesPresent && e < notes->count(); ++e) {
                dedicated->pushNoteEvent(*static_cast<const engine::NoteEvent*>(notes->slot(e)));
            }
        }
        const bool hears = shapeInput(record, c == currentIndex(), std::min(frames, record.mPort->buffer()->maxFrames()));
        chain->setInputActivity(hears && mAudioPresent, notesPresent);
        // The marks hold for one block only; left in place, they would start the same fade again
        // in the next.
        record.mFadeInStart = -1;
        record.mFadeOutStart = -1;
        // The call stands before `|| ran`, so a chain that ran earlier cannot short-circuit the
        // later ones.
        ran = runRunningChain(r, context, out, frames) || ran;
    }
    if (!ran) {
        passThrough();
    }
    setBusy(mAudioPresent || ran || (index != nullptr && index->isBusy()));
    reportEffectiveIndex();
}

EngineObjectNode* EffectSelector::createNode() {
    return new EffectSelectorNode(this);
}

} // namespace vnl::core
