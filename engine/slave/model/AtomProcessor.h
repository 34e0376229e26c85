#pragma once

// Bases of processors that know their atom: AtomProcessor (ports as members), ControlProcessor (control values)
// and DynamicPortsAtomProcessor (ports built from the record's layouts).

#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/Processor.h"
#include "engine/core/core/ProcessorCreator.h"

namespace vnl::core {

class Atom;

/// A processor with a fixed port set that knows its atom.
class AtomProcessor : public engine::Processor {
public:
    /// Told the layouts of a new configuration; nothing by default.
    virtual void setPortLayouts(const engine::PortLayout& inputs, const engine::PortLayout& outputs);
    /// The atom of the record the processor was built from (borrowed; model-thread data).
    Atom* atom() const noexcept { return mAtom; }

protected:
    /// A processor of `record`'s atom.
    explicit AtomProcessor(const engine::ProcessorConstructionRecord& record) noexcept;

    Atom* mAtom;
};

/// The base of control-value processors.
class ControlProcessor : public AtomProcessor {
protected:
    using AtomProcessor::AtomProcessor;
};

/// A processor whose ports are built at run time from its record's layouts, and that knows its atom.
class DynamicPortsAtomProcessor : public engine::DynamicPortsProcessor {
public:
    /// The atom of the record the processor was built from (borrowed).
    Atom* atom() const noexcept { return mAtom; }

protected:
    /// Builds the ports of `record` and checks whether the inputs are ready.
    explicit DynamicPortsAtomProcessor(const engine::ProcessorConstructionRecord& record);

    Atom* mAtom;
};

} // namespace vnl::core
