#include "engine/slave/model/recording/TrackRecorderNode.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/parameter/ValueAtom.h"
#include "engine/slave/model/recording/EngineRecordedFileNameProvider.h"
#include "engine/slave/model/recording/TrackRecorder.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>

namespace vnl::core {

using engine::BeatTime;

namespace {

/// A boundary of the block walk, in the order they are handled on one frame.
enum class Boundary : int32 { kInput, kArm, kStop, kStart, kWrap };

struct BoundaryAt {
    int32 mFrame;
    Boundary mKind;
};

} // namespace

std::atomic<int32>& TrackRecorderNode::audioFileIds() noexcept {
    static std::atomic<int32> ids{0};
    return ids;
}

TrackRecorderNode::TrackRecorderNode(TrackRecorder* recorder)
    : ClipRecorderNode(recorder), mWriters{TrackRecorderSampleBackgroundWriter(this),
                                           TrackRecorderSampleBackgroundWriter(this)},
      mSilence(engine::AudioOutport::silence(2).buffer()), mArmed(false),
      mRecords(std::make_unique<TimedRecord[]>(kTimedRecordCapacity)) {
    for (TrackRecorderSampleBackgroundWriter& w : mWriters)
        w.setErrorSimulation(recorder->errorSimulation());
}

TrackRecorderNode::~TrackRecorderNode() {
    // A file still open keeps what it received; the model object hears no more of it.
    mClosing.store(true);
    if (mFileOpen)
        mEndBeats[static_cast<size_t>(mCurrent)] = beats(mFileLength);
    for (size_t i = 0; i < mWriters.size(); ++i) {
        if (mWriters[i].audioFileId() >= 0)
            mWriters[i].finishAt(mEndBeats[i]);
    }
    SampleBackgroundWriter::waitUntilIdle();
}

engine::Outport* TrackRecorderNode::getOutport(uint32) {
    return nullptr;
}

void TrackRecorderNode::initialize() {
    ClipRecorderNode::initialize();
    auto* recorder = static_cast<TrackRecorder*>(getObject());
    if (EngineRecordedFileNameProvider* provider = recorder->getRecordedFileNameProvider())
        mProvider = dynamic_cast<EngineRecordedFileNameProviderNode*>(provider->getOrCreateNode());
}

void TrackRecorderNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (arguments == nullptr || arguments->count() < 1) {
        ClipRecorderNode::setArguments(key, arguments);
        return;
    }
    switch (key) {
    case kFileNameProviderKey:
        mProvider = static_cast<EngineRecordedFileNameProviderNode*>(arguments->pointerAt(0));
        return;
    case kErrorSimulationKey:
        for (TrackRecorderSampleBackgroundWriter& w : mWriters)
            w.setErrorSimulation(arguments->intAt(0));
        return;
    default:
        ClipRecorderNode::setArguments(key, arguments);
        return;
    }
}

void TrackRecorderNode::post(int32 id, std::initializer_list<double> values,
                             solvane::core::ModelObject* object) noexcept {
    auto* message = new TrackRecorderMessage();
    std::copy_n(values.begin(), std::min(values.size(), message->mValues.size()), message->mValues.begin());
    message->mObject = object;
    postMessageToObject(id, message);
}

double TrackRecorderNode::beats(BeatTime position) noexcept {
    return static_cast<double>(position) / 4294967296.0;
}

BeatTime TrackRecorderNode::span(const engine::ProcessContext& context, int32 from, int32 to) noexcept {
    if (to <= from)
        return 0;
    if (context.mSpanTable != nullptr)
        return context.mSpanTable[to >> context.mOversamplingShift] -
               context.mSpanTable[from >> context.mOversamplingShift];
    return context.framesToBeats(static_cast<int64>(to - from) * 256);
}

void TrackRecorderNode::appendTimedRecord(ValueAtom* atom, int32 time, double newValue, double oldValue,
                                          AutomationRecordKind kind) noexcept {
    if (mRecordCount >= kTimedRecordCapacity) {
        ++mDroppedRecords;
        return;
    }
    mRecords[static_cast<size_t>(mRecordCount++)] = TimedRecord{newValue, oldValue, atom, time, kind};
}

