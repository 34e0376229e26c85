/*
 * Binds the libjack entry points to typed function pointers, so the audio system can call JACK
 * without linking to it. A request for the instance loads the library if it is not loaded yet.
 * Once every symbol is bound, libjack's error and info messages are redirected.
 */
#include "engine/slave/model/jack/JackDynamicLibrary.h"

#include "platform/midi/JackMidiBackend.h"

#include <mutex>

namespace vnl::preferences {

// The instance is allocated once and never deleted, so its pointers stay usable while other static
// objects are destroyed. The mutex covers both the test and the load, so two first callers cannot
// load twice. If the load throws, the guard frees the mutex.
JackDynamicLibrary& JackDynamicLibrary::loaded() {
    static JackDynamicLibrary* library = new JackDynamicLibrary();
    static std::mutex mutex;
    std::lock_guard<std::mutex> guard(mutex);
    if (!library->isLoaded())
        library->load(kFileName);
    return *library;
}

// bind() casts each symbol to the type of the member it fills, so the compiler cannot notice a
// name paired with the wrong member.
void JackDynamicLibrary::onLoaded() {
    bind(getVersionString, "jack_get_version_string");
    bind(clientOpen, "jack_client_open");
    bind(clientClose, "jack_client_close");
    bind(getSampleRate, "jack_get_sample_rate");
    bind(getBufferSize, "jack_get_buffer_size");
    bind(portRegister, "jack_port_register");
    bind(portUnregister, "jack_port_unregister");
    bind(connect, "jack_connect");
    bind(disconnect, "jack_disconnect");
    bind(portGetBuffer, "jack_port_get_buffer");
    bind(portName, "jack_port_name");
    bind(portSetName, "jack_port_set_name");
    bind(getPorts, "jack_get_ports");
    bind(portByName, "jack_port_by_name");
    bind(portGetTotalLatency, "jack_port_get_total_latency");
    bind(portFlags, "jack_port_flags");
    bind(setProcessCallback, "jack_set_process_callback");
    bind(setThreadInitCallback, "jack_set_thread_init_callback");
    bind(activate, "jack_activate");
    bind(deactivate, "jack_deactivate");
    bind(setTimebaseCallback, "jack_set_timebase_callback");
    bind(releaseTimebase, "jack_release_timebase");
    bind(transportStart, "jack_transport_start");
    bind(transportStop, "jack_transport_stop");
    bind(transportQuery, "jack_transport_query");
    bind(setSyncCallback, "jack_set_sync_callback");
    bind(setPortRegistrationCallback, "jack_set_port_registration_callback");
    bind(setBufferSizeCallback, "jack_set_buffer_size_callback");
    bind(setSampleRateCallback, "jack_set_sample_rate_callback");
    bind(onShutdown, "jack_on_shutdown");
    bind(setGraphOrderCallback, "jack_set_graph_order_callback");
    bind(framesToTime, "jack_frames_to_time");
    bind(lastFrameTime, "jack_last_frame_time");
    bind(portGetLatencyRange, "jack_port_get_latency_range");
    bind(setLatencyCallback, "jack_set_latency_callback");
    bind(free, "jack_free");
    bind(setErrorFunction, "jack_set_error_function");
    bind(setInfoFunction, "jack_set_info_function");
    // Has to follow the two binds above, whose pointers it passes on.
    platform::midi::routeJackMessages(setErrorFunction, setInfoFunction);
}

} // namespace vnl::preferences
