#pragma once

// Aims: the nodes of the selectors. A source selector follows the source bus chosen for an input on the audio
// thread and offers its audio or note stream, delayed by the compensation delay when asked, to the routing
// component or track that reads it; for a track it also prepares the notes a recording captures (filtered and
// remapped as the track's note settings say). A destination selector's node does nothing.
//
// Notes
// - Both delay processors are embedded and only re-targeted, so a new selection never allocates. Their lines are
//   made on the model thread with the delay (a DelayLineArguments record).
// - With "should_compensate_delay" off or a delay of 0 the selector offers the source's own outports and runs no
//   delay.
// - A selection of a node that is neither an audio nor a note source offers nothing.
// - A selector owned by a track and pointed at a source that is not live (another track's output) neither delays
//   nor captures in its block step: the track's recorder captures through captureInputs itself.
// - A new selection for a track clears the capture's held notes; the track releases its monitored notes.

#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/Outport.h"
#include "engine/core/processor/FixedDelayProcessor.h"
#include "engine/core/processor/GenericPdcDelayProcessor.h"
#include "engine/core/processor/NoteInputFilter.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/routing/SourceSelection.h"

namespace engine {
class ProcessContext;
}

namespace vnl::core {

class IoBusSelector;
class NoteSourceNode;
class SourceIoBusNode;
class SourceSelector;

/// What a source selector asks of the track that owns it as its input selector.
class SourceSelectorTrack {
public:
    /// The track's note-input settings the capture filters with.
    virtual engine::NoteInputSettings captureSettings() const noexcept = 0;
    /// The selection changed: the track rewires its input and releases the notes it monitors (audio thread).
    virtual void inputSelectionChanged() noexcept = 0;

protected:
    ~SourceSelectorTrack() = default;
};

/// The base of the selector nodes.
class alignas(64) IoBusSelectorNode : public EngineObjectNode {
public:
    explicit IoBusSelectorNode(IoBusSelector* selector) noexcept;
};

/// A destination selector's node: nothing to do on the audio thread.
class alignas(64) DestinationSelectorNode : public IoBusSelectorNode {
public:
    using IoBusSelectorNode::IoBusSelectorNode;
};

/// See the top of this header.
class alignas(64) SourceSelectorNode : public IoBusSelectorNode, public SourceSelection {
public:
    /// Key 0 {pointer: the new source's node or null}; keys 1 and 2 {int effective delay (a DelayLineArguments
    /// record), int compensation delay, bool should compensate}.
    enum Key : int32 { kSourceKey = 0, kCompensationDelayKey = 1, kShouldCompensateKey = 2 };
    /// Events the capture holds before it would have to grow.
    static constexpr base::core::uint32 kCaptureCapacity = 256;

    SourceSelectorNode(SourceSelector* selector, int32 compensationDelay, bool shouldCompensate);

    void initialize() override;
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// Follows `source` (a source bus node, or null); with `notify` a track owner hears of it.
    void select(EngineObjectNode* source, bool notify) noexcept;
    /// The block step of the reading routing component or track (audio thread).
    void blockStep(engine::ProcessContext& context) noexcept;
    /// The notes of this block for a recording of the owning track (nothing without one).
    void captureInputs(engine::ProcessContext& context) noexcept;

    void runSelection(engine::ProcessContext& context) noexcept override { blockStep(context); }
    engine::Outport* selectedAudioOutport() const noexcept override;
    engine::EventBufferBase* selectedNoteStream() const noexcept override;

    /// The audio stream offered, or null.
    engine::Outport* audioOutput() noexcept;
    /// The note stream offered, or null.
    engine::EventOutport* noteOutput() noexcept;
    /// The captured notes while a note source is selected, else null.
    engine::EventOutport* recordedNotes() noexcept;
    SourceIoBusNode* selectedAudioSource() const noexcept { return mIsAudio ? mSource : nullptr; }
    NoteSourceNode* selectedNoteSource() const noexcept;
    bool isAudioInputLive() const noexcept;
    bool isNoteInputLive() const noexcept;
    bool needsRecorderCapture() const noexcept;
    int32 effectiveDelay() const noexcept { return mShouldCompensate ? mCompensationDelay : 0; }
    bool delays() const noexcept { return mShouldCompensate && mCompensationDelay > 0; }

    /// The track that owns this selector as its input (null: none; then nothing is captured).
    void setTrack(SourceSelectorTrack* track) noexcept { mTrack = track; }
    SourceSelectorTrack* track() const noexcept { return mTrack; }
    /// True while the capture holds `key` on `channel`.
    bool isCaptureHolding(int32 channel, int32 key) const noexcept { return mCapture.isHeld(channel, key); }

    engine::FixedDelayProcessor& audioDelay() noexcept { return mAudioDelay; }

private:
    int32 mCompensationDelay;
    bool mShouldCompensate;
    engine::FixedDelayProcessor mAudioDelay;
    engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport> mNoteDelay;
    SourceIoBusNode* mSource = nullptr;
    bool mIsAudio = false;
    bool mIsNote = false;
    SourceSelectorTrack* mTrack = nullptr;
    engine::NoteInputFilter mCapture;
    engine::NoteInputSettings mCaptureSettings;
    engine::EventOutport mCapturedNotes;
    bool mAudioDelayHasSource = false;
    bool mNoteDelayHasSource = false;
};

} // namespace vnl::core
