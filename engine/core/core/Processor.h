#pragma once

// Processors: graph objects with ports. FixedPortsProcessor holds its ports as data members,
// DynamicPortsProcessor builds them at run time from port layouts.

#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/core/core/Processable.h"

namespace engine {

/// A graph object with inports and outports.
class Processor : public Processable {
public:
    /// Nothing: processors that take no arguments ignore them.
    void setArguments(int32 key, Arguments* arguments) override;
    /// Nothing: a processor's activity is its parent's business.
    void activate() override;
    /// Nothing.
    void deactivate() override;
    /// Connects inport `index` to `outport`; when the connection or its buffer changed returns
    /// inputConnected(index), else false (also for an index without an inport).
    bool connectInput(uint32 index, Outport* outport) override;

    /// True when the processor can run; true by default.
    virtual bool isReady() const;
    /// True only in the polyphonic expanders.
    virtual bool isPolyphonicExpander() const;
    /// True only in the polyphonic reducer.
    virtual bool isPolyphonicReducer() const;
    /// Inport `index`, or null when there is none.
    virtual Inport* inport(uint32 index) = 0;
    /// Input `index` was connected or its buffer changed; returns false by default.
    virtual bool inputConnected(uint32 index);
    /// Input `index` was disconnected; nothing by default.
    virtual void inputDisconnected(uint32 index);
    /// True when input `index` may stay unconnected; false by default.
    virtual bool isInputOptional(uint32 index) const;
    /// The number of inports.
    virtual uint32 inportCount() const = 0;
    /// The number of outports.
    virtual uint32 outportCount() const = 0;

    /// Disconnects inport `index` (when there is one), then calls inputDisconnected(index).
    void disconnectInput(uint32 index);

    /// Connects `destination`'s input `inputIndex` to `source`'s output `outputIndex`; the result of connectInput.
    static bool connect(Processor& source, uint32 outputIndex, Processor& destination, uint32 inputIndex);
};

} // namespace engine