void TrackRecorderNode::captureAudio(const engine::ProcessContext& context, int32 from, int32 to) noexcept {
    const int32 frames = to - from;
    if (frames <= 0)
        return;
    const engine::AudioBuffer& source = mSegmentSource != nullptr ? *mSegmentSource : *mSilence;
    if (mFileOpen) {
        writer().appendFrames(source, from, frames);
        // Offline, the render waits for the disk rather than dropping blocks.
        if (!context.mRealTime) {
            writer().flushBlock();
            SampleBackgroundWriter::waitUntilIdle();
        }
    }
    for (size_t i = 0; i < mWriters.size(); ++i) {
        TrackRecorderSampleBackgroundWriter& w = mWriters[i];
        if ((mFileOpen && static_cast<int32>(i) == mCurrent) || w.tailFrames() == 0)
            continue;
        const int32 n = std::min(w.tailFrames(), frames);
        w.appendFrames(source, from, n);
        w.consumeTail(n);
        if (w.tailFrames() == 0)
            w.finishAt(mEndBeats[i]);
    }
}

void TrackRecorderNode::startAudioFile(const engine::ProcessContext& context) noexcept {
    if (mProvider == nullptr) {
        postMessageToObject(kNoProviderMessage, nullptr);
        return;
    }
    mAudioFileId = audioFileIds().fetch_add(1) + 1;
    const int32 number = mProvider->nextNumber();
    const int32 channels =
        std::clamp(mSource != nullptr ? mSource->channels() : 2, 1, SampleBackgroundWriter::kMaxChannels);
    const auto rate = static_cast<int32>(context.mSampleRate);
    mCurrent = mCurrent == 0 ? 1 : 0;
    // The other writer may still be taking the tail of its file: this one starts afresh.
    TrackRecorderSampleBackgroundWriter& w = writer();
    if (w.audioFileId() >= 0)
        w.finishAt(mEndBeats[static_cast<size_t>(mCurrent)]);
    w.startRecordingFile(mAudioFileId, mProvider->baseName(), number, rate, channels, 0);
    post(TrackRecorder::kStartAudioFile,
         {static_cast<double>(mAudioFileId), static_cast<double>(number), static_cast<double>(rate),
          static_cast<double>(channels)},
         mProvider->getObject());
    mFileOpen = true;
    mFileLength = 0;
}

void TrackRecorderNode::stopAudioFile() noexcept {
    if (!mFileOpen)
        return;
    TrackRecorderSampleBackgroundWriter& w = writer();
    mEndBeats[static_cast<size_t>(mCurrent)] = beats(mFileLength);
    if (w.tailFrames() == 0)
        w.finishAt(beats(mFileLength));
    post(TrackRecorder::kStopAudioFile, {});
    mFileOpen = false;
}

void TrackRecorderNode::startArrangementClip(const engine::ProcessContext& context, BeatTime at) noexcept {
    if (mSource == nullptr || mClipState != 0)
        return;
    if (!mFileOpen)
        startAudioFile(context);
    if (!mFileOpen)
        return;
    mClipNoteId = ++mClipCounter;
    post(TrackRecorder::kStartAudioClip, {static_cast<double>(mClipNoteId), beats(at),
                                          static_cast<double>(mAudioFileId), beats(mFileLength),
                                          writer().lengthInSeconds()});
    mClipState = 1;
    mClipEndGuard = at;
    mClipLength = 0;
}

void TrackRecorderNode::stopArrangementClip(BeatTime at) noexcept {
    if (mClipState == 0)
        return;
    post(TrackRecorder::kStopAudioClip,
         {static_cast<double>(mClipNoteId), beats(at), beats(mFileLength), writer().lengthInSeconds()});
    stopAudioFile();
    mLastReported = at;
    mClipState = 0;
}

void TrackRecorderNode::followArm(const engine::ProcessContext& context, BeatTime at) noexcept {
    if (shouldRecordClip() && mClipState == 0)
        startArrangementClip(context, at);
    else if (!shouldRecordClip() && mClipState != 0)
        stopArrangementClip(at);
}

