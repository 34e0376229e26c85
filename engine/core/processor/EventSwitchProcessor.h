#pragma once

// Passing events only while a boolean gate is on.

#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// Input 0 the events (any event code), input 1 the gate (bool parameter); output 0 the events that passed.
class EventSwitchProcessor : public DynamicPortsProcessor {
public:
    /// Builds the ports from the layouts; throws std::invalid_argument unless inputs 0 and 1 and output 0 are event
    /// ports, std::bad_alloc.
    explicit EventSwitchProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit EventSwitchProcessor(const ProcessorConstructionRecord& record)
        : EventSwitchProcessor(record.mLayouts) {}

    /// Always the switching callback; unconnected inputs read as holding no events.
    ProcessCallback getProcessCallback() override;

private:
    void process(ProcessContext& context);
};

} // namespace engine
