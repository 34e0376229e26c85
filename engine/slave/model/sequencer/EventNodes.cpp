/*
 * Applies changes posted as key and argument records to event nodes and passes word of them to the
 * timeline that holds the node. Each setArguments override takes its own keys and hands the rest
 * down to EventNode, which handles time and duration. Beat values arriving as doubles go through
 * beatsToFixed, and a new start also refreshes the playback start through a virtual call. Clip
 * nodes additionally own a content subtree and fade records, which they replace, release or delete
 * here.
 */
#include "engine/slave/model/sequencer/EventNodes.h"

#include "engine/slave/model/sequencer/ClipTimelineNodes.h"
#include "engine/slave/model/sequencer/TimelineNodes.h"

#include <algorithm>
#include <cmath>

namespace vnl::core {

BeatTime beatsToFixed(double beats) noexcept {
    // Scaling by 2^32 puts whole beats in the upper 32 bits: 1.5 beats becomes 6442450944, and
    // -0.25 becomes -1073741824.
    const double scaled = std::trunc(beats * 4294967296.0);
    // 2^63 itself does not fit; NaN fails both comparisons.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        return INT64_MIN;
    // The range test has to come first, since casting an out-of-range double to an integer is
    // undefined behaviour.
    return static_cast<BeatTime>(scaled);
}

std::vector<PlaybackRecord> recordsFromBytes(const base::core::uint8* bytes, int64 length) {
    std::vector<PlaybackRecord> records;
    if (bytes == nullptr || length <= 0)
        return records;
    // Integer division drops a partial tail: 80 bytes give 2 records and the last 4 bytes are
    // never read.
    const int64 count = length / PlaybackRecord::kSize;
    records.resize(static_cast<std::size_t>(count));
    for (int64 i = 0; i < count; ++i)
        std::copy(bytes + i * PlaybackRecord::kSize, bytes + (i + 1) * PlaybackRecord::kSize,
                  records[static_cast<std::size_t>(i)].mBytes.begin());
    return records;
}

// ---- EventNode

EventNode::EventNode(EngineObject* object, BeatTime start, BeatTime length, EventKind kind) noexcept
    : EngineObjectNode(object), mStart(start), mPlaybackStart(start), mLength(length), mKind(kind) {}

void EventNode::setStart(BeatTime start) noexcept {
    mStart = start;
    // Must follow the assignment, because the virtual updatePlaybackStart derives its result from
    // mStart.
    updatePlaybackStart();
}

void EventNode::updatePlaybackStart() {
    mPlaybackStart = mStart;
}

void EventNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (!has(arguments, 1))
        return;
    if (key == kTimeKey) {
        // The new times are stored before the notification, so listeners that read the node back
        // see the updated start and playback start.
        setStart(beatsToFixed(arguments->doubleAt(0)));
        notifyTimeline(false);
    } else if (key == kDurationKey) {
        mLength = beatsToFixed(arguments->doubleAt(0));
        notifyTimeline(false);
    }
}

void EventNode::notifyTimeline(bool valueChanged) {
    // The cast yields null for a missing parent as well as for one of another type, so a detached
    // node changes silently.
    if (auto* timeline = dynamic_cast<EventTimelineNode*>(getParent()))
        timeline->notifyEventChanged(this, valueChanged);
}

void BoolValueEventNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kValueKey && has(arguments, 1)) {
        mValue = arguments->boolAt(0);
        notifyTimeline(true);
        return;
    }
    EventNode::setArguments(key, arguments);
}

void DecimalValueEventNode::setArguments(int32 key, engine::Arguments* arguments) {
    if ((key == kValueKey || key == kCurvatureKey) && has(arguments, 1)) {
        (key == kValueKey ? mValue : mCurvature) = arguments->doubleAt(0);
        notifyTimeline(true);
        return;
    }
    EventNode::setArguments(key, arguments);
}

void IntegerValueEventNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kValueKey && has(arguments, 1)) {
        mValue = arguments->intAt(0);
        notifyTimeline(true);
        return;
    }
    EventNode::setArguments(key, arguments);
}

void IndexedValueEventNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kValueKey && has(arguments, 1)) {
        mValueIndex = arguments->intAt(0);
        notifyTimeline(true);
        return;
    }
    EventNode::setArguments(key, arguments);
}

void TimeSignatureEventNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (!has(arguments, 1)) {
        return;
    }
    switch (key) {
    case kValueKey:
        mValue = arguments->intAt(0);
        break;
    case kPositionKey:
        // Arrives as an integer already in fixed beats, unlike key 0, which takes a double and
        // moves mStart without touching mPosition.
        mPosition = arguments->int64At(0);
        break;
    case kMeasureKey:
        mMeasure = arguments->intAt(0);
        break;
    case kTicksKey:
        mTicks = arguments->intAt(0);
        break;
    default:
        EventNode::setArguments(key, arguments);
        return;
    }
    // Reached only for the four keys above; the default branch returns early because EventNode
    // sends its own notification, flagged as a timing change.
    notifyTimeline(true);
}

