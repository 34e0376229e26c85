#pragma once

// Aims: a model device whose channels are wired to other programs' ports: connection insertions and removals reach
// the engine device that serves it (see AudioIoDevice).

#include "base/core/Types.h"
#include "schema/vantel_preferences/ConnectableAudioIoDeviceBase.h"

namespace vnl::preferences {

/// The engine class of "connectable_audio_io_device".
class ConnectableAudioIoDevice : public ConnectableAudioIoDeviceBase {
public:
    /// The generated insert, then the engine device's inputConnectionAdded.
    void insertAudioInputConnection(AudioIoDeviceConnection* item, base::core::int32 index) override;
    /// The generated remove, then the engine device's inputConnectionRemoved.
    void removeAudioInputConnection(AudioIoDeviceConnection* item, base::core::int32 index, bool deleted) override;
    /// The generated insert, then the engine device's outputConnectionAdded.
    void insertAudioOutputConnection(AudioIoDeviceConnection* item, base::core::int32 index) override;
    /// The generated remove, then the engine device's outputConnectionRemoved.
    void removeAudioOutputConnection(AudioIoDeviceConnection* item, base::core::int32 index, bool deleted) override;

protected:
    ConnectableAudioIoDevice() = default;
};

} // namespace vnl::preferences
