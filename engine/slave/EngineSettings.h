#pragma once

// Process-wide settings of the engine process.
//
// Aims: one place for the values that the engine configuration (and its Kesola settings and MIDI preferences)
// copies out of the model on the "Object Manager" thread, and that audio, MIDI and model code read without locks.
//
// Notes:
// - Atomics with relaxed order: a reader may see the old or the new value of one flag, never a torn one.
// - "should_simulate_underruns" goes to engine::setSimulateUnderruns (engine/core), which the engine reads.
// - resetEngineSettings puts every value back to its state before any connection, for tests.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <atomic>

namespace engine {

using base::core::int32;

/// "recording_correction_offset"; 0 before any connection.
inline std::atomic<int32> gRecordingCorrectionOffset{0};
/// "should_check_document_invariants"; true before any connection.
inline std::atomic<bool> gCheckDocumentInvariants{true};
/// "are_engine_assertions_enabled"; true before any connection.
inline std::atomic<bool> gEngineAssertionsEnabled{true};
/// "always_play_metronome_during_pre_roll".
inline std::atomic<bool> gAlwaysPlayMetronomeDuringPreRoll{false};
/// "play_partial_notes".
inline std::atomic<bool> gPlayPartialNotes{false};
/// "should_trace_in_plugin_host".
inline std::atomic<bool> gTraceInPluginHost{false};
/// "should_debug_plugin_host".
inline std::atomic<bool> gDebugPluginHost{false};
/// True while a project engine runs and its audio device is watched; the configuration tick then leaves the MIDI
/// wake-ups to the audio thread.
inline std::atomic<bool> gAudioWatchdogArmed{false};

/// The Kesola stretchers' parameters, as the engine configuration's "kesola_settings" sets them.
struct KesolaParameters {
    std::atomic<double> onsetExtendMs{30.0};
    std::atomic<double> fadeMs{7.0};
    std::atomic<double> uhdFilterLength{1.0};
    std::atomic<int32> uhdFadeTime{50};
    std::atomic<bool> uhdEnableAmplifier{true};
    std::atomic<int32> soloSubband{-1};
};
/// The process's Kesola parameters.
inline KesolaParameters gKesolaParameters;

/// The ordinal of the MIDI preferences' "controller_take_over_mode" (immediate 0, catch 1, value scaling 3).
inline std::atomic<int32> gControllerTakeOverMode{1};

/// The port of the application's server that every connection of the engine uses (set once at start-up); the host
/// is always the loopback interface.
inline std::atomic<int32> gServerPort{-1};

/// Every value of this header back to its state before any connection.
void resetEngineSettings();

} // namespace engine