TimeSignature TimeSignatureEventNode::signature() const noexcept {
    TimeSignature signature;
    signature.mStart = mPosition;
    signature.mCode = engine::GridCode(static_cast<base::core::uint32>(mValue));
    signature.mStartMeasure = mMeasure;
    signature.mStartTicks = mTicks;
    signature.mFromLauncher = false;
    return signature;
}

// ---- Clips

ClipEventNode::ClipEventNode(EngineObject* object, BeatTime start, BeatTime length,
                             const ClipLaunchSettings& settings) noexcept
    : EventNode(object, start, length, EventKind::kClip), mSettings(settings) {}

ClipEventNode::~ClipEventNode() {
    delete mContent;
    delete mFadeRecords;
}

void ClipEventNode::setContentTimelineNode(EngineObjectNode* content) {
    // Setting the same node again must do nothing, otherwise the delete below would free the node
    // that is about to be stored.
    if (content == mContent)
        return;
    delete mContent;
    mContent = content;
    if (mContent != nullptr)
        mContent->setParent(this);
}

bool ClipEventNode::forgetChild(EngineObjectNode* child) {
    if (child == nullptr || child != mContent)
        return false;
    // Clearing the pointer gives up ownership without deleting, so the destructor will not free a
    // child that has left on its own.
    mContent = nullptr;
    child->setParent(nullptr);
    return true;
}

void ClipEventNode::removedFromGraph() {
    // Only passes the news down; mContent stays set and owned, and is still deleted with the clip.
    if (mContent != nullptr)
        mContent->removedFromGraph();
}

ClipContentTimelineNode* ClipEventNode::clipContent() const noexcept {
    return dynamic_cast<ClipContentTimelineNode*>(mContent);
}

void ClipEventNode::setFadeRecords(FadeRecords* records) {
    delete mFadeRecords;
    mFadeRecords = records;
}

void ClipEventNode::setArguments(int32 key, engine::Arguments* arguments) {
    // Handled ahead of the entry count check because this record is recognised by its type; a
    // record of another type leaves the current fades in place.
    if (key == kFadeEventsKey) {
        // The vector given up rides back to the model thread in the record that brought the new one.
        if (auto* record = dynamic_cast<FadeRecordsArguments*>(arguments))
            mFadeRecords = record->exchange(mFadeRecords);
        return;
    }
    if (!has(arguments, 1)) {
        return;
    }
    switch (key) {
    case kFollowActionKey:
        mSettings.mFollowAction = arguments->intAt(0);
        return;
    case kFollowActionDelayKey:
        mSettings.mFollowActionDelay = arguments->doubleAt(0);
        return;
    case kLaunchQuantizationKey:
        mSettings.mLaunchQuantization = arguments->intAt(0);
        return;
    case kUseLoopStartKey:
        mSettings.mUseLoopStartAsQuantizationReference = arguments->boolAt(0);
        return;
    case kLaunchModeKey:
        mSettings.mLaunchMode = arguments->intAt(0);
        return;
    default:
        // Only time and duration changes reach the timeline's listeners from here; the launch
        // settings above are just stored for later reading.
        EventNode::setArguments(key, arguments);
    }
}

AudioNoteClipEventNode::AudioNoteClipEventNode(EngineObject* object, BeatTime start, BeatTime length,
                                               const ClipLaunchSettings& settings, double fadeInTime) noexcept
    : ClipEventNode(object, start, length, settings), mFadeInTime(fadeInTime) {
    // The base constructor set the playback start to the plain start, so it is computed again now
    // that mFadeInTime is initialised.
    updatePlaybackStart();
}

void AudioNoteClipEventNode::updatePlaybackStart() {
    // Only a negative fade-in gives a lead; a positive one or NaN gives 0. With -0.5 and a start
    // at beat 4, playback starts at beat 3.5.
    const double lead = std::isnan(mFadeInTime) ? 0.0 : std::max(-mFadeInTime, 0.0);
    const BeatTime earlier = beatsToFixed(lead);
    // Saturates at INT64_MIN instead of wrapping. The first test catches a lead too large for
    // 32.32, which also keeps the sum in the second from overflowing, as earlier is then never
    // negative.
    mPlaybackStart = earlier == INT64_MIN || mStart < INT64_MIN + earlier ? INT64_MIN : mStart - earlier;
}

void AudioNoteClipEventNode::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kFadeInTimeKey && has(arguments, 1)) {
        mFadeInTime = arguments->doubleAt(0);
        // The start itself is unchanged, so only the derived playback start needs recomputing.
        updatePlaybackStart();
        return;
    }
    ClipEventNode::setArguments(key, arguments);
}

} // namespace vnl::core
