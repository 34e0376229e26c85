#pragma once

// The base of every driver device that an audio system of the preferences creates (test device, JACK, ASIO,
// WASAPI): the engine's IoDevice plus the hooks through which the model side reaches the open device.
//
// Notes:
// - The hooks run on the "Object Manager" thread while the driver thread may be inside a block; a device that
//   changes its own tables in a hook guards them itself. The base hooks do nothing and never throw.
// - The transport hooks are stand-ins until the transport exists: the base only records nothing.

#include "engine/core/io/IoDevice.h"

namespace engine {
class TransportNode;
} // namespace engine

namespace vnl::preferences {

class AudioBus;
class AudioIoDeviceConnection;

/// An engine device made by an audio system; reference-counted.
class AudioHostApiIoDevice : public ::engine::IoDevice {
public:
    /// The transport node asks a playing device to stop.
    virtual void requestTransportStop(::engine::TransportNode* node);
    /// The transport node asks the device to start playing.
    virtual void transportStartRequested(::engine::TransportNode* node);
    /// A bus was inserted into "user_defined_audio_output_buses".
    virtual void outputBusAdded(AudioBus* bus);
    /// A bus was removed from "user_defined_audio_output_buses".
    virtual void outputBusRemoved(AudioBus* bus);
    /// A bus was inserted into "user_defined_audio_input_buses".
    virtual void inputBusAdded(AudioBus* bus);
    /// A bus was removed from "user_defined_audio_input_buses".
    virtual void inputBusRemoved(AudioBus* bus);
    /// A connection was inserted into "audio_output_connections".
    virtual void outputConnectionAdded(AudioIoDeviceConnection* connection);
    /// A connection was removed from "audio_output_connections".
    virtual void outputConnectionRemoved(AudioIoDeviceConnection* connection);
    /// A connection was inserted into "audio_input_connections".
    virtual void inputConnectionAdded(AudioIoDeviceConnection* connection);
    /// A connection was removed from "audio_input_connections".
    virtual void inputConnectionRemoved(AudioIoDeviceConnection* connection);
    /// An input bus got a new "name".
    virtual void inputBusChanged(AudioBus* bus);
    /// An output bus got a new "name".
    virtual void outputBusChanged(AudioBus* bus);
};

} // namespace vnl::preferences
