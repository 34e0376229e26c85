#pragma once

// The base of every driver device that an audio system of the preferences creates (test device, JACK, ASIO,
// WASAPI): the engine's IoDevice plus the hooks through which the model side reaches the open device.
//
// Notes:
// - The hooks run on the "Object Manager" thread while the driver thread may be inside a block; a device that
//   changes its own tables in a hook guards them itself. The base hooks do nothing and never throw.
// - The transport hooks: the base starts and stops the transport node at once; a device with a transport of its
//   own (JACK) answers later. transportDevice() is what a transport node calls to reach the hooks.

#include "engine/core/io/IoDevice.h"
#include "engine/slave/model/transport/TransportNode.h"

namespace vnl::core {
class Transport;
} // namespace vnl::core

namespace vnl::preferences {

class AudioBus;
class AudioIoDeviceConnection;

/// An engine device made by an audio system; reference-counted.
class AudioHostApiIoDevice : public ::engine::IoDevice {
public:
    AudioHostApiIoDevice() : mNodeHooks(*this) {}

    /// The application asks the transport to start; the base answers "transport_starting" at once.
    virtual void requestTransportStart(vnl::core::Transport* transport);
    /// The transport node asks a playing device to stop; the base stops the node.
    virtual void requestTransportStop(vnl::core::TransportNode* node);
    /// The transport node asks the device to start playing; the base starts the node.
    virtual void transportStartRequested(vnl::core::TransportNode* node);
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

    /// What a transport node calls to ask this device to start or stop (forwards to the two hooks above).
    vnl::core::TransportDevice* transportDevice() noexcept { return &mNodeHooks; }
    /// The transport node of the project that `engine` runs; null without one.
    static vnl::core::TransportNode* transportNodeOf(::engine::Engine* engine) noexcept;

private:
    class NodeHooks final : public vnl::core::TransportDevice {
    public:
        explicit NodeHooks(AudioHostApiIoDevice& device) : mDevice(device) {}
        void requestTransportStart(vnl::core::TransportNode& node) noexcept override {
            mDevice.transportStartRequested(&node);
        }
        void requestTransportStop(vnl::core::TransportNode& node) noexcept override {
            mDevice.requestTransportStop(&node);
        }

    private:
        AudioHostApiIoDevice& mDevice;
    };

    NodeHooks mNodeHooks;
};

} // namespace vnl::preferences
