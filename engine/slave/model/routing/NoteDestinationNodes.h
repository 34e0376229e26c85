#pragma once

// Aims: the graph nodes of the note destinations: the track's note input, a device's MIDI note input (which tells
// its plug-in or instrument which channels' sources changed) and a direct MIDI output port. Each merges the note
// streams of its sources once per block (NoteMerge.h), so a source that goes away never leaves a note hanging.
//
// Notes
// - Null entries in the source list and sources without a stream are skipped.
// - A device MIDI destination marks the channel of a selectable source as changed when the source is added or
//   removed, and the source marks its old and new channel while it feeds the destination; the device reads and
//   clears the mask once per block.
// - A direct MIDI destination converts each source's stream on its own (a selectable source's channel overrides
//   the events' channels; other kinds keep them) and sends through the MIDI service's lock-free queue, stamped
//   with the block's device time. It holds a reference to its output while it lives; with a negative device index
//   or a closed output it sends nothing. It keeps per place in the source list which keys each source left on at
//   the output, so a stream that ends (a track that stops), changes or goes away never leaves a key hanging there;
//   a source list made anew (more sources than it had room for) starts that account afresh.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/routing/IoBusNodes.h"
#include "engine/slave/model/routing/NoteMerge.h"
#include "engine/slave/model/routing/NoteMidiSender.h"

#include <array>
#include <memory>

namespace engine {
class ProcessContext;
}

namespace vnl::core {

class NoteDestination;
class NoteSourceNode;

/// The base of the note destination nodes: the merged stream of the sources.
class alignas(64) NoteDestinationNode : public DestinationIoBusNode {
public:
    explicit NoteDestinationNode(NoteDestination* destination);

    /// The sources' places moved: what each one holds is counted afresh.
    void sourceAdded(int32 index) override;
    /// The notes held on the output go out as note offs with the next block of at most one source.
    void sourceRemoved(int32 index) override;
    /// The merge, while there is a source or a release to send.
    engine::ProcessCallback getProcessCallback() override;

    /// One block: the sources merged into the output (audio thread).
    void process(engine::ProcessContext& context) noexcept;

    engine::EventOutport& outputPort() noexcept { return mOutput; }
    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutput : nullptr; }
    /// The note events of source `index`, or null (no such entry, no stream).
    const engine::EventBufferBase* sourceBuffer(int32 index) const noexcept;
    const HeldNoteTable& heldNotes() const noexcept { return mHeldNotes; }

protected:
    /// The note source node of entry `index`, or null.
    NoteSourceNode* noteSourceAt(int32 index) const noexcept;
    /// A list with room for every source's state and the merge's inputs.
    std::unique_ptr<SourceList> makeSourceList(int32 entries) const override;

    HeldNoteTable mHeldNotes;
    engine::EventOutport mOutput;

    /// Per source: the stream it offered in the last block and the notes it holds. A source whose stream changes
    /// (a track that stops offers no notes any more) has its notes ended through mReleased. The mSent fields are
    /// the direct MIDI output's own account of the same (see there).
    struct SourceState {
        const engine::EventBufferBase* mLastStream = nullptr;
        HeldNoteTable mHeld;
        const NoteSourceNode* mSentSource = nullptr;
        const engine::EventBufferBase* mSentStream = nullptr;
        int32 mSentChannel = -1;
        HeldNoteTable mSent;
    };
    /// The source list with a state per entry and room for the merge's inputs (the sources and the releases).
    struct NoteSourceList final : SourceList {
        explicit NoteSourceList(int32 entries);

        std::unique_ptr<SourceState[]> mStates;
        std::unique_ptr<const engine::EventBufferBase*[]> mInputs;
    };

    NoteSourceList& noteSourceList() const noexcept { return static_cast<NoteSourceList&>(sourceList()); }

private:
    /// Forgets what the sources held and which streams they offered.
    void forgetSourceStreams() noexcept;

    engine::EventOutport mReleased;
};

/// A device's MIDI note input.
class alignas(64) EngineDeviceMidiNoteDestinationNode : public NoteDestinationNode {
public:
    using NoteDestinationNode::NoteDestinationNode;

    void sourceAdded(int32 index) override;
    void sourceRemoved(int32 index) override;

    /// Marks `channel` (0-15; others ignored) as changed.
    void markChannelChanged(int32 channel) noexcept;
    bool isChannelChanged(int32 channel) const noexcept;
    void clearChangedChannels() noexcept { mChangedChannels = 0; }
    int32 changedChannels() const noexcept { return mChangedChannels; }
    /// The note events of the first selectable source on `channel`, or null.
    const engine::EventBufferBase* bufferForChannel(int32 channel) const noexcept;

private:
    int32 mChangedChannels = 0;
};

/// A MIDI output port of the document.
class alignas(64) DirectMidiNoteDestinationNode : public NoteDestinationNode, private NoteMidiOutput {
public:
    /// Opens a reference to output `deviceIndex` (none for a negative index).
    DirectMidiNoteDestinationNode(NoteDestination* destination, const base::core::String& deviceName,
                                  int32 deviceIndex);
    ~DirectMidiNoteDestinationNode() override;

    /// The block's notes of every source sent to the output (audio thread, after the graph). A source whose
    /// stream or channel changed (a track that stops offers none), or that left its place in the list, first has
    /// the keys it left on ended with note offs at frame 0, once.
    void sendBlock(engine::ProcessContext& context) noexcept;

    int32 deviceIndex() const noexcept { return mDeviceIndex; }
    bool isOutputOpen() const noexcept { return mOutputOpen; }
    const NoteMidiSender& sender() const noexcept { return *mSender; }

    /// Where the messages go instead of the MIDI service (tests); null: the service.
    void setOutputForTest(NoteMidiOutput* output) noexcept { mTestOutput = output; }

private:
    void sendShortMessage(int32 message, int32 frame) noexcept override;
    /// Sends note offs for what `state` left on, then forgets it.
    void endSentNotes(SourceState& state, int32 frames) noexcept;

    std::unique_ptr<NoteMidiSender> mSender;
    /// Room for every key of every channel.
    engine::EventOutport mEnded;
    /// Sources sendBlock saw last time: the places past the current count still to end.
    int32 mSentCount = 0;
    const engine::ProcessContext* mContext = nullptr;
    NoteMidiOutput* mTestOutput = nullptr;
    int32 mDeviceIndex;
    bool mOutputOpen = false;
};

} // namespace vnl::core
