/*
 * Connects the atoms' properties to their processors. A setter stores its value through the base
 * class first and then sends it to the node as a keyed argument record, which the processor's
 * setArguments takes apart. Window and square-root flag travel together, so a change of either
 * sends both.
 */
#include "engine/slave/model/fft/FftAtoms.h"

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/fft/FftAtomProcessors.h"
#include "engine/slave/model/analysis/WindowTable.h"

namespace vnl::common_atoms {

namespace {

/// Builds the window table (model thread, once) and sends the atom's window to the node under key 0.
template <typename AtomType> void sendWindow(AtomType& atom) {
    const int32 ordinal = atom.getWindowFunction() != nullptr ? atom.getWindowFunction()->getOrdinal() : 0;
    // The table has to exist before the record is sent, because a processor that finds no such
    // window keeps its current one.
    core::ensureWindowTable();
    // The IFFT atom sends with this key too, so kWindowKey must have the same value in both
    // processor classes.
    atom.sendArgumentsToNode(FftAtomProcessor::kWindowKey, engine::Arguments::ofIntAndBool(ordinal, atom.getWindowSqrt()));
}

} // namespace

const engine::ProcessorCreatorSingletonBase* FftAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<FftAtomProcessor>::instance();
}

void FftAtom::setWindowFunction(::vnl::core::WindowFunction* value) {
    FftAtomBase::setWindowFunction(value);
    sendWindow(*this);
}

void FftAtom::setWindowSqrt(bool value) {
    FftAtomBase::setWindowSqrt(value);
    sendWindow(*this);
}

void FftAtom::setOverlap(double value) {
    FftAtomBase::setOverlap(value);
    sendArgumentsToNode(FftAtomProcessor::kOverlapKey, engine::Arguments::ofDouble(value));
}

const engine::ProcessorCreatorSingletonBase* IfftAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<IfftAtomProcessor>::instance();
}

void IfftAtom::setWindowFunction(::vnl::core::WindowFunction* value) {
    IfftAtomBase::setWindowFunction(value);
    sendWindow(*this);
}

void IfftAtom::setWindowSqrt(bool value) {
    IfftAtomBase::setWindowSqrt(value);
    sendWindow(*this);
}

} // namespace vnl::common_atoms
