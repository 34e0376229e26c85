#pragma once

// How a queued matrix action (the application's launcher command on a track) reaches the track's node.
//
// Aims
// - The track tells the four concrete kinds apart by their exact class and sends one keyed argument record to its
//   node (model thread); the node turns that record back into the pending LaunchAction (audio thread).
//
// Notes
// - Keys: 0 launch quantized {clip node}, 1 launch from a beat time {clip node, beat time (double beats), should
//   quantize}, 2 record into a slot {slot node}, 3 stop the track, 7 no action (the pending one is cancelled). An
//   object of another class sends nothing.
// - A record that does not have the entries its key needs is refused: the node keeps its pending action.

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/launcher/LaunchActions.h"

#include <memory>

namespace solvane::core {
class ModelObject;
}

namespace vnl::core {

/// Track-node argument keys of queued matrix actions.
enum QueuedMatrixActionKey : int32 {
    kLaunchClipQuantizedKey = 0,
    kLaunchClipFromBeatTimeKey = 1,
    kRecordIntoSlotKey = 2,
    kStopTrackKey = 3,
    kNoQueuedActionKey = 7,
};

/// The record for the track's queued action `action` (null: none); false, with nothing made, for a class that is
/// not one of the four concrete kinds. Model thread: nodes of the clip or slot are made when missing.
bool queuedMatrixActionArguments(solvane::core::ModelObject* action, int32& key,
                                 std::unique_ptr<engine::Arguments>& arguments);

/// What the track node does with a record under `key`.
enum class QueuedActionRequest { kNone, kInstall, kCancel };

/// Decodes a record made by queuedMatrixActionArguments: kInstall with `action` filled (`current` is the clip the
/// track plays now), kCancel for key 7, kNone for other keys and records without the entries needed. Audio thread.
QueuedActionRequest launchActionFromArguments(int32 key, const engine::Arguments* arguments, ClipEventNode* current,
                                              LaunchAction& action) noexcept;

} // namespace vnl::core