int32 TrackRecorderNode::recordedParameter(const ValueAtom* parameter) const noexcept {
    for (int32 i = 0; i < mRecordedParameterCount; ++i) {
        if (mRecordedParameters[static_cast<size_t>(i)] == parameter)
            return i;
    }
    return -1;
}

void TrackRecorderNode::processTimedRecords(const engine::ProcessContext& context,
                                            const TransportBlockState* transport) noexcept {
    const int32 count = mRecordCount;
    mRecordCount = 0;
    if (mDroppedRecords > 0) {
        post(kDroppedRecordsMessage, {static_cast<double>(mDroppedRecords)});
        mDroppedRecords = 0;
    }
    if (transport == nullptr || !transport->mPlaying)
        return;
    const double t = beats(context.mPosition);
    for (int32 i = 0; i < count; ++i) {
        const TimedRecord& r = mRecords[static_cast<size_t>(i)];
        if (r.mParameter == nullptr)
            continue;
        const int32 index = recordedParameter(r.mParameter);
        switch (r.mKind) {
        case AutomationRecordKind::kChange:
        case AutomationRecordKind::kChangeWhileLanePlays:
            if (!transport->mWritingArrangerAutomation)
                break;
            if (index < 0) {
                if (mRecordedParameterCount >= kMaxRecordedParameters)
                    break;
                mRecordedParameters[static_cast<size_t>(mRecordedParameterCount++)] = r.mParameter;
                post(TrackRecorder::kStartTrackAutomationForParam, {r.mPreviousValue}, r.mParameter);
            }
            if (std::abs(r.mNewValue - r.mPreviousValue) > 0.5)
                post(TrackRecorder::kTrackAutomationPoint, {t, r.mPreviousValue}, r.mParameter);
            post(TrackRecorder::kTrackAutomationPoint, {t, r.mNewValue}, r.mParameter);
            break;
        case AutomationRecordKind::kAdjustmentFinished:
        case AutomationRecordKind::kControlRestored:
            if (index < 0 || (r.mKind == AutomationRecordKind::kAdjustmentFinished &&
                              transport->mAutomationWriteMode != 1)) {
                break;
            }
            post(TrackRecorder::kFinishTrackAutomation, {t}, r.mParameter);
            mRecordedParameters[static_cast<size_t>(index)] =
                mRecordedParameters[static_cast<size_t>(--mRecordedParameterCount)];
            break;
        }
    }
}

