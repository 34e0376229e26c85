/*
 * Creates the nodes of the two spectrum components and passes property changes on to them. Each
 * setter stores the value through its base class and then posts it as a one-value message under
 * the key the node's setArguments expects. The overlap and fall speed setters drop a value equal
 * to the stored one; the order and window setters post each time.
 */
#include "engine/slave/model/analysis/SpectrumAnalyserComponent.h"
#include "engine/slave/model/analysis/SpectrumNodes.h"
#include "engine/slave/model/analysis/SpectrumReadoutComponent.h"
#include "engine/slave/model/analysis/WindowTable.h"

namespace vnl::core {

EngineObjectNode* SpectrumReadoutComponent::createNode() {
    return new SpectrumReadoutComponentNode(this);
}

void SpectrumReadoutComponent::setEffectiveFftOrder(int32 value) {
    SpectrumReadoutComponentBase::setEffectiveFftOrder(value);
    sendArgumentsToNode(SpectrumReadoutComponentNode::kOrderKey, engine::Arguments::ofInt(value));
}

EngineObjectNode* SpectrumAnalyserComponent::createNode() {
    // The node's constructor already looks up its window, so the table has to exist before it
    // runs.
    ensureWindowTable();
    return new SpectrumAnalyserComponentNode(this);
}

void SpectrumAnalyserComponent::setWindowFunction(WindowFunction* value) {
    // Stored first, since windowOrdinal() reads the value back through the getter.
    SpectrumAnalyserComponentBase::setWindowFunction(value);
    sendArgumentsToNode(SpectrumAnalyserComponentNode::kWindowKey, engine::Arguments::ofInt(windowOrdinal()));
}

void SpectrumAnalyserComponent::setOverlap(double value) {
    if (value == getOverlap()) {
        return;
    }
    SpectrumAnalyserComponentBase::setOverlap(value);
    sendArgumentsToNode(SpectrumAnalyserComponentNode::kOverlapKey, engine::Arguments::ofDouble(value));
}

void SpectrumAnalyserComponent::setEffectiveFftFallSpeed(float value) {
    if (value == getEffectiveFftFallSpeed()) {
        return;
    }
    SpectrumAnalyserComponentBase::setEffectiveFftFallSpeed(value);
    sendArgumentsToNode(SpectrumAnalyserComponentNode::kFallSpeedKey, engine::Arguments::ofFloat(value));
}

int32 SpectrumAnalyserComponent::windowOrdinal() const {
    return getWindowFunction() == nullptr ? 0 : getWindowFunction()->getOrdinal();
}

} // namespace vnl::core
