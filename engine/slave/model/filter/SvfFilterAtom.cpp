/*
 * Keeps the filter node in step with the atom's settings: each setter lets the schema base store
 * the value, then sends the form the processor works with, be it a count, an ordinal or a linear
 * gain. The processor's constructor reads its starting values through the same ordinal and gain
 * helpers, so a new node and an updated one agree.
 */
#include "engine/slave/model/filter/SvfFilterAtom.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/filter/SvfFilterAtomProcessor.h"

#include <cmath>

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* SvfFilterAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<SvfFilterAtomProcessor>::instance();
}

void SvfFilterAtom::setInternalOversampling(base::core::int32 value) {
    SvfFilterAtomBase::setInternalOversampling(value);
    sendArgumentsToNode(SvfFilterAtomProcessor::kInternalOversamplingKey, engine::Arguments::ofInt(value));
}

void SvfFilterAtom::setNonlinearity(SvfFilterNonlinearity* value) {
    SvfFilterAtomBase::setNonlinearity(value);
    // Reads back what the base has just stored, so the base call has to come first.
    sendArgumentsToNode(SvfFilterAtomProcessor::kNonlinearityKey, engine::Arguments::ofInt(nonlinearityOrdinal()));
}

void SvfFilterAtom::setClipLevel(double value) {
    SvfFilterAtomBase::setClipLevel(value);
    sendArgumentsToNode(SvfFilterAtomProcessor::kClipGainKey, engine::Arguments::ofFloat(clipGainOf(value)));
}

void SvfFilterAtom::setResonanceMode(SvfFilterResonanceMode* value) {
    SvfFilterAtomBase::setResonanceMode(value);
    sendArgumentsToNode(SvfFilterAtomProcessor::kResonanceModeKey, engine::Arguments::ofInt(resonanceModeOrdinal()));
}

base::core::int32 SvfFilterAtom::nonlinearityOrdinal() const noexcept {
    return getNonlinearity() != nullptr ? getNonlinearity()->getOrdinal() : SvfFilterAtomProcessor::kSoftLimit;
}

base::core::int32 SvfFilterAtom::resonanceModeOrdinal() const noexcept {
    return getResonanceMode() != nullptr ? getResonanceMode()->getOrdinal() : SvfFilterAtomProcessor::kQualityFactor;
}

float SvfFilterAtom::clipGainOf(double decibels) noexcept {
    // 0 dB gives 1, and -20 dB gives 10^-1 = 0.1.
    return static_cast<float>(std::pow(10.0, decibels * 0.05));
}

} // namespace vnl::common_atoms
