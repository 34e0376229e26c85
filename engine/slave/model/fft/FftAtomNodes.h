#pragma once

// The nodes of the FFT and inverse FFT atoms: standard atom nodes that tell the graph their spectrum ports carry
// spectrum-frame events (code 0x8008), so a spectrum readout or an inverse FFT can be connected to them.

#include "engine/slave/model/AbstractAtomNode.h"

namespace vnl::common_atoms {

/// The node of an FftAtom: its outputs are spectrum frames.
class FftAtomNode : public core::AbstractAtomNode {
public:
    using AbstractAtomNode::AbstractAtomNode;
    /// 0x8008 for each output (at least output 0), 29 beyond.
    base::core::int32 outportLayoutCode(base::core::int32 index) override;
};

/// The node of an IfftAtom: its inputs are spectrum frames.
class IfftAtomNode : public core::AbstractAtomNode {
public:
    using AbstractAtomNode::AbstractAtomNode;
    /// 0x8008 for each input (at least input 0), 29 beyond.
    base::core::int32 inportLayoutCode(base::core::int32 index) override;
};

} // namespace vnl::common_atoms
