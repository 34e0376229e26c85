/*
 * Gives the gain-computer atoms a node that owns a helper node and hands its shared level record
 * to processors. The constructor adopts the helper; from then on it is deleted with this node
 * unless forgetChild releases it first.
 */
#include "engine/slave/model/dynamics/TransferFunctionAtom.h"

#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"

namespace vnl::common_atoms {

namespace {

constexpr base::core::uint32 kLevelRangeBytes = 2 * sizeof(float);

} // namespace

vnl::core::EngineObjectNode* TransferFunctionAtom::createNode() {
    return new TransferFunctionAtomAtomNode(this);
}

TransferFunctionAtomAtomNode::TransferFunctionAtomAtomNode(TransferFunctionAtom* atom)
    : AbstractAtomNode(atom), mHelper(vnl::core::adoptHelperNode(atom->getEngineAnalysisHelper(), this)) {}

TransferFunctionAtomAtomNode::~TransferFunctionAtomAtomNode() {
    delete mHelper;
}

bool TransferFunctionAtomAtomNode::forgetChild(vnl::core::EngineObjectNode* child) {
    if (child == nullptr || child != mHelper)
        return AbstractAtomNode::forgetChild(child);
    // Cleared first, so that the destructor no longer deletes the released child and
    // levelRangeTarget no longer reads it.
    mHelper = nullptr;
    child->setParent(nullptr);
    return true;
}

LevelRangeTarget TransferFunctionAtomAtomNode::levelRangeTarget() const noexcept {
    if (mHelper == nullptr)
        return {};
    // The record is asked for even while the helper is disabled, so callers must check the flag as
    // well as the pointer.
    return {mHelper->isEnabled(), reinterpret_cast<float*>(mHelper->record(kLevelRangeBytes))};
}

} // namespace vnl::common_atoms
