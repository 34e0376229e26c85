#pragma once

// Processors whose ports are built at run time from port layouts. Such a processor is ready while every input
// that is not optional is connected; onReady() and onNotReady() mark the changes.

#include "base/core/HugePageHeap.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/Processor.h"

#include <memory>

namespace engine {

/// A processor that creates its ports from a ProcessorPortLayouts.
class DynamicPortsProcessor : public Processor {
public:
    /// The built inports.
    using Inports = base::core::HotVector<std::unique_ptr<Inport>>;
    /// The built outports.
    using Outports = base::core::HotVector<std::unique_ptr<Outport>>;

    /// Outport `index` from the built ports, or null.
    Outport* getOutport(uint32 index) override;
    /// Inport `index` from the built ports, or null.
    Inport* inport(uint32 index) override;
    /// The number of built inports.
    uint32 inportCount() const override { return static_cast<uint32>(mInports.size()); }
    /// The number of built outports.
    uint32 outportCount() const override { return static_cast<uint32>(mOutports.size()); }
    /// True while every required input is connected.
    bool isReady() const override { return mReady; }
    /// Updates the ready state while not ready; returns false.
    bool inputConnected(uint32 index) override;
    /// Updates the ready state while ready.
    void inputDisconnected(uint32 index) override;

    /// Builds the ports (buildPorts), then updates the ready state.
    virtual void setPortLayouts(const ProcessorPortLayouts& layouts);
    /// Called when the processor becomes ready; nothing by default.
    virtual void onReady();
    /// Called when the processor stops being ready; nothing by default.
    virtual void onNotReady();
    /// The frame capacity of outport `output` given the block size `frames`; `frames` by default.
    virtual uint32 outportFrames(uint32 output, uint32 frames);

    /// True when every input is connected or optional; leaves the ready state alone.
    bool allInputsConnected() const;

protected:
    /// Appends an inport per input code and an outport per output code; audio outports get outportFrames(j, F)
    /// frames, F being the running engine's internal block size shifted left by the layouts' oversampling shift.
    /// A code that gives no port leaves a null entry (the input then never counts as connected). Throws
    /// std::bad_alloc.
    void buildPorts(const ProcessorPortLayouts& layouts);
    /// Sets the ready state from allInputsConnected(), calling onReady() or onNotReady() when it changes.
    void updateInputState();

    /// Input ports, index = input number (read every block: the array lies in the hot-block heap).
    Inports mInports;
    /// Output ports, index = output number.
    Outports mOutports;
    /// True while every required input is connected.
    bool mReady = false;
};

} // namespace engine
