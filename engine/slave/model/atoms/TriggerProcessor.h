#pragma once

// The processor of "trigger_atom": one trigger event at the start of the block after each toggle.

#include "engine/core/core/ProcessCallback.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::core {

/// Clears output 0 every block and, once armed by key 0, writes one time-only event at frame 0 into it.
class TriggerProcessor : public common_atoms::LayoutPortsProcessor {
public:
    /// Argument key that arms the trigger (the record's values are not read).
    static constexpr int32 kArmKey = 0;

    /// Ports from `record`; output 0 is the trigger when it is an event port (else the processor writes nothing).
    /// Throws std::bad_alloc.
    explicit TriggerProcessor(const engine::ProcessorConstructionRecord& record);
    /// Key 0 arms the trigger; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The trigger routine.
    engine::ProcessCallback getProcessCallback() override;
    /// True while a trigger waits for the next block.
    bool isArmed() const noexcept { return mArmed != 0; }

private:
    void process(engine::ProcessContext& context) noexcept;

    engine::EventOutport* mTrigger = nullptr;
    int32 mArmed = 0;
};

} // namespace vnl::core
