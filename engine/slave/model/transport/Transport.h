#pragma once

// The engine class of "transport": mirrors the application's play, record, loop, punch and synchronisation
// settings and turns each change into a keyed record for its TransportNode; the node's messages come back here and
// become published attributes or operations for the application.

#include "schema/vantel_core/TransportBase.h"

namespace vnl::core {

class AbletonLinkComponent;
class EngineObjectNode;

/// The engine class of "transport".
class Transport : public TransportBase {
public:
    /// Argument keys of the node.
    enum Key : base::core::int32 {
        kPlaybackStartTimeKey = 0,
        kPlaybackStartSecondsKey = 1,
        kStopAfterKey = 2,
        kLoopStartSecondsKey = 3,
        kStopKey = 4,
        kReadyToStartKey = 8,
        kIsPlayingKey = 9,
        kRecordKey = 12,
        kOverdubWhenRecordingKey = 13,
        kOverdubPlayingLauncherClipsKey = 14,
        kPunchInKey = 15,
        kPunchOutKey = 16,
        kAutomationWriteModeKey = 18,
        kPreRollKey = 19,
        kWriteArrangerAutomationKey = 20,
        kWriteClipLauncherAutomationKey = 21,
        kQueuedPositionKey = 22,
        kSyncToHostKey = 24,
        kSyncToMidiClockKey = 25,
        kSyncToLinkKey = 26,
    };

    /// Stored positions and times are checked as the peer's are: one that is not finite is refused (logged) and the
    /// member starts at 0, as there is no earlier value to keep; one out of range is clamped.
    void onRead(const solvane::core::ReadOptions& options) override;

    Transport() = default;

    EngineObjectNode* createNode() override;
    void receiveNodeMessage(base::core::int32 id, engine::NodeMessagePayload* payload) override;

    void setPlaybackStartTime(double value) override;
    void setPlaybackStartTimeInSeconds(double value) override;
    void setPlaybackStopAfterDuration(double value) override;
    void setLoopStartTimeInSeconds(double value) override;
    void setIsPlaying(bool value) override;
    void setRecord(bool value) override;
    void setOverdubWhenRecording(bool value) override;
    void setOverdubPlayingLauncherClips(bool value) override;
    void setPunchIn(bool value) override;
    void setPunchOut(bool value) override;
    void setAutomationWriteMode(AutomationWriteMode* value) override;
    void setPreRollOnTransportStart(base::core::int32 value) override;
    void setWriteArrangerAutomation(bool value) override;
    void setWriteClipLauncherAutomation(bool value) override;
    void setQueuedArrangerLaunchPosition(double value) override;

    /// Hands the start to the project's audio device, which announces it ("transport_starting") when it is ready.
    void requestTransportStart() override;
    void transportReadyToStart() override;
    void requestTransportStop() override;
    void requestSynchronizeToHost() override;
    void requestSynchronizeToMidiClockBeat() override;
    void requestSynchronizeToAbletonLink() override;

    /// Set by the owner of a preview transport: "is_playing" then starts and stops the node directly.
    void setDrivesPlayState(bool value) { mDrivesPlayState = value; }
    /// 0 host, 1 MIDI clock beat, 2 Ableton Link.
    base::core::int32 syncSource() const { return mSyncSource; }

private:
    AbletonLinkComponent* linkComponent() const;

    bool mDrivesPlayState = false;
    base::core::int32 mSyncSource = 0;
};

} // namespace vnl::core
