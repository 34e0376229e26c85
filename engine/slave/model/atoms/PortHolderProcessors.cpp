/*
 * Binds the port holders' inherited callback to a process method with an empty body.
 */
#include "engine/slave/model/atoms/PortHolderProcessors.h"

namespace vnl::core {

engine::ProcessCallback PortHolderProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&PortHolderProcessor::process>(this);
}

} // namespace vnl::core
