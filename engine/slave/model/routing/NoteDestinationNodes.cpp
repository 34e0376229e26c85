/*
 * Collects the note streams of a destination's sources into one output per block, and ends notes
 * whose stream changes or disappears. State is kept per place in the source list: process() uses
 * the mLastStream and mHeld pair for the merged output, while sendBlock() uses the mSent fields
 * for what went to a MIDI port. The two accounts are independent, so resetting one does not lose
 * notes owed by the other. The device input variant adds a mask of changed channels, set as
 * sources come and go. The direct output variant bypasses the merged stream and sends each
 * source's buffer through its own NoteMidiSender.
 */
#include "engine/slave/model/routing/NoteDestinationNodes.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/midiserver/MidiServices.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"

#include <algorithm>
#include <array>

namespace vnl::core {

namespace {

constexpr base::core::uint32 kMergedCapacity = 256;
constexpr int32 kMaxMidiPorts = 512;

} // namespace

// ---- base

NoteDestinationNode::NoteSourceList::NoteSourceList(int32 entries)
    : SourceList(entries), mStates(std::make_unique<SourceState[]>(static_cast<size_t>(entries))),
      mInputs(std::make_unique<const engine::EventBufferBase*[]>(static_cast<size_t>(entries) + 1)) {}

NoteDestinationNode::NoteDestinationNode(NoteDestination* destination)
    : DestinationIoBusNode(destination), mOutput(engine::kNoteEventCode, kMergedCapacity),
      mReleased(engine::kNoteEventCode, kMergedCapacity) {
    // The list has to be a NoteSourceList, since noteSourceList() casts without a check. A virtual
    // call made from the base constructor would not reach this class's makeSourceList(), so the
    // list is made here.
    remakeSourceList();
}

std::unique_ptr<SourceList> NoteDestinationNode::makeSourceList(int32 entries) const {
    return std::make_unique<NoteSourceList>(entries);
}

void NoteDestinationNode::sourceAdded(int32) {
    forgetSourceStreams();
}

void NoteDestinationNode::sourceRemoved(int32) {
    // mergeNoteInputs() acts on this flag only in a block with at most one input; with more inputs
    // it stays set and waits.
    mHeldNotes.mReleasePending = true;
    forgetSourceStreams();
}

// Leaves the mSent fields alone, so sendBlock() can still end the keys that a moved or removed
// source left on at the port.
void NoteDestinationNode::forgetSourceStreams() noexcept {
    // Entries past the count were forgotten when they last changed.
    NoteSourceList& list = noteSourceList();
    for (int32 i = 0; i < sourceCount(); ++i) {
        list.mStates[static_cast<size_t>(i)].mLastStream = nullptr;
        list.mStates[static_cast<size_t>(i)].mHeld.clear();
    }
}

engine::ProcessCallback NoteDestinationNode::getProcessCallback() {
    return engine::ProcessCallback::bind<&NoteDestinationNode::process>(this);
}

NoteSourceNode* NoteDestinationNode::noteSourceAt(int32 index) const noexcept {
    return dynamic_cast<NoteSourceNode*>(sourceAt(index));
}

const engine::EventBufferBase* NoteDestinationNode::sourceBuffer(int32 index) const noexcept {
    const NoteSourceNode* source = noteSourceAt(index);
    return source != nullptr ? noteBufferOf(source->outport()) : nullptr;
}

void NoteDestinationNode::process(engine::ProcessContext&) noexcept {
    // Most destinations have nothing routed to them: with no release owed either, the merge would only empty the
    // output, and its source list and release buffer stay untouched.
    if (sourceCount() == 0 && !mHeldNotes.mReleasePending) {
        mOutput.buffer()->clear();
        return;
    }
    // The inputs array has one slot more than the list has entries, which leaves room for the
    // release buffer when each entry offers a stream.
    NoteSourceList& list = noteSourceList();
    const engine::EventBufferBase** inputs = list.mInputs.get();
    int32 count = 0;
    engine::EventBufferBase& released = *mReleased.buffer();
    released.clear();
    for (int32 i = 0; i < sourceCount(); ++i) {
        const engine::EventBufferBase* buffer = sourceBuffer(i);
        SourceState& state = list.mStates[static_cast<size_t>(i)];
        // A source that held key 60 and now offers another buffer, or null, gets a note off for
        // key 60 in the release buffer. This comes before the new stream's events are tracked, or
        // they would be released as well.
        if (buffer != state.mLastStream && !state.mHeld.isEmpty())
            state.mHeld.releaseInto(released);
        state.mLastStream = buffer;
        if (buffer == nullptr)
            continue;
        inputs[count++] = buffer;
        for (uint32 e = 0; e < buffer->count(); ++e)
            state.mHeld.track(*static_cast<const engine::NoteEvent*>(buffer->slot(e)));
    }
    // Added only when it has events, because the count steers the merge: two or more inputs are
    // sorted by time, which moves these frame 0 note offs ahead of later events.
    if (released.count() > 0)
        inputs[count++] = &released;
    mergeNoteInputs(mHeldNotes, inputs, count, *mOutput.buffer());
}

// ---- device MIDI input

void EngineDeviceMidiNoteDestinationNode::sourceAdded(int32 index) {
    NoteDestinationNode::sourceAdded(index);
    if (auto* source = dynamic_cast<SelectableNoteSourceNode*>(sourceAt(index))) {
        markChannelChanged(source->channel());
        source->setDestination(this);
    }
}

void EngineDeviceMidiNoteDestinationNode::sourceRemoved(int32 index) {
    NoteDestinationNode::sourceRemoved(index);
    // The back pointer is cleared only if it still names this node, so a source that already
    // points to another destination keeps that link.
    if (auto* source = dynamic_cast<SelectableNoteSourceNode*>(sourceAt(index))) {
        markChannelChanged(source->channel());
        if (source->destination() == this)
            source->setDestination(nullptr);
    }
}

void EngineDeviceMidiNoteDestinationNode::markChannelChanged(int32 channel) noexcept {
    // One bit per channel: channel 3 sets the value 8. The range check also keeps the shift valid.
    if (channel >= 0 && channel < 16)
        mChangedChannels |= 1 << channel;
}

bool EngineDeviceMidiNoteDestinationNode::isChannelChanged(int32 channel) const noexcept {
    return channel >= 0 && channel < 16 && ((mChangedChannels >> channel) & 1) != 0;
}

const engine::EventBufferBase* EngineDeviceMidiNoteDestinationNode::bufferForChannel(int32 channel) const noexcept {
    // List order decides when several selectable sources share a channel; the later ones are not
    // looked at.
    for (int32 i = 0; i < sourceCount(); ++i) {
        const auto* source = dynamic_cast<const SelectableNoteSourceNode*>(sourceAt(i));
        if (source != nullptr && source->channel() == channel)
            return noteBufferOf(source->outport());
    }
    return nullptr;
}

// ---- direct MIDI output

DirectMidiNoteDestinationNode::DirectMidiNoteDestinationNode(NoteDestination* destination,
                                                             const base::core::String& deviceName,
                                                             int32 deviceIndex)
    : NoteDestinationNode(destination), mSender(std::make_unique<NoteMidiSender>()),
      mEnded(engine::kNoteEventCode, NoteMidiSender::kChannels * NoteMidiSender::kKeys), mDeviceIndex(deviceIndex) {
    // An index outside 0 to 511 leaves mOutputOpen false, so the destructor does not close a
    // reference that was never opened.
    if (deviceIndex >= 0 && deviceIndex < kMaxMidiPorts) {
        engine::MidiSystem::openMidiOutputRef(deviceName, deviceIndex);
        mOutputOpen = true;
    }
}

DirectMidiNoteDestinationNode::~DirectMidiNoteDestinationNode() {
    if (mOutputOpen)
        engine::MidiSystem::closeMidiOutputRef(mDeviceIndex);
}

void DirectMidiNoteDestinationNode::sendBlock(engine::ProcessContext& context) noexcept {
    if (!mOutputOpen && mTestOutput == nullptr)
        return;
    // sendShortMessage() is called back by the sender and needs the block's times. The pointer is
    // valid only during this call, so it is reset at the end.
    mContext = &context;
    NoteSourceList& list = noteSourceList();
    const int32 count = sourceCount();
    // Places a source left: what it left on ends.
    for (int32 i = count; i < std::min(mSentCount, list.mCapacity); ++i)
        endSentNotes(list.mStates[static_cast<size_t>(i)], context.mFrames);
    // Stored after the places that fell away were ended, so that happens once. With three sources
    // last block and one now, places 1 and 2 are ended and the next block starts from a count of
    // 1.
    mSentCount = count;
    for (int32 i = 0; i < count; ++i) {
        const NoteSourceNode* source = noteSourceAt(i);
        const engine::EventBufferBase* buffer = source != nullptr ? noteBufferOf(source->outport()) : nullptr;
        const auto* selectable = dynamic_cast<const SelectableNoteSourceNode*>(source);
        // -1 tells the sender to keep the channels of the events.
        const int32 channel = selectable != nullptr ? selectable->channel() : -1;
        SourceState& state = list.mStates[static_cast<size_t>(i)];
        // Runs before the new events are tracked, so only keys from the earlier source, stream or
        // channel are ended.
        if (state.mSentSource != source || state.mSentStream != buffer || state.mSentChannel != channel)
            endSentNotes(state, context.mFrames);
        state.mSentSource = source;
        state.mSentStream = buffer;
        state.mSentChannel = channel;
        if (buffer == nullptr)
            continue;
        for (uint32 e = 0; e < buffer->count(); ++e) {
            // Works on a copy, as the buffer belongs to the source. With a selectable channel of
            // 5, an event on channel 0 is recorded on 5, and its later note off goes out on 5 too.
            engine::NoteEvent event = *static_cast<const engine::NoteEvent*>(buffer->slot(e));
            if (channel >= 0)
                event.setChannel(channel);
            state.mSent.track(event);
        }
        mSender->send(*buffer, channel, context.mFrames, *this);
    }
    mContext = nullptr;
}

// releaseInto() empties the table, so calling this again for the same state sends nothing.
void DirectMidiNoteDestinationNode::endSentNotes(SourceState& state, int32 frames) noexcept {
    if (state.mSent.isEmpty())
        return;
    engine::EventBufferBase& ended = *mEnded.buffer();
    ended.clear();
    // The note offs carry the channels the notes went out on.
    state.mSent.releaseInto(ended);
    mSender->send(ended, -1, frames, *this);
}

void DirectMidiNoteDestinationNode::sendShortMessage(int32 message, int32 frame) noexcept {
    if (mTestOutput != nullptr) {
        mTestOutput->sendShortMessage(message, frame);
        return;
    }
    if (mContext == nullptr || mDeviceIndex < 0)
        return;
    const auto rate = static_cast<int64>(mContext->mSampleRate);
    if (rate <= 0)
        return;
    // Frames are counted from the block's base time. Multiplying before dividing keeps the
    // fraction of a frame: a sum of 480 at 48000 Hz adds 10,000,000 nanoseconds. The 64-bit type
    // is needed for that product.
    const int64 frames = int64{mContext->mDeviceFrames} + mContext->mBlockOffset + frame;
    const int64 time = mContext->mBlockTimeNanos + frames * 1000000000LL / rate;
    engine::MidiSystem::sendMidiShortMessage(mDeviceIndex, message, time);
}

} // namespace vnl::core
