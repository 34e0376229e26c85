#pragma once

// Passes the notes of one of two note inputs, chosen by a boolean selector, without leaving a note hanging.
//
// The choice holds for a whole block: in a block whose selector changes (or after a note input was connected
// again) every note that sounds is ended at time 0 first, then the chosen input's events pass from frame 0 on
// through the note tracker.

#include "base/core/Types.h"
#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/processor/NoteTracker.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

using base::core::uint8;

/// Routes note input 0 (selector false) or note input 1 (selector true, or no selector event) to output 0.
class NoteSwitchProcessor : public DynamicPortsProcessor {
public:
    /// Ports from `layouts`: inputs 0 and 1 notes, input 2 a bool discrete parameter, output 0 notes; throws
    /// std::invalid_argument for a layout without those codes, std::bad_alloc.
    explicit NoteSwitchProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit NoteSwitchProcessor(const ProcessorConstructionRecord& record) : NoteSwitchProcessor(record.mLayouts) {}

    /// Input 0 or 1 (re)connected: the next block ends every sounding note first.
    bool inputConnected(uint32 index) override;
    /// True: an unconnected note input passes nothing, an unconnected selector chooses input 1.
    bool isInputOptional(uint32 index) const override;
    /// Always the switching callback.
    ProcessCallback getProcessCallback() override;

    /// The keys sounding through the switch.
    const NoteTracker& tracker() const noexcept { return mTracker; }
    /// True while the next block ends every sounding note first.
    bool isResetPending() const noexcept { return mResetPending != 0; }

private:
    void process(ProcessContext& context);

    NoteTracker mTracker{false};
    uint8 mResetPending = 0;
    /// The built ports, looked up once.
    EventInport* mNotes[2] = {};
    EventInport* mSelector = nullptr;
    EventOutport* mOutput = nullptr;
};

} // namespace engine
