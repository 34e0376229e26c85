/*
 * Forwards a setting to the generated base setter and then to gKesolaParameters, so the object and
 * the process-wide copy change together. Setters with an empty body reach neither.
 */
#include "engine/slave/model/KesolaSettings.h"

#include "engine/slave/EngineSettings.h"

namespace vnl::engine_configuration {

using engine::gKesolaParameters;

// Skipping the base call is what leaves the stored value as it was.
void KesolaSettings::setStepMs(double) {}

void KesolaSettings::setOnsetExtendMs(double value) {
    KesolaSettingsBase::setOnsetExtendMs(value);
    // Copies the argument itself rather than reading the stored value back, as the other
    // forwarding setters do.
    gKesolaParameters.onsetExtendMs = value;
}

void KesolaSettings::setFadeMs(double value) {
    KesolaSettingsBase::setFadeMs(value);
    gKesolaParameters.fadeMs = value;
}

void KesolaSettings::setOnsetLookaheadOffsetMs(double) {}

// An override that dropped the base call would leave the object's value behind the global one.
void KesolaSettings::setSoloSubband(base::core::int32 value) {
    KesolaSettingsBase::setSoloSubband(value);
    gKesolaParameters.soloSubband = value;
}

void KesolaSettings::setUhdFilterlen(double value) {
    KesolaSettingsBase::setUhdFilterlen(value);
    gKesolaParameters.uhdFilterLength = value;
}

void KesolaSettings::setUhdRelease(double) {}

void KesolaSettings::setUhdTransientBoost(double) {}

void KesolaSettings::setUhdWeight(double) {}

void KesolaSettings::setUhdEnableAmplifier(bool value) {
    KesolaSettingsBase::setUhdEnableAmplifier(value);
    gKesolaParameters.uhdEnableAmplifier = value;
}

void KesolaSettings::setUhdFadeTime(base::core::int32 value) {
    KesolaSettingsBase::setUhdFadeTime(value);
    gKesolaParameters.uhdFadeTime = value;
}

} // namespace vnl::engine_configuration
