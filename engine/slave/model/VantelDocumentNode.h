#pragma once

// Aims: the root of a project's processing graph. The engine calls beginBlock (every committed node-manager batch
// applied, oldest first) and then the block routine once per internal block: the transport advances and fills the
// document's own process context, the MIDI clock masters and timecode write their messages, the metronome clicks
// on its grid, the hardware-controller events queued for the project are taken and the user input they queued for
// parameters applied, the track tree runs (in parallel where the executor can) with that context, the transport
// ends its block, then the load report.
//
// Notes:
// - Nine child lists, keyed as the document's lists (0 hardware audio sources ... 8 hardware controllers); the
//   nodes of the track group, transport, metronome, the arrangement's loop region and the two document states are
//   fields, owned. The MIDI clock masters (list 7) and the timecode node run before the metronome; hardware events
//   reach the controllers of list 8. The hardware inputs (list 0) read the device before the hardware-controller
//   events; the hardware outputs (list 1) sum and write after the track tree, the monitoring router just before
//   them. The keyboards, control-script sources (list 2) and the all-inputs merge run before the graph; the direct
//   MIDI outputs (list 3) send after it. The tracks' recorders take the block after the hardware outputs are
//   written. Port observers run last, so they see the block's final port contents.
// - The cue and preview buses sum with the hardware outputs; the outputs used for cue and preview mix them in by
//   the cue mix and cue level parameters, whose nodes run before the track tree.
// - The block's processing time goes into the load statistics and the CPU load ring ("cpu_load_buffer", in
//   microseconds); on the housekeeping tick the engine status record of the document's shared-memory helper gets
//   them. A live block that took longer than it lasts shows the overload indicator as a driver's overload report
//   does: most devices never report one.
// - The lists are not child lists of the list-by-list mode; their storage is planned and sent ahead by this node
//   itself, so an insertion from the model never allocates on the audio thread.
// - The per-user settings nodes of list 4 hand their preview players' tracks to the ordered run after the track
//   tree's.
// - Without a transport node (a document built by hand in a test) the document context is the engine's.
// - The change serial lets a settled track (TrackNode.h) wake in the block a change reaches the graph: batches
//   (every setting, structure and routing change), hardware-controller events and the user input they queue.
// - The hardware-event ring has one writer at a time (under the engine configuration's spin lock) and one reader
//   (the audio thread). A writer that finds it full drops the event and counts it, rather than overwrite events
//   the reader has not taken.

#include "base/core/Types.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/processor/BoolAttributeProcessor.h"
#include "engine/slave/model/ComponentNodeWithChildren.h"
#include "engine/slave/model/EngineLoadStatistics.h"
#include "engine/slave/model/NodeChildContainer.h"
#include "engine/slave/model/midi/MidiDocumentComponents.h"
#include "engine/slave/model/parameter/ValueAtomUserInputBuffer.h"
#include "engine/slave/model/routing/HardwareAudioIo.h"
#include "engine/slave/model/routing/NoteDocumentInputs.h"

#include <array>
#include <atomic>

namespace vnl::core {

class AudioDestinationNode;
class CyclicBufferAnalysisComponentNode;
class DecimalValueAtomNode;
class DocumentStateBase;
class EngineSharedMemoryHelperNode;
class LoopRegionNode;
class MetronomeNode;
class TrackGroupNode;
class TrackNode;
class TransportNode;
class VantelDocument;

/// A 32-byte hardware-controller event as the document node queues it: the event (16 bytes), its arrival time
/// in device-clock nanoseconds and its value.
struct DocumentHardwareEvent {
    base::core::uint8 event[16];
    base::core::int64 arrivalNanos;
    base::core::int64 value;
};
static_assert(sizeof(DocumentHardwareEvent) == 32);

/// The root node of a project's graph; see the notes at the top of this header.
class alignas(64) VantelDocumentNode : public ComponentNodeWithChildren, public ValueAtomUserInputHost {
public:
    /// The child lists.
    static constexpr int32 kListCount = 10;
    /// Slots of the hardware-event ring (one stays free to tell full from empty).
    static constexpr int32 kHardwareEventCapacity = 1024;
    /// Events dispatched per batch.
    static constexpr int32 kHardwareEventBatch = 16;
    /// Load reports that show the overload indicator after a driver overload.
    static constexpr int32 kLoadIndicatorReports = 50;

