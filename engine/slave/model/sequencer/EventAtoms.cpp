/*
 * Answers a request for this atom's processor creator with null, first reporting a failed
 * assertion if assertions are enabled, so callers must handle null.
 */
#include "engine/slave/model/sequencer/EventAtoms.h"

#include "base/core/Assert.h"

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* PulseOscillatorAtom::getProcessorCreator() {
    if (base::core::gAssertionsEnabled) {
        bool skip = false;
        base::core::assertionFailed(base::core::String("false"), base::core::String("Not implemented"),
                                    "engine/slave/model/event/PulseOscillatorAtom", 20, skip);
    }
    return nullptr;
}

} // namespace vnl::common_atoms
