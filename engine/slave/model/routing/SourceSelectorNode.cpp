/*
 * Stores which source bus node an input follows, together with two flags for its kind, and hands
 * its audio or note outport to the reader. select writes that state; the delays, the output
 * getters and the capture all read it. In a block, blockStep must run before the offered streams
 * are read, since it drives the embedded delays and then refills the captured notes. The capture
 * has its own path: it reads the source's note stream before any delay and passes it through the
 * note input filter with the track's settings.
 */
#include "engine/slave/model/routing/SourceSelectorNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/routing/AudioSourceNodes.h"
#include "engine/slave/model/routing/IoBusSelectors.h"
#include "engine/slave/model/routing/NoteMerge.h"
#include "engine/slave/model/routing/NoteMidiSender.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"

#include <algorithm>

namespace vnl::core {

namespace {

// Decides whether captureInputs must end held notes, so a field added to the settings that affects
// the filter's output has to be compared here too.
bool sameSettings(const engine::NoteInputSettings& a, const engine::NoteInputSettings& b) noexcept {
    return a.mBendMode == b.mBendMode && a.mDownRange == b.mDownRange && a.mUpRange == b.mUpRange &&
           a.mInputChannel == b.mInputChannel && a.mOutputChannel == b.mOutputChannel;
}

} // namespace

IoBusSelectorNode::IoBusSelectorNode(IoBusSelector* selector) noexcept : EngineObjectNode(selector) {}

// The delay is clamped before it reaches either processor: 480 with compensation on gives 480,
// while -20, or 480 with compensation off, gives 0.
SourceSelectorNode::SourceSelectorNode(SourceSelector* selector, int32 compensationDelay, bool shouldCompensate)
    : IoBusSelectorNode(selector), mCompensationDelay(compensationDelay), mShouldCompensate(shouldCompensate),
      mAudioDelay(2, 0, shouldCompensate ? std::max(compensationDelay, 0) : 0),
      mCapturedNotes(engine::kNoteEventCode, kCaptureCapacity) {
    mNoteDelay.prepareDelay(effectiveDelay() > 0 ? effectiveDelay() : 0);
}

void SourceSelectorNode::initialize() {
    IoBusSelectorNode::initialize();
    mAudioDelay.setParent(this);
    mNoteDelay.setParent(this);
}

void SourceSelectorNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() == 0)
        return;
    switch (key) {
    case kSourceKey:
        select(static_cast<EngineObjectNode*>(arguments->pointerAt(0)), true);
        return;
    case kCompensationDelayKey:
    case kShouldCompensateKey:
        // Both keys carry the same three-value record, so either one updates the delay and the
        // switch together. Indices 1 and 2 are read here; index 0 is left for the audio delay,
        // which receives the whole record.
        if (arguments->count() < 3)
            return;
        mCompensationDelay = arguments->intAt(1);
        mShouldCompensate = arguments->boolAt(2);
        // A DelayLineArguments record swaps in the line and offers the note ring made for the new delay; a plain
        // int re-times.
        mAudioDelay.setArguments(engine::FixedDelayProcessor::kDelayKey, arguments);
        // effectiveDelay() reads the two fields stored above, so this has to follow them.
        mNoteDelay.setDelay(std::max(effectiveDelay(), 0), arguments);
        return;
    default:
        return;
    }
}

// Casts once here, so the block code can rely on the flags instead of casting again. A null
// source, or a node of another type, leaves mSource null and both flags false.
void SourceSelectorNode::select(EngineObjectNode* source, bool notify) noexcept {
    mSource = dynamic_cast<SourceIoBusNode*>(source);
    auto* audio = dynamic_cast<AudioSourceNode*>(mSource);
    auto* notes = dynamic_cast<NoteSourceNode*>(mSource);
    mIsAudio = audio != nullptr;
    mIsNote = notes != nullptr;
    // The track is told only after mSource and the flags are set, so whatever it asks the selector
    // while rewiring already describes the new source.
    if (mTrack != nullptr && notify) {
        mTrack->inputSelectionChanged();
        mCapture.clearKeys();
        mCapturedNotes.clear();
    }
    if (mIsAudio)
        mAudioDelay.connectInput(0, audio->audioOutport());
    if (mIsNote)
        mNoteDelay.connectInput(0, notes->outport());
    // A delay is refreshed only when its kind of source appears or disappears. Going from one
    // audio source to another just reconnects the input, while going from audio to notes refreshes
    // both delays.
    if (mIsAudio != mAudioDelayHasSource) {
        mAudioDelayHasSource = mIsAudio;
        mAudioDelay.refresh();
    }
    if (mIsNote != mNoteDelayHasSource) {
        mNoteDelayHasSource = mIsNote;
        mNoteDelay.refresh();
    }
}

