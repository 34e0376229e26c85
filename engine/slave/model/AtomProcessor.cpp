/*
 * Gives processors access to the atom named in their construction record.
 */
#include "engine/slave/model/AtomProcessor.h"

namespace vnl::core {

AtomProcessor::AtomProcessor(const engine::ProcessorConstructionRecord& record) noexcept
    : mAtom(static_cast<Atom*>(record.mAtom)) {}

void AtomProcessor::setPortLayouts(const engine::PortLayout&, const engine::PortLayout&) {}

DynamicPortsAtomProcessor::DynamicPortsAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : mAtom(static_cast<Atom*>(record.mAtom)) {
    // Virtual calls made during this constructor do not reach overrides in derived classes.
    setPortLayouts(record.mLayouts);
}

} // namespace vnl::core
