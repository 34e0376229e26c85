#pragma once

// The engine class of "spectrum_analyser_component": a spectrum readout that computes its frames itself. Window
// (key 3), overlap (key 4) and fall speed (key 5) travel to its node; making the first node builds the window
// table.

#include "schema/vantel_core/SpectrumAnalyserComponentBase.h"

namespace vnl::core {

/// The engine class of "spectrum_analyser_component".
class SpectrumAnalyserComponent : public SpectrumAnalyserComponentBase {
public:
    SpectrumAnalyserComponent() = default;

    /// A SpectrumAnalyserComponentNode, after the window table is built.
    EngineObjectNode* createNode() override;
    /// Stores the value and posts its ordinal under key 3.
    void setWindowFunction(WindowFunction* value) override;
    /// Stores and posts under key 4 when it changed.
    void setOverlap(double value) override;
    /// Stores and posts under key 5 when it changed.
    void setEffectiveFftFallSpeed(float value) override;
    /// The window ordinal (0, rectangular, without a value).
    int32 windowOrdinal() const;
};

} // namespace vnl::core