void SourceSelectorNode::blockStep(engine::ProcessContext& context) noexcept {
    // Leaving here also skips the clear in captureInputs, so in this case the captured notes stay
    // as they are until captureInputs is called directly. With no source selected the step goes
    // on, and old captured notes are still cleared.
    if (mSource != nullptr && !mSource->isLiveInput() && mTrack != nullptr)
        return;
    // Each delay runs only for the kind of source selected and only if it currently has a callback
    // to invoke.
    if (delays()) {
        if (mIsAudio && !mAudioDelay.processCallback().isEmpty())
            mAudioDelay.processCallback().invoke(context);
        if (mIsNote && !mNoteDelay.processCallback().isEmpty())
            mNoteDelay.processCallback().invoke(context);
    }
    captureInputs(context);
}

void SourceSelectorNode::captureInputs(engine::ProcessContext&) noexcept {
    // Cleared before the track check, so notes of an earlier block are not delivered twice, even
    // after the track has been taken away.
    mCapturedNotes.clear();
    if (mTrack == nullptr)
        return;
    const engine::NoteInputSettings settings = mTrack->captureSettings();
    engine::EventBufferBase& captured = *mCapturedNotes.buffer();
    // Notes started under the old settings may have been remapped, for example to another output
    // channel. Their note-offs are therefore written to the buffer before any event of this block
    // is filtered with the new settings.
    if (!sameSettings(settings, mCaptureSettings)) {
        mCaptureSettings = settings;
        mCapture.requestAllNotesOff();
        mCapture.flushAllNotesOff(captured);
    }
    const NoteSourceNode* source = selectedNoteSource();
    // Reads the source's own outport, not noteOutput(), so captured notes are not shifted by the
    // compensation delay.
    const engine::EventBufferBase* stream = source != nullptr ? noteBufferOf(source->outport()) : nullptr;
    if (stream == nullptr)
        return;
    for (base::core::uint32 i = 0; i < stream->count(); ++i) {
        const auto& event = *static_cast<const engine::NoteEvent*>(stream->slot(i));
        if (hasRoutableKey(event))
            mCapture.filterEvent(mCaptureSettings, captured, event);
    }
}

engine::Outport* SourceSelectorNode::audioOutput() noexcept {
    AudioSourceNode* audio = mSource != nullptr ? mSource->asAudioSource() : nullptr;
    if (!mIsAudio || audio == nullptr)
        return nullptr;
    // The reader gets a different outport depending on delays(), so a pointer kept from before a
    // change of the compensation settings may no longer be the offered one.
    return delays() ? mAudioDelay.getOutport(0) : audio->audioOutport();
}

engine::EventOutport* SourceSelectorNode::noteOutput() noexcept {
    NoteSourceNode* notes = selectedNoteSource();
    if (notes == nullptr)
        return nullptr;
    return delays() ? static_cast<engine::EventOutport*>(mNoteDelay.getOutport(0)) : notes->outport();
}

engine::Outport* SourceSelectorNode::selectedAudioOutport() const noexcept {
    // The cast only reaches the non-const getter, which changes no state of the selector.
    return const_cast<SourceSelectorNode*>(this)->audioOutput();
}

engine::EventBufferBase* SourceSelectorNode::selectedNoteStream() const noexcept {
    engine::EventOutport* port = const_cast<SourceSelectorNode*>(this)->noteOutput();
    return port != nullptr ? const_cast<engine::EventBufferBase*>(noteBufferOf(port)) : nullptr;
}

// Depends on the selection alone: without a track the port is still returned, but captureInputs
// leaves it empty.
engine::EventOutport* SourceSelectorNode::recordedNotes() noexcept {
    return selectedNoteSource() != nullptr ? &mCapturedNotes : nullptr;
}

NoteSourceNode* SourceSelectorNode::selectedNoteSource() const noexcept {
    // The static cast holds because mIsNote is set in select from a dynamic_cast of the same
    // mSource. The two must change together.
    return mIsNote ? static_cast<NoteSourceNode*>(mSource) : nullptr;
}

bool SourceSelectorNode::isAudioInputLive() const noexcept {
    return mIsAudio && mSource != nullptr && mSource->isLiveInput();
}

bool SourceSelectorNode::isNoteInputLive() const noexcept {
    return mIsNote && mSource != nullptr && mSource->isLiveInput();
}

// The exact condition under which blockStep returns early, so the two tests have to stay in step.
bool SourceSelectorNode::needsRecorderCapture() const noexcept {
    return mSource != nullptr && !mSource->isLiveInput() && mTrack != nullptr;
}

} // namespace vnl::core
