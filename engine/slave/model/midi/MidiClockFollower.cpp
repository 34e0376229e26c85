#include "engine/slave/model/midi/MidiClockFollower.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/midi/MidiClockSlaveComponentNode.h"
#include "engine/slave/model/transport/TransportNode.h"

#include <algorithm>

namespace vnl::core {

namespace {
constexpr base::core::uint32 kMidiClockSyncSource = 1;
}

void followMidiClock(TransportNode& transport, engine::ProcessContext& context) noexcept {
    MidiClockSlaveComponentNode* slave = transport.midiClockSlaveNode();
    if (slave == nullptr)
        return;
    // A render drives the position itself and plays its range at the project's tempo, whatever the clock does.
    if (transport.externalPositionControl()) {
        if (slave->drivesTransportTempo()) {
            transport.setHostTempo(transport.projectTempo(), nullptr);
            slave->setDrivesTransportTempo(false);
        }
        return;
    }
    const bool follow = transport.syncSource() == kMidiClockSyncSource && slave->isBoundToOpenInput() &&
                        !slave->processCallback().isEmpty();
    if (!follow) {
        if (slave->drivesTransportTempo()) {
            // Hand the tempo back: the last followed tempo stays until the next source sets one.
            transport.setHostTempo(slave->lastTempo(), nullptr);
            slave->setDrivesTransportTempo(false);
        }
        return;
    }
    slave->processCallback().invoke(context);
    const int32 frames = std::clamp(context.mFrames, 1, MidiClockSlaveComponentNode::kMaxFrames);
    transport.setHostTempo(slave->tempoCurve()[frames - 1], slave->tempoCurveFloats());
    slave->setDrivesTransportTempo(true);

    // The song position first: a Continue in the same block plays on from it.
    int64 position = 0;
    if (slave->takePendingPosition(position))
        transport.locateFromClock(position);
    const bool running = slave->state() == MidiClockSlaveComponentNode::kRunning;
    if (running && !transport.isPlaying())
        transport.onDeviceStart();
    else if (!running && transport.isPlaying())
        transport.resetPlayState();
}

} // namespace vnl::core
