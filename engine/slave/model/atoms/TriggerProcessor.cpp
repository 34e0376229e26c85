/*
 * Holds an arm request in a flag and turns it into one event when the next block is processed. The
 * flag is not a count, so several arms before that block give a single event.
 */
#include "engine/slave/model/atoms/TriggerProcessor.h"

#include "engine/core/include/engine/event/Event.h"

namespace vnl::core {

TriggerProcessor::TriggerProcessor(const engine::ProcessorConstructionRecord& record)
    : common_atoms::LayoutPortsProcessor(record) {
    if (!mOutports.empty()) {
        mTrigger = dynamic_cast<engine::EventOutport*>(mOutports[0].get());
    }
}

void TriggerProcessor::setArguments(int32 key, engine::Arguments*) {
    if (key == kArmKey) {
        mArmed = 1;
    }
}

engine::ProcessCallback TriggerProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&TriggerProcessor::process>(this);
}

void TriggerProcessor::process(engine::ProcessContext&) noexcept {
    if (mTrigger == nullptr) {
        mArmed = 0;
        return;
    }
    // Cleared even when not armed, so a past trigger lasts one block only.
    mTrigger->clear();
    if (mArmed != 0) {
        mArmed = 0;
        mTrigger->pushEvent(engine::Event{0});
    }
}

} // namespace vnl::core
