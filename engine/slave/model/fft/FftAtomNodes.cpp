/*
 * Declares spectrum frames as the event type of the FFT's outputs and the inverse FFT's inputs,
 * and makes both kinds of node. The lower bound of one port lets index 0 report the code even
 * while the atom's port count is zero.
 */
#include "engine/slave/model/fft/FftAtomNodes.h"

#include "engine/slave/model/Port.h"
#include "engine/slave/model/fft/FftAtomProcessors.h"
#include "engine/slave/model/fft/FftAtoms.h"

#include <algorithm>

namespace vnl::common_atoms {

base::core::int32 FftAtomNode::outportLayoutCode(base::core::int32 index) {
    return index >= 0 && index < std::max(1, outportLayoutCount()) ? kSpectrumFrameEventCode : core::Port::kNoLayout;
}

base::core::int32 IfftAtomNode::inportLayoutCode(base::core::int32 index) {
    return index >= 0 && index < std::max(1, inportLayoutCount()) ? kSpectrumFrameEventCode : core::Port::kNoLayout;
}

core::EngineObjectNode* FftAtom::createNode() {
    return new FftAtomNode(this);
}

core::EngineObjectNode* IfftAtom::createNode() {
    return new IfftAtomNode(this);
}

} // namespace vnl::common_atoms
