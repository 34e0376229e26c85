#pragma once

// The engine classes of the FFT and inverse FFT atoms: they make their nodes (FftAtomNodes.h), name their
// processors and forward the window and the overlap to them (the order takes effect when the processors are next
// built).

#include "schema/vantel_common_atoms/FftAtomBase.h"
#include "schema/vantel_common_atoms/IfftAtomBase.h"

namespace vnl::common_atoms {

/// "fft_atom": runs an FftAtomProcessor.
class FftAtom : public FftAtomBase {
public:
    /// An FftAtomNode.
    core::EngineObjectNode* createNode() override;
    /// The FftAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the window, prepares it and sends (ordinal, square root) under key 0.
    void setWindowFunction(::vnl::core::WindowFunction* value) override;
    /// Stores the flag, prepares the window and sends (ordinal, square root) under key 0.
    void setWindowSqrt(bool value) override;
    /// Stores the overlap and sends it under key 1.
    void setOverlap(double value) override;
};

/// "ifft_atom": runs an IfftAtomProcessor.
class IfftAtom : public IfftAtomBase {
public:
    /// An IfftAtomNode.
    core::EngineObjectNode* createNode() override;
    /// The IfftAtomProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// Stores the window, prepares it and sends (ordinal, square root) under key 0.
    void setWindowFunction(::vnl::core::WindowFunction* value) override;
    /// Stores the flag, prepares the window and sends (ordinal, square root) under key 0.
    void setWindowSqrt(bool value) override;
};

} // namespace vnl::common_atoms
