/*
 * Stores the start values one atomic at a time, so a reader running meanwhile can meet a mix of
 * old and reset values.
 */
#include "engine/slave/EngineSettings.h"

#include "engine/core/core/EngineEnvironment.h"

namespace engine {

void resetEngineSettings() {
    gRecordingCorrectionOffset = 0;
    gCheckDocumentInvariants = true;
    gEngineAssertionsEnabled = true;
    gAlwaysPlayMetronomeDuringPreRoll = false;
    gPlayPartialNotes = false;
    gTraceInPluginHost = false;
    gDebugPluginHost = false;
    gAudioWatchdogArmed = false;
    setSimulateUnderruns(false);
    // These numbers repeat the header's initialisers, so a default changed there must be changed
    // here too.
    gKesolaParameters.onsetExtendMs = 30.0;
    gKesolaParameters.fadeMs = 7.0;
    gKesolaParameters.uhdFilterLength = 1.0;
    gKesolaParameters.uhdFadeTime = 50;
    gKesolaParameters.uhdEnableAmplifier = true;
    gKesolaParameters.soloSubband = -1;
    gControllerTakeOverMode = 1;
    gServerPort = -1;
}

} // namespace engine
