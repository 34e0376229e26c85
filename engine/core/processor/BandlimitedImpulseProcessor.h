#pragma once

// Band-limited impulses at the exact sub-frame position of their events: each event adds a 16-tap kernel for its
// fractional position; what falls past the block is carried into the next one.

#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace engine {

/// Input 0 FloatEvents (the amplitude); output 0 audio of one or two channels, 16 frames longer than the block.
class BandlimitedImpulseProcessor : public DynamicPortsProcessor {
public:
    /// Taps of an impulse, and the frames its buffer holds beyond the block.
    static constexpr int32 kTaps = 16;

    /// Builds the ports from the layouts; throws std::invalid_argument unless input 0 is an event port and output 0
    /// mono or stereo 32-bit audio, std::bad_alloc.
    explicit BandlimitedImpulseProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit BandlimitedImpulseProcessor(const ProcessorConstructionRecord& record)
        : BandlimitedImpulseProcessor(record.mLayouts) {}

    /// Always the impulse callback; an unconnected input reads as holding no events.
    ProcessCallback getProcessCallback() override;
    /// `frames` + 16: room for the tail of impulses near the block's end.
    uint32 outportFrames(uint32 output, uint32 frames) override;
    /// 8, the frames from an event to the centre of its kernel.
    virtual int32 impulseDelay() const;

private:
    void process(ProcessContext& context);

    /// The position (in floats) where the previous block's tail begins; 0 when there is none.
    uint32 mTailOffset = 0;
};

} // namespace engine