void TrackRecorderNode::processBlock(const engine::ProcessContext& context, const TransportBlockState* transport,
                                     const engine::AudioBuffer* input, bool armed) noexcept {
    const bool playing = transport != nullptr && transport->mPlaying;
    const bool recording = transport != nullptr && transport->mRecording;
    const int32 frames = context.mFrames;
    mSegmentSource = mSource;

    // Track automation writing opens and closes with the transport's setting.
    const bool writesAutomation = transport != nullptr && transport->mWritingArrangerAutomation;
    if (writesAutomation && !mTrackAutomationBegun) {
        post(TrackRecorder::kBeginTrackAutomation, {beats(context.mPosition)});
        mTrackAutomationBegun = true;
    } else if (!writesAutomation && mTrackAutomationBegun) {
        post(TrackRecorder::kEndTrackAutomation, {beats(context.mPosition)});
        mTrackAutomationBegun = false;
        mRecordedParameterCount = 0;
    }

    // The boundaries of the walk, in frame order; on one frame in the order of Boundary, except that a node that
    // does not record yet starts before it stops.
    std::array<BoundaryAt, 5> boundaries{};
    int32 count = 0;
    auto add = [&](int32 frame, Boundary kind) {
        if (frame >= 0 && frame <= frames)
            boundaries[static_cast<size_t>(count++)] = BoundaryAt{std::min(frame, frames), kind};
    };
    if (input != mSource)
        add(0, Boundary::kInput);
    if (armed != mArmed)
        add(0, Boundary::kArm);
    const int32 stopFrame = transport != nullptr ? transport->mRecordStopFrame : -1;
    int32 startFrame = transport != nullptr ? transport->mRecordStartFrame : -1;
    if (startFrame < 0 && recording && !mArrangementRecording)
        startFrame = 0;
    if (mArrangementRecording) {
        add(stopFrame, Boundary::kStop);
        add(startFrame, Boundary::kStart);
    } else {
        add(startFrame, Boundary::kStart);
        add(stopFrame, Boundary::kStop);
    }
    if (playing && transport->mLooped)
        add(transport->mJumpFrame, Boundary::kWrap);
    // Insertion sort: stable, and without the temporary buffer std::stable_sort may take from the heap.
    for (int32 i = 1; i < count; ++i) {
        for (int32 j = i; j > 0 && boundaries[static_cast<size_t>(j)].mFrame < boundaries[static_cast<size_t>(j - 1)].mFrame;
             --j)
            std::swap(boundaries[static_cast<size_t>(j)], boundaries[static_cast<size_t>(j - 1)]);
    }

    auto positionAt = [&](int32 frame) { return playing ? context.positionAtFrame(frame) : context.mPosition; };
    int32 at = 0;
    auto walkTo = [&](int32 end) {
        captureAudio(context, at, end);
        if (playing && end > at) {
            if (mFileOpen && context.mPositionJumped && context.mJumpFrame > at && context.mJumpFrame < end) {
                writer().postWarpMarker(beats(mFileLength), writer().lengthInSeconds());
                post(TrackRecorder::kWarpMarker, {beats(mFileLength), writer().lengthInSeconds()});
            }
            const BeatTime length = span(context, at, end);
            mClipLength += length;
            mFileLength += length;
        }
        at = end;
    };
    for (int32 i = 0; i < count; ++i) {
        const BoundaryAt& b = boundaries[static_cast<size_t>(i)];
        walkTo(b.mFrame);
        const BeatTime t = positionAt(b.mFrame);
        switch (b.mKind) {
        case Boundary::kInput:
            stopArrangementClip(t);
            mSource = input;
            mSegmentSource = input;
            followArm(context, t);
            break;
        case Boundary::kArm:
            mArmed = armed;
            followArm(context, t);
            break;
        case Boundary::kStart:
            if (mArrangementRecording)
                break;
            post(TrackRecorder::kStartRecording, {beats(t)});
            mArrangementRecording = true;
            mLastReported = t;
            followArm(context, t);
            break;
        case Boundary::kStop:
            stopArrangementClip(t);
            if (mArrangementRecording) {
                post(TrackRecorder::kStopRecording, {beats(t)});
                mArrangementRecording = false;
            }
            break;
        case Boundary::kWrap:
            if (mClipState != 0) {
                const BeatTime end = std::max(mClipEndGuard, transport->mLoopEnd);
                post(TrackRecorder::kClipEnd, {beats(end)});
                stopArrangementClip(transport->mLoopEnd);
            }
            break;
        }
    }
    walkTo(frames);
    processTimedRecords(context, transport);

    if (mTrackAutomationBegun && context.mPositionJumped)
        post(TrackRecorder::kExtendTrackAutomation, {beats(positionAt(std::max(context.mJumpFrame, 0)))});
    if (!playing)
        return;
    if (mClipState != 0) {
        mClipEndGuard = std::max(mClipEndGuard, context.mPosition);
        post(TrackRecorder::kClipEnd, {beats(mClipEndGuard)});
    } else if (mArrangementRecording && context.mPosition > mLastReported) {
        post(TrackRecorder::kClearRange, {beats(mLastReported), beats(context.mPosition)});
        mLastReported = context.mPosition;
    }
}

void TrackRecorderNode::recordingFileFailed(const base::core::String& path, const base::core::String& message) {
    if (mClosing.load())
        return;
    auto* m = new TrackRecorderFileMessage();
    m->mPath = path;
    m->mError = message;
    postMessageToObject(kFileFailedMessage, m);
}

void TrackRecorderNode::recordingFileFinished(int32 audioFileId, int64 frames, const base::core::String& errorMessage) {
    if (mClosing.load())
        return;
    auto* m = new TrackRecorderFileMessage();
    m->mAudioFileId = audioFileId;
    m->mFrames = frames;
    m->mError = errorMessage;
    postMessageToObject(kFileFinishedMessage, m);
}

} // namespace vnl::core
