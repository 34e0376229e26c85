#pragma once

#include "base/core/SmartPtr.h"
#include "base/core/Thread.h"
#include "platform/core-audio/AudioEvent.h"

namespace vnl::preferences {

class WindowsAudioIoDevice;

/// The real-time thread of a WASAPI output device ("WASAPI callback"): starts the stream, then renders on every
/// period event until its stop event is set. A failure ends this thread only: it is logged and reported to the
/// application as "audio_backend_died", never let out of run.
class WasapiCallbackThread : public base::core::Thread {
public:
    /// For `device` (borrowed: the device deletes the thread in stop or its destructor), waiting on `streamEvent`.
    WasapiCallbackThread(WindowsAudioIoDevice* device, platform::core_audio::AudioEvent* streamEvent);

    void run() override;
    /// Wakes the thread out of its wait for good.
    void signalStop() { mStopEvent->set(); }

private:
    WindowsAudioIoDevice* mDevice;
    base::core::SmartPtr<platform::core_audio::AudioEvent> mStopEvent;
    base::core::SmartPtr<platform::core_audio::AudioEvent> mStreamEvent;
};

} // namespace vnl::preferences
