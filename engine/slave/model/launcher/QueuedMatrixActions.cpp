/*
 * Carries a queued launcher command across threads as a key and a flat argument record. The
 * encoder picks the key from the action's exact class and pushes graph nodes and plain values; the
 * decoder checks the entry tags and builds a LaunchAction from them. The two halves share no
 * state, so entry order and types under a key must be changed in both together.
 */
#include "engine/slave/model/launcher/QueuedMatrixActions.h"

#include "engine/slave/model/launcher/MatrixSlots.h"
#include "engine/slave/model/sequencer/ClipEvent.h"
#include "engine/slave/model/sequencer/EventNodes.h"
#include "schema/vantel_core/LaunchClipFromBeatTimeQueuedMatrixActionBase.h"
#include "schema/vantel_core/LaunchClipQuantizedQueuedMatrixActionBase.h"
#include "schema/vantel_core/RecordIntoSlotQueuedMatrixActionBase.h"
#include "schema/vantel_core/StopTrackQueuedMatrixActionBase.h"

namespace vnl::core {

namespace {

// The cast to EngineObjectNode* before the conversion to void* matters: nodeAt casts back to that
// same type, and a void* round trip is only valid between identical pointer types.
void* nodeOf(EngineObject* object) {
    return object == nullptr ? nullptr : static_cast<engine::EngineObjectNode*>(object->getOrCreateNode());
}

// Compares class definitions for identity, so an object of a derived class with its own definition
// does not match.
template <typename T> bool isExactly(const solvane::core::ModelObject* object) {
    return object->getClassDefinition() == T::getStaticClassDefinition();
}

// Checks a prefix: a record may hold more entries than `tags`, but one that is null, shorter or
// differently typed fails before an entry is read.
bool hasTags(const engine::Arguments* arguments, std::initializer_list<engine::Arguments::Tag> tags) noexcept {
    if (arguments == nullptr || arguments->count() < static_cast<int32>(tags.size()))
        return false;
    int32 i = 0;
    for (engine::Arguments::Tag tag : tags) {
        if (arguments->tagAt(i++) != tag)
            return false;
    }
    return true;
}

// A node of another class comes back as null, not as a wrongly typed pointer.
template <typename T> T* nodeAt(const engine::Arguments* arguments, int32 index) noexcept {
    auto* node = static_cast<engine::EngineObjectNode*>(arguments->pointerAt(index));
    return node == nullptr ? nullptr : dynamic_cast<T*>(node);
}

} // namespace

bool queuedMatrixActionArguments(solvane::core::ModelObject* action, int32& key,
                                 std::unique_ptr<engine::Arguments>& arguments) {
    // Made before the class is known, so a null action and a track stop both return an empty
    // record, not a null one.
    arguments.reset(new engine::Arguments);
    if (action == nullptr) {
        key = kNoQueuedActionKey;
    } else if (isExactly<LaunchClipQuantizedQueuedMatrixActionBase>(action)) {
        key = kLaunchClipQuantizedKey;
        arguments->pushPointer(nodeOf(static_cast<LaunchClipQuantizedQueuedMatrixActionBase*>(action)->getClip()));
    } else if (isExactly<LaunchClipFromBeatTimeQueuedMatrixActionBase>(action)) {
        auto* launch = static_cast<LaunchClipFromBeatTimeQueuedMatrixActionBase*>(action);
        key = kLaunchClipFromBeatTimeKey;
        arguments->pushPointer(nodeOf(launch->getClip()));
        arguments->pushDouble(launch->getBeatTime());
        arguments->pushBool(launch->getShouldQuantize());
    } else if (isExactly<RecordIntoSlotQueuedMatrixActionBase>(action)) {
        key = kRecordIntoSlotKey;
        arguments->pushPointer(nodeOf(static_cast<RecordIntoSlotQueuedMatrixActionBase*>(action)->getSlot()));
    } else if (isExactly<StopTrackQueuedMatrixActionBase>(action)) {
        key = kStopTrackKey;
    } else {
        arguments.reset();
        return false;
    }
    return true;
}

QueuedActionRequest launchActionFromArguments(int32 key, const engine::Arguments* arguments, ClipEventNode* current,
                                              LaunchAction& action) noexcept {
    using Tag = engine::Arguments::Tag;
    switch (key) {
    case kLaunchClipQuantizedKey:
        if (!hasTags(arguments, {Tag::kPointer}))
            return QueuedActionRequest::kNone;
        action = LaunchAction::launchClip(nodeAt<ClipEventNode>(arguments, 0), current);
        return QueuedActionRequest::kInstall;
    case kLaunchClipFromBeatTimeKey:
        if (!hasTags(arguments, {Tag::kPointer, Tag::kDouble, Tag::kBool}))
            return QueuedActionRequest::kNone;
        // Entries 0, 1 and 2 are in the order the encoder pushed them; the double becomes engine
        // beats only here.
        action = LaunchAction::launchClipFromBeatTime(nodeAt<ClipEventNode>(arguments, 0), current,
                                                      engine::beatsFromDouble(arguments->doubleAt(1)),
                                                      arguments->boolAt(2));
        return QueuedActionRequest::kInstall;
    case kRecordIntoSlotKey:
        if (!hasTags(arguments, {Tag::kPointer}))
            return QueuedActionRequest::kNone;
        action = LaunchAction::recordIntoSlot(nodeAt<MatrixSlotNode>(arguments, 0));
        return QueuedActionRequest::kInstall;
    case kStopTrackKey:
        // Stopping is a launch of no clip. Its record has no entries, so there is nothing to
        // check.
        action = LaunchAction::launchClip(nullptr, current);
        return QueuedActionRequest::kInstall;
    case kNoQueuedActionKey:
        // `action` stays untouched here and for kNone.
        return QueuedActionRequest::kCancel;
    default:
        return QueuedActionRequest::kNone;
    }
}

} // namespace vnl::core
