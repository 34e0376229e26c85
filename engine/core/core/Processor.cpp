/*
 * Supplies the defaults a processor may override and wires ports: connect fetches the source's
 * outport, connectInput hands it to the inport, and the inputConnected hook decides the result.
 */
#include "engine/core/core/Processor.h"

namespace engine {

void Processor::setArguments(int32, Arguments*) {}

void Processor::activate() {}

void Processor::deactivate() {}

bool Processor::connectInput(uint32 index, Outport* outport) {
    Inport* port = inport(index);
    if (port == nullptr || !port->connect(outport)) {
        return false;
    }
    // With the default hook this is false although the port has just connected, so false alone
    // does not mean failure.
    return inputConnected(index);
}

bool Processor::isReady() const {
    return true;
}

bool Processor::isPolyphonicExpander() const {
    return false;
}

bool Processor::isPolyphonicReducer() const {
    return false;
}

bool Processor::inputConnected(uint32) {
    return false;
}

void Processor::inputDisconnected(uint32) {}

bool Processor::isInputOptional(uint32) const {
    return false;
}

void Processor::disconnectInput(uint32 index) {
    Inport* port = inport(index);
    if (port == nullptr) {
        return;
    }
    port->disconnect();
    // Runs after the port has let go, even if it was unconnected before.
    inputDisconnected(index);
}

bool Processor::connect(Processor& source, uint32 outputIndex, Processor& destination, uint32 inputIndex) {
    return destination.connectInput(inputIndex, source.getOutport(outputIndex));
}

} // namespace engine