    explicit VantelDocumentNode(VantelDocument* document) noexcept;
    /// Deletes the track group's node and every listed node.
    ~VantelDocumentNode() override;

    /// The track group's node built with its subtree, the lists populated from the document, and this node
    /// registered as the engine configuration's hardware-event target.
    void initialize() override;
    /// Keys: 0 launch quantization, 1 total processing delay, 2 crash the audio thread, 3 clear buffers, 4 solo as
    /// cue; anything else nothing.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// This node with the block routine.
    engine::ProcessCallback getProcessCallback() override;
    /// Applies every committed batch of the current engine's node manager.
    void beginBlock() override;
    /// The track group's clearBuffers.
    void clearBuffers() override;
    /// The track group's children, then the per-user settings nodes of list 4.
    void collectOrderedChildren(engine::ProcessContext& context, ComponentNodeWithChildren& array) override;
    bool usesOrderedChildren() override { return true; }
    /// This node, the track group's subtree and the per-user settings nodes': what the ordered run can collect.
    int64 computeModelWeight() override;
    /// Lists 0 to 8; any other key ends the process ("Unknown track type").
    void insertChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// Lists 0 to 8; any other key ends the process ("verboten").
    void eraseChild(int32 list, EngineObjectNode* child, int64 index) override;
    /// Not supported: a fatal "Not implemented" with engine assertions, else nothing.
    void rebuildChildList(int32 list) override;
    /// Model thread: storage for lists 0 to 8 sent ahead of an insertion that would outgrow them.
    void prepareChildInsert(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    void prepareChildErase(engine::NodeManager& manager, int32 list, EngineObjectNode* child) override;
    /// Takes `child` out of the lists and the track-group slot.
    bool forgetChild(EngineObjectNode* child) override;

    /// Queues one hardware-controller event; false (and counted) when the ring is full. One writer at a time.
    bool pushHardwareEvent(const DocumentHardwareEvent& event) noexcept;
    /// Takes the queued events, at most 16 per batch, and dispatches them (audio thread); the number taken.
    int32 dispatchHardwareEvents() noexcept;
    /// Events dropped because the ring was full.
    base::core::uint64 droppedHardwareEvents() const noexcept { return mDroppedHardwareEvents.load(); }
    /// Shows the overload indicator in the next 50 load reports.
    void startLoadIndicator() noexcept { mLoadIndicatorCountdown = kLoadIndicatorReports; }
    /// Load reports left that show the overload indicator.
    int32 loadIndicatorCountdown() const noexcept { return mLoadIndicatorCountdown; }

    /// The block routine (audio thread).
    void processBlock(engine::ProcessContext& context);
    /// The user input of the project's parameters (hardware controls queue into it; applied before the graph runs).
    ValueAtomUserInputBuffer& valueAtomUserInputBuffer() noexcept override { return mUserInput; }

    /// The track group's node, or null.
    TrackGroupNode* trackGroupNode() const noexcept { return mTrackGroupNode; }
    /// The transport's node, or null.
    TransportNode* transportNode() const noexcept { return mTransportNode; }
    /// The metronome's node, or null.
    MetronomeNode* metronomeNode() const noexcept { return mMetronomeNode; }
    /// The document's own process context of the last block (the transport's fields filled in).
    const engine::ProcessContext& documentContext() const noexcept { return mContext; }
    /// Child list `key` (0 to 9), or null.
    NodeChildContainer<EngineObjectNode>* list(int32 key) noexcept;
    /// Every list owns its nodes.
    bool ownsChildrenOf(int32 key) const override { return key >= 0 && key < kListCount; }
    /// The document's total processing delay as last applied.
    int32 totalProcessingDelay() const noexcept { return mTotalProcessingDelay; }
    /// The document's solo-as-cue flag as last applied.
    bool soloAsCue() const noexcept { return mSoloAsCue; }
    /// The nodes of "document_state" and "preview_document_state", or null.
    EngineObjectNode* documentStateNode() const noexcept { return mDocumentStateNode; }
    EngineObjectNode* previewDocumentStateNode() const noexcept { return mPreviewDocumentStateNode; }
    /// The solo-as-cue flag as a bool control, refreshed at the start of every block (the tracks' mute and solo).
    engine::Outport* soloAsCueOutport() noexcept { return mSoloAsCueSource.getOutport(0); }
    /// Blocks run.
    base::core::uint64 blocksProcessed() const noexcept { return mBlocksProcessed.load(); }
    /// A track of this document left its recorder a block for the recording pass (audio thread, any core).
    void noteRecordingPending() noexcept { mRecordingPending.store(true, std::memory_order_relaxed); }
    /// Grows in every block in which something from outside the graph may have changed it before the track tree
    /// runs: a batch applied, a hardware-controller event taken, user input applied (audio thread, any core).
    base::core::uint64 changeSerial() const noexcept { return mChangeSerial; }
    /// The hardware input and output steps.
    const HardwareAudioIo& hardwareAudioIo() const noexcept { return mHardwareIo; }
    /// The note input, monitoring and direct MIDI output steps.
    const NoteDocumentInputs& noteInputs() const noexcept { return mNoteInputs; }
    /// The load and jitter of the last blocks.
    const EngineLoadStatistics& loadStatistics() const noexcept { return mLoadStatistics; }
    /// The node of the document's shared-memory helper (the engine status record), or null.
    EngineSharedMemoryHelperNode* statusHelperNode() const noexcept { return mStatusHelperNode; }
    /// The node of the CPU load ring, or null.
    CyclicBufferAnalysisComponentNode* cpuLoadBufferNode() const noexcept { return mCpuLoadBufferNode; }
    /// The cue and preview buses and the cue mix and level parameters' nodes (each may be null).
    const CueAndPreview& cueAndPreview() const noexcept { return mCueAndPreview; }

private:
    /// The transport's, metronome's and loop region's nodes, from the document's members.
    void attachTransport(VantelDocument* document);
    /// The master track's node, or null.
    TrackNode* masterTrackNode() const noexcept;
    /// `state`'s node (created when missing) with this node as its parent, or null.
    EngineObjectNode* adoptStateNode(DocumentStateBase* state);
    /// The nodes of the cue and preview buses and of the cue mix and level parameters.
    void adoptCueAndPreview(VantelDocument* document);
    /// Grows the change serial when this block brought a change (before the track tree runs).
    void noteChanges(bool hardwareEvents) noexcept;
    /// The block's load figures; the status record and the overload indicator's countdown on the tick.
    void reportLoad(const engine::ProcessContext& context, base::core::uint64 startNanos);

    TransportNode* mTransportNode = nullptr;
    LoopRegionNode* mLoopRegionNode = nullptr;
    engine::ProcessContext mContext;
    MetronomeNode* mMetronomeNode = nullptr;
    std::array<NodeChildContainer<EngineObjectNode>, kListCount> mLists;
    TrackGroupNode* mTrackGroupNode = nullptr;
    EngineObjectNode* mDocumentStateNode = nullptr;
    EngineObjectNode* mPreviewDocumentStateNode = nullptr;
    int32 mLoadIndicatorCountdown = 0;
    EngineLoadStatistics mLoadStatistics;
    EngineSharedMemoryHelperNode* mStatusHelperNode = nullptr;
    CyclicBufferAnalysisComponentNode* mCpuLoadBufferNode = nullptr;
    int32 mTotalProcessingDelay = 0;
    bool mSoloAsCue = false;
    engine::BoolAttributeProcessor mSoloAsCueSource;
    std::array<DocumentHardwareEvent, kHardwareEventCapacity> mHardwareEvents{};
    std::atomic<int32> mHardwareEventsRead{0};
    std::atomic<int32> mHardwareEventsWrite{0};
    std::atomic<base::core::uint64> mDroppedHardwareEvents{0};
    std::atomic<base::core::uint64> mBlocksProcessed{0};
    /// Set by the tracks during the block, taken by the recording pass: without it the pass has nothing to visit.
    std::atomic<bool> mRecordingPending{false};
    base::core::uint64 mChangeSerial = 0;
    /// The node manager's count of applied batches when the last block ran.
    base::core::uint64 mBatchesSeen = 0;
    /// The MIDI clock masters' and timecode runs, and the transport following the MIDI clock.
    MidiDocumentComponents mMidiComponents;
    /// The hardware input and output steps.
    HardwareAudioIo mHardwareIo;
    /// The nodes of the cue and preview buses and of their mix and level parameters, owned.
    CueAndPreview mCueAndPreview;
    /// The keyboards, control scripts and all-inputs merge; the monitoring router; the direct MIDI outputs.
    NoteDocumentInputs mNoteInputs;
    ValueAtomUserInputBuffer mUserInput;
};

} // namespace vnl::core
