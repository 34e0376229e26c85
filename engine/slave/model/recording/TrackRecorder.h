#pragma once

// The engine class of "track_recorder": what the track's recorder node captures arrives here as node messages on
// the model thread and goes to the application through the recorder's buffer (TrackRecorderBuffer).
//
// Aims
// - One message per captured step (the ids below); the buffer exists from the first message that needs it to the
//   end of the last overlapping recording, attached to the project's client, so the application's calls go out
//   with the client's next request.
// - Automation of an object that has left the track while it records is dropped at once and ignored from then on,
//   until the node manager destroys the object (a listener of the manager forgets it then, so an object made later
//   at the same address is not taken for it).
//
// Notes
// - A message without a connected client (no project open) is dropped: there is nobody to tell.
// - Beat times arrive as doubles; ids, counts and modes as exact whole doubles.

#include "base/core/SmartPtr.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/core/NodeMessage.h"
#include "schema/vantel_core/TrackRecorderBase.h"

#include <array>
#include <vector>

namespace vnl::core {

class TrackRecorderBuffer;

/// A node message of a track recorder: up to six numbers and one borrowed model object (the parameter, slot, clip
/// or file name provider the message names).
struct TrackRecorderMessage final : engine::NodeMessagePayload {
    std::array<double, 6> mValues{};
    solvane::core::ModelObject* mObject = nullptr;
};

/// The engine class of "track_recorder".
class TrackRecorder : public TrackRecorderBase {
public:
    /// The node's messages (the arguments in TrackRecorderMessage order; "t" a beat time).
    enum Message : int32 {
        kStartRecording = 0,           ///< t
        kStopRecording = 1,            ///< t
        kStartInstrumentClip = 2,      ///< t
        kStopInstrumentClip = 3,       ///< t
        kStartAudioFile = 4,           ///< file id, recording number, sample rate, channels; the provider
        kStopAudioFile = 5,            ///< -
        kStartAudioClip = 6,           ///< clip note id, t, file id, beat in file, seconds in file
        kWarpMarker = 7,               ///< beat in file, seconds in file
        kStopAudioClip = 8,            ///< clip note id, t, beat in file, seconds in file
        kClipEnd = 9,                  ///< t
        kStartInstrumentSlot = 10,     ///< t; the slot
        kStopInstrumentSlot = 11,      ///< t
        kStartAudioSlot = 12,          ///< clip note id, t, file id, beat in file, seconds in file; the slot
        kStopAudioSlot = 13,           ///< clip note id, t, beat in file, seconds in file
        kLauncherClipDuration = 14,    ///< length
        kStartNote = 15,               ///< mode, t, note id, channel, key, velocity
        kEndNote = 16,                 ///< mode, t, note id, note-off velocity
        kNoteLength = 17,              ///< mode, note id, length
        kFirstExpression = 20,         ///< 20 to 24: mode, t, note id, value (transpose, gain, pan, timbre, pressure)
        kLastExpression = 24,
        kClipAutomationPoint = 25,     ///< t, value; the parameter
        kClipAutomationFromMidi = 26,  ///< t, MIDI data
        kFinishClipAutomation = 27,    ///< t; the parameter
        kStartLauncherClipOnArrangement = 28, ///< t, fade-in, played before; the clip
        kStopLauncherClipOnArrangement = 29,  ///< t, fade-out
        kStartOverdubbing = 30,        ///< t; the clip
        kStopOverdubbing = 31,         ///< t
        kStartClipAutomationWrite = 32, ///< t; the clip
        kStopClipAutomationWrite = 33, ///< t
        kExtendClipAutomation = 34,    ///< t
        kLauncherClipOnArrangementEnd = 35, ///< t
        kClearRange = 36,              ///< start, end
        kBeginTrackAutomation = 38,    ///< t
        kStartTrackAutomationForParam = 39, ///< value before; the parameter
        kStartClipAutomationForParam = 40,  ///< value before; the parameter
        kEndTrackAutomation = 41,      ///< t
        kExtendTrackAutomation = 42,   ///< t
        kTrackAutomationPoint = 43,    ///< t, value; the parameter
        kTrackAutomationFromMidi = 44, ///< t, MIDI data
        kFinishTrackAutomation = 45,   ///< t; the parameter
    };

    TrackRecorder();
    ~TrackRecorder() override;

    /// A TrackRecorderNode.
    EngineObjectNode* createNode() override;
    /// Hands the message to the buffer (see Message); the writers' reports become the recorder's file operations;
    /// unknown ids are ignored.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// Keeps the mode (0 none, 1 every open, 2 every write, 3 every close fails) for the recorder's files and
    /// hands it to the node.
    void simulateErrorOnRecordingAudio(int32 when) override;
    /// Stores the provider and hands its node to the recorder's node.
    void setRecordedFileNameProvider(EngineRecordedFileNameProvider* value) override;
    /// The error simulation the application asked for.
    int32 errorSimulation() const noexcept { return mErrorSimulation; }

    /// `object` has left the track: while a recording is under way, its automation (and that of anything inside
    /// it) is dropped and ignored from now on, until forgetRemoved. Timeline events and objects that are no engine
    /// objects are ignored.
    void objectRemoved(solvane::core::ModelObject* object);
    /// `object` was placed in the track (set or inserted anywhere below it): it no longer counts as removed, so
    /// an object moved within the track during a recording keeps its automation recorded, and a new object at
    /// the address of one that left is not taken for it.
    void postTakeEvent(solvane::core::ModelObject* object);
    /// `object` was deleted: it no longer counts as removed.
    void forgetRemoved(const solvane::core::ModelObject* object);
    /// True when `object` or an object containing it has left the track.
    bool isRemoved(const solvane::core::ModelObject* object) const;

    /// The buffer of the recording under way, or null.
    TrackRecorderBuffer* currentBuffer() const noexcept { return mBuffer.get(); }

protected:
    /// A new buffer attached to the project's client; null without one.
    virtual base::core::SmartPtr<TrackRecorderBuffer> newBuffer();

private:
    /// What the node reports about its files and records (the ids of TrackRecorderNode::OwnMessage); false for
    /// any other id.
    bool receiveFileReport(int32 id, engine::NodeMessagePayload* payload);
    /// The buffer, made when there is none; null without a client.
    TrackRecorderBuffer* buffer();

    /// Forgets the removed objects the node manager destroys.
    class DeleteListener final : public engine::DeleteEngineObjectListener {
    public:
        explicit DeleteListener(TrackRecorder& recorder) noexcept : mRecorder(recorder) {}
        ~DeleteListener() { stop(); }
        DeleteListener(const DeleteListener&) = delete;
        DeleteListener& operator=(const DeleteListener&) = delete;
        /// Registers with `manager` unless already registered (null: nothing).
        void listenTo(engine::NodeManager* manager);
        void stop();
        void engineObjectDeleted(engine::NodeOwner* object) override;
        void nodeManagerDeleted(engine::NodeManager* manager) override;

    private:
        TrackRecorder& mRecorder;
        engine::NodeManager* mManager = nullptr;
    };

    base::core::SmartPtr<TrackRecorderBuffer> mBuffer;
    std::vector<const solvane::core::ModelObject*> mRemoved;
    DeleteListener mDeleteListener{*this};
    int32 mErrorSimulation = 0;
};

} // namespace vnl::core
