#pragma once

#include "schema/vantel_engine_configuration/KesolaSettingsBase.h"

namespace vnl::engine_configuration {

/// The engine class of "kesola_settings": the application's changes of the parameters the Kesola stretchers use are
/// kept and copied to their process-wide parameters (engine/slave/EngineSettings.h); changes of the others are
/// ignored (the object keeps its value). "uhd_megabands" keeps the generated setter.
class KesolaSettings : public KesolaSettingsBase {
public:
    KesolaSettings() = default;

    void setStepMs(double value) override;
    void setOnsetExtendMs(double value) override;
    void setFadeMs(double value) override;
    void setOnsetLookaheadOffsetMs(double value) override;
    void setSoloSubband(base::core::int32 value) override;
    void setUhdFilterlen(double value) override;
    void setUhdRelease(double value) override;
    void setUhdTransientBoost(double value) override;
    void setUhdWeight(double value) override;
    void setUhdEnableAmplifier(bool value) override;
    void setUhdFadeTime(base::core::int32 value) override;
};

} // namespace vnl::engine_configuration
