#pragma once

// The exit border of a device's voice region: every input once per voice, monophonic outputs.
//
// Per-voice inports are stored row-major by port: the inport of row r and voice v is at r × voiceCount() + v. They
// are reached only through polyphonicInport(); asking for a plain inport is an illegal state. The reducer processes
// nothing itself; the voice combining and summing processors publish their callbacks.

#include "base/core/Types.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/Processor.h"

#include <memory>
#include <vector>

namespace engine {

using base::core::uint16;

/// Per-voice inports, monophonic outports.
class PolyphonicReducerProcessor : public Processor {
public:
    /// Per input code, one inport per voice; then one outport per output code (audio outports sized to the running
    /// internal block size shifted by the layouts' oversampling shift). A code that names no port kind leaves a
    /// null entry. Throws std::bad_alloc.
    PolyphonicReducerProcessor(const ProcessorPortLayouts& layouts, uint32 voiceCount);

    /// Outport `index`, or null beyond the outports.
    Outport* getOutport(uint32 index) override;
    /// True.
    bool isPolyphonicReducer() const override;
    /// Ends the process: the inputs exist only per voice (polyphonicInport).
    Inport* inport(uint32 index) override;
    /// Nothing.
    bool inputConnected(uint32 index) override;
    /// Nothing.
    void inputDisconnected(uint32 index) override;
    /// The number of input rows (inports per voice).
    uint32 inportCount() const override { return mPortCount; }
    /// The number of outports.
    uint32 outportCount() const override { return static_cast<uint32>(mPolyPorts.size()); }

    /// The inport of `row` for `voice`, or null when either lies outside the processor.
    virtual Inport* polyphonicInport(uint32 row, uint32 voice);
    /// The number of voices, fixed at construction.
    virtual uint32 voiceCount() const { return mVoiceCount; }

protected:
    /// Inports per voice.
    uint16 mPortCount = 0;
    /// Voices.
    uint16 mVoiceCount = 0;
    /// The inports, mPortCount × mVoiceCount of them, row-major by port.
    std::vector<std::unique_ptr<Inport>> mMonoPorts;
    /// The outports, one per output code.
    std::vector<std::unique_ptr<Outport>> mPolyPorts;
};

} // namespace engine
