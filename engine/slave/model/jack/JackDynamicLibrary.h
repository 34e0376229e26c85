#pragma once

// The JACK client library, loaded at run time so that the engine runs (without JACK) where it is not installed.
//
// Notes:
// - One process-wide instance, loaded on first use and never unloaded; every entry point is required, so a library
//   that lacks one counts as not loaded and the next use tries again.
// - Entry points that the headers mark deprecated are declared here by hand, so that using them stays quiet.
// - The library's own messages go to our log at debug level (platform::midi::routeJackMessages), never straight
//   to standard error.

#include "base/core/DynamicLibrary.h"

#include <jack/jack.h>
#include <jack/transport.h>

namespace vnl::preferences {

/// The entry points of libjack that the audio system calls.
class JackDynamicLibrary : public base::core::DynamicLibrary {
public:
    /// The file the loader looks for.
    static constexpr const char* kFileName = "libjack.so.0";

    /// The loaded library; throws DynamicLibraryNotFoundException when it is not installed and IOException when
    /// an entry point is missing. Object Manager thread.
    static JackDynamicLibrary& loaded();

    const char* (*getVersionString)() = nullptr;
    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_get_sample_rate) getSampleRate = nullptr;
    decltype(&::jack_get_buffer_size) getBufferSize = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_unregister) portUnregister = nullptr;
    decltype(&::jack_connect) connect = nullptr;
    decltype(&::jack_disconnect) disconnect = nullptr;
    decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&::jack_port_name) portName = nullptr;
    int (*portSetName)(jack_port_t* port, const char* name) = nullptr;
    decltype(&::jack_get_ports) getPorts = nullptr;
    decltype(&::jack_port_by_name) portByName = nullptr;
    jack_nframes_t (*portGetTotalLatency)(jack_client_t* client, jack_port_t* port) = nullptr;
    decltype(&::jack_port_flags) portFlags = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_set_thread_init_callback) setThreadInitCallback = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_set_timebase_callback) setTimebaseCallback = nullptr;
    decltype(&::jack_release_timebase) releaseTimebase = nullptr;
    decltype(&::jack_transport_start) transportStart = nullptr;
    decltype(&::jack_transport_stop) transportStop = nullptr;
    decltype(&::jack_transport_query) transportQuery = nullptr;
    decltype(&::jack_set_sync_callback) setSyncCallback = nullptr;
    decltype(&::jack_set_port_registration_callback) setPortRegistrationCallback = nullptr;
    decltype(&::jack_set_buffer_size_callback) setBufferSizeCallback = nullptr;
    decltype(&::jack_set_sample_rate_callback) setSampleRateCallback = nullptr;
    decltype(&::jack_on_shutdown) onShutdown = nullptr;
    decltype(&::jack_set_graph_order_callback) setGraphOrderCallback = nullptr;
    decltype(&::jack_frames_to_time) framesToTime = nullptr;
    decltype(&::jack_last_frame_time) lastFrameTime = nullptr;
    decltype(&::jack_port_get_latency_range) portGetLatencyRange = nullptr;
    decltype(&::jack_set_latency_callback) setLatencyCallback = nullptr;
    /// Port lists from getPorts are freed with this, not with the C library's free.
    decltype(&::jack_free) free = nullptr;
    decltype(&::jack_set_error_function) setErrorFunction = nullptr;
    decltype(&::jack_set_info_function) setInfoFunction = nullptr;

protected:
    void onLoaded() override;

private:
    template <class F> void bind(F& function, const char* name) { function = reinterpret_cast<F>(getSymbol(name)); }
};

} // namespace vnl::preferences
