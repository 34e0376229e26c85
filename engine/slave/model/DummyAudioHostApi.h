#pragma once

#include "schema/vantel_preferences/DummyAudioHostApiBase.h"

namespace vnl::preferences {

/// One selectable device of the test audio system.
struct DummyDeviceInfo {
    const char* identifier;
    const char* name;
    base::core::int32 inputs;
    base::core::int32 outputs;
};

/// The engine class of "dummy_audio_host_api": devices that need no hardware (see DummyAudioHostApiIoDevice).
class DummyAudioHostApi : public DummyAudioHostApiBase {
public:
    /// The selectable devices, in listing order.
    static constexpr DummyDeviceInfo kDevices[] = {
        {"real-time", "Real-Time", 16, 16},
        {"real-time-4x", "4X Real-Time", 16, 16},
        {"testing", "Testing", 16, 16},
        {"error-on-open", "Error On Open", 16, 16},
        {"error-on-start-processing", "Error On Start Processing", 16, 16},
        {"IO1x1", "1x1", 1, 1},
        {"IO2x2", "2x2", 2, 2},
        {"IO4x4", "4x4", 4, 4},
        {"IO6x6", "6x6", 6, 6},
        {"IO8x8", "8x8", 8, 8},
        {"IO10x10", "10x10", 10, 10},
        {"IO12x12", "12x12", 12, 12},
        {"IO12x16", "12x16", 12, 16},
        {"IO14x14", "14x14", 14, 14},
    };

    DummyAudioHostApi() = default;

    /// One "add_selectable_device_from_engine" per device, in table order, each "active".
    void listDevices() override;
    /// Rates, channel counts (16 × 16 for an identifier not in the table), zero latencies and the block range.
    void updateDeviceMetadata(AudioIoDevice* audioIoDevice) override;
    /// The engine device of "selected_audio_device"; IOException "No device selected." without one.
    base::core::SmartPtr<AudioHostApiIoDevice> createIoDevice(base::core::int64 parentWindowHandle) override;
};

} // namespace vnl::preferences
