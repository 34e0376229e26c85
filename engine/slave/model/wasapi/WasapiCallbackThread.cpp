/*
 * Carries one output stream from start to end on its own thread. It starts the audio client, then
 * sleeps on two events and calls the device's renderBlock when the stream event fires, until
 * signalStop sets the other one. Exceptions from the start or from renderBlock are caught in run
 * and become a log line and a report through the device.
 */
#include "engine/slave/model/wasapi/WasapiCallbackThread.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/wasapi/WasapiErrors.h"
#include "engine/slave/model/wasapi/WindowsAudioIoDevice.h"

namespace vnl::preferences {

using base::core::String;
using base::core::StringBuilder;
using namespace platform::core_audio;

WasapiCallbackThread::WasapiCallbackThread(WindowsAudioIoDevice* device, AudioEvent* streamEvent)
    : Thread("WASAPI callback", 1), mDevice(device), mStopEvent(new AudioEvent(true, false)),
      mStreamEvent(streamEvent) {}

void WasapiCallbackThread::run() {
    String failure;
    try {
        const HResult result = mDevice->audioClient()->start();
        if (failed(result))
            throwWasapiError("IAudioClient::Start", result);
        AudioEvent* events[] = {mStreamEvent.get(), mStopEvent.get()};
        for (;;) {
            const base::core::int32 which = AudioEvent::waitForAny(events, 2, AudioEvent::kInfinite);
            if (which == 0) {
                // False means renderBlock has already reported the lost device, so no second
                // report is sent.
                if (!mDevice->renderBlock())
                    return;
            } else if (which == 1) {
                return;
            } else {
                mDevice->reportDeviceUnavailable();
                return;
            }
        }
    } catch (const base::core::Exception& e) {
        failure = StringBuilder("Exception thrown in WASAPI callback thread: ").append(e.getMessage());
    } catch (...) {
        failure = "Unknown exception thrown in WASAPI callback thread.";
    }
    // Reached only from the two handlers, since the normal exits return inside the try.
    base::core::standardErrorStream().writeLine(failure);
    mDevice->reportDeviceUnavailable(failure);
}

} // namespace vnl::preferences
