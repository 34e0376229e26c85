#pragma once

// The sum atom: adds every connected audio input into its one output.
//
// Notes
// - Every input is optional: an unconnected one adds nothing, and with none connected the output is constant
//   silence.
// - A layout without an audio output 0 (an atom whose ports are not given yet) gives a processor without a callback.
// - An input of another channel count than the output is spread (mono) or folded channel by channel (c modulo its
//   count), so no read goes past its frame.

#include "engine/slave/model/atoms/AtomProcessorSupport.h"
#include "schema/vantel_core/SumAtomBase.h"

namespace vnl::core {

/// Output 0 = the sum of the connected audio inputs.
class SumProcessor final : public common_atoms::LayoutPortsProcessor {
public:
    /// Builds the ports of `record`.
    explicit SumProcessor(const engine::ProcessorConstructionRecord& record);

    /// True: unconnected inputs are left out of the sum.
    bool isInputOptional(base::core::uint32) const override { return true; }
    /// None without an audio output 0.
    engine::ProcessCallback getProcessCallback() override;
    /// The block routine.
    void process(engine::ProcessContext& context) noexcept;

private:
    engine::AudioOutport* mOutput = nullptr;
};

/// "sum_atom": names a SumProcessor; "inputs" reaches it through the port layouts.
class SumAtom : public SumAtomBase {
public:
    SumAtom() = default;

    /// The SumProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;

protected:
    ~SumAtom() override = default;
};

} // namespace vnl::core
