#pragma once

// The engine classes of the pitch atoms, and of the panel-only components, whose node has no ports and no
// processing: they exist for the application's panels only.

#include "base/core/Types.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/math/ProcessorAtom.h"
#include "schema/vantel_common_atoms/DiatonicNoteTransposeAtomBase.h"
#include "schema/vantel_common_atoms/NotePitchAtomBase.h"
#include "schema/vantel_common_atoms/PanelOnlyComponentBase.h"
#include "schema/vantel_common_atoms/PitchClassMappingAtomBase.h"
#include "schema/vantel_common_atoms/VibratoDelaytimeModulationAtomBase.h"

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

/// "diatonic_note_transpose_atom": runs a DiatonicNoteTransposeAtomProcessor.
VNL_PROCESSOR_ATOM(DiatonicNoteTransposeAtom);
/// "note_pitch_atom": runs a NotePitchAtomProcessor.
VNL_PROCESSOR_ATOM(NotePitchAtom);
/// "pitch_class_mapping_atom": runs a PitchClassMappingAtomProcessor.
VNL_PROCESSOR_ATOM(PitchClassMappingAtom);

/// "vibrato_delaytime_modulation_atom": runs a VibratoDelaytimeModulationAtomProcessor and forwards
/// "time_range_in_seconds" under key 0x4000035A.
class VibratoDelaytimeModulationAtom : public VibratoDelaytimeModulationAtomBase {
public:
    /// The processor's creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// A changed value is stored and sent; an unchanged one does nothing.
    void setTimeRangeInSeconds(double value) override;
};

/// The node of a panel-only component: every port layout query answers 30 (no port), there are no ports and no
/// process callback.
class alignas(64) PanelOnlyComponentDummyNode final : public vnl::core::ComponentNode {
public:
    /// The port layout code of every index.
    static constexpr int32 kPanelOnlyCode = 30;

    /// A node bound to `component`.
    explicit PanelOnlyComponentDummyNode(vnl::core::Component* component) noexcept : ComponentNode(component) {}
    /// None.
    engine::Outport* getOutport(uint32) override { return nullptr; }
    /// Nothing to connect: false.
    bool connectInput(uint32, engine::Outport*) override { return false; }
    /// 30.
    int32 inportLayoutCode(int32) override { return kPanelOnlyCode; }
    /// 30.
    int32 outportLayoutCode(int32) override { return kPanelOnlyCode; }
    /// No callback.
    engine::ProcessCallback getProcessCallback() override { return {}; }
};

/// "panel_only_component" and its kinds: a PanelOnlyComponentDummyNode.
class PanelOnlyComponent : public PanelOnlyComponentBase {
public:
    /// A new PanelOnlyComponentDummyNode; throws std::bad_alloc.
    vnl::core::EngineObjectNode* createNode() override;
};

} // namespace vnl::common_atoms
