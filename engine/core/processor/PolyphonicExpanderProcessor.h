#pragma once

// The entry border of a device's voice region: monophonic inputs, every output once per voice.
//
// The voice graph behind the expander runs once per voice; its copies are wired port by port and voice by voice
// through polyphonicOutport(). Per-voice ports are stored row-major by port: the port of row r and voice v is at
// r × voiceCount() + v. The expander processes nothing itself; subclasses publish the callback that fills the
// per-voice outputs.

#include "base/core/Types.h"
#include "engine/core/port/PortLayout.h"
#include "engine/core/core/Processor.h"

#include <memory>
#include <vector>

namespace engine {

using base::core::uint16;

/// Monophonic inports, per-voice outports.
class PolyphonicExpanderProcessor : public Processor {
public:
    /// One inport per input code; then per output code, one outport per voice (audio outports sized to the running
    /// internal block size shifted by the layouts' oversampling shift, event outports to 64 events). A code that
    /// names no port kind leaves a null entry. Throws std::bad_alloc.
    PolyphonicExpanderProcessor(const ProcessorPortLayouts& layouts, uint32 voiceCount);

    /// The voice-0 outport of row `index`; throws std::out_of_range beyond the rows.
    Outport* getOutport(uint32 index) override;
    /// True.
    bool isPolyphonicExpander() const override;
    /// Inport `index`; throws std::out_of_range beyond the inports.
    Inport* inport(uint32 index) override;
    /// Nothing: the expander has no ready state to track.
    bool inputConnected(uint32 index) override;
    /// Nothing.
    void inputDisconnected(uint32 index) override;
    /// The number of inports.
    uint32 inportCount() const override { return static_cast<uint32>(mMonoPorts.size()); }
    /// The number of output rows (outports per voice).
    uint32 outportCount() const override { return mPortCount; }

    /// The outport of `row` for `voice`; throws std::out_of_range when either lies outside the processor.
    virtual Outport* polyphonicOutport(uint32 row, uint32 voice);
    /// The number of voices, fixed at construction.
    virtual uint32 voiceCount() const { return mVoiceCount; }

protected:
    /// Outports per voice.
    uint16 mPortCount = 0;
    /// Voices.
    uint16 mVoiceCount = 0;
    /// The inports, one per input code.
    std::vector<std::unique_ptr<Inport>> mMonoPorts;
    /// The outports, mPortCount × mVoiceCount of them, row-major by port.
    std::vector<std::unique_ptr<Outport>> mPolyPorts;
};

} // namespace engine
