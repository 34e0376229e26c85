#pragma once

// The engine classes and nodes of the voice atoms: the polyphonic note voice that opens a device's polyphonic
// region, and the combiner and sum that close it.
//
// Aims
// - Each of these atoms has one processor for all voices. Its node keeps the region's voice count for the
//   processor's per-voice ports but runs that one processor once per block, and answers the root module's wiring
//   with per-voice outputs (the voice atom) or per-voice inputs (the combiner and the sum).
// - The processors reach the voice table of the root module the node sits in when the node adopts them.
//
// Notes
// - A voice atom whose glide-time, spread or shared-memory objects are missing (a copy made without them) still
//   gets a node: the missing parts are left out (no glide, no spread, no published voice count).
// - The voice atom's node owns the nodes of its glide-time value atom, of its shared-memory helper and of its
//   voice-stack-spread modulation source, made with it on the model thread; the glide node runs first in the
//   allocator's block. The spread source reads each voice's stack spread value (the allocator's output 10).

#include "base/core/Types.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/device/ModuleVoiceState.h"
#include "engine/slave/model/modulation/ModulationSourceAtom.h"
#include "schema/vantel_common_atoms/AudioVoiceCombinerAtomBase.h"
#include "schema/vantel_common_atoms/AudioVoiceSumAtomBase.h"
#include "schema/vantel_common_atoms/PolyphonicNoteVoiceAtomBase.h"

namespace vnl::common_atoms {

using base::core::int32;
using base::core::uint32;

/// A node with one processor for all voices of a polyphonic region.
class alignas(64) SingleProcessorVoiceNode : public vnl::core::AbstractAtomNode {
public:
    /// Which side of the region the node's ports face.
    enum class Border { Opening, Closing };

    /// A node of `atom` at `border`.
    SingleProcessorVoiceNode(vnl::core::Atom* atom, Border border) noexcept;

    /// Keeps the count for the processor's ports; the node runs its one processor whatever the count.
    void setVoiceCount(int32 count) override;
    /// The processor's own callback (its voices are its business).
    engine::ProcessCallback getProcessCallback() override;
    /// Opening: output `port` of voice `voice`. Closing: output `port`.
    engine::Outport* getVoiceOutport(int32 port, int32 voice) override;
    /// Opening: the processor's input `port`. Closing: input `port` of voice `voice`.
    void connectVoiceInput(int32 port, int32 voice, engine::Outport* source) override;
    /// Every voice's input `port` (closing), or the one input (opening).
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// True for the closing border.
    bool hasPerVoiceInputs() override { return mBorder == Border::Closing; }
    /// True for the opening border.
    bool hasPerVoiceOutputs() override { return mBorder == Border::Opening; }
    /// Nothing: voice starts and stops do not switch the one processor.
    void activateVoice(int32 voice) override;
    /// Nothing.
    void deactivateVoice(int32 voice) override;
    /// False: the processor serves every voice at once.
    bool allowsVoiceParallel() override { return false; }
    /// Stores the parent, then hands the processor the root's state again (the processor may come first).
    void setParent(engine::Processable* parent) override;

protected:
    /// The voice table of the root module above, or null.
    vnl::core::ModuleVoiceState* rootVoiceState() const;

private:
    void updateEnabled();

    Border mBorder;
};

/// The node of "polyphonic_note_voice_atom".
class alignas(64) PolyphonicNoteVoiceNode final : public SingleProcessorVoiceNode,
                                                  public vnl::core::ModulationSourceFeeder {
public:
    /// A node of `atom`.
    explicit PolyphonicNoteVoiceNode(vnl::core::Atom* atom) noexcept
        : SingleProcessorVoiceNode(atom, Border::Opening) {}
    /// The allocator's output that carries each voice's stack spread value.
    static constexpr int32 kSpreadOutport = 10;

    /// Deletes the spread, shared-memory and glide-time nodes it was given.
    ~PolyphonicNoteVoiceNode() override;
    /// Takes the node of the glide-time value atom (owned; null: no glide); its callback is published here.
    void attachGlideNode(vnl::core::EngineObjectNode* node);
    /// Takes the node of the shared-memory helper (owned; null: the voice count is not published).
    void attachSharedMemoryHelper(vnl::core::EngineSharedMemoryHelperNode* node) noexcept;
    /// Takes the node of the voice-stack-spread source (owned; null: no spread) and wires its voices.
    void attachSpreadNode(vnl::core::ModulationSourceAtomNode* node);
    /// Gives up the glide-time, helper or spread node when `child` is it (the node manager deletes it); else as the
    /// base.
    bool forgetChild(vnl::core::EngineObjectNode* child) override;
    /// Every voice's input as the base, then input 0 of each spread voice from the allocator's spread output.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// As every component node, then for the glide-time and spread nodes.
    void attachSettingsNode() override;
    /// Input 0 of each of `source`'s voices from the allocator's spread output of that voice.
    void feedModulationSource(vnl::core::ModulationSourceAtomNode& source) override;
    /// The spread node, or null.
    vnl::core::ModulationSourceAtomNode* spreadNode() const noexcept { return mSpreadNode; }
    /// The glide-time node, or null.
    vnl::core::EngineObjectNode* glideNode() const noexcept { return mGlideNode; }
    /// Hands the processor the root's voice table, the glide-time source, the helper and the wake hook.
    void processorAdded(engine::Processor* processor) override;

private:
    vnl::core::EngineObjectNode* mGlideNode = nullptr;
    vnl::core::EngineSharedMemoryHelperNode* mHelperNode = nullptr;
    vnl::core::ModulationSourceAtomNode* mSpreadNode = nullptr;

    /// feedModulationSource for the spread node, when there is one.
    void wireSpread();
};

/// The node of "audio_voice_combiner_atom" and "audio_voice_sum_atom".
class alignas(64) VoiceCollapsingNode final : public SingleProcessorVoiceNode {
public:
    /// A node of `atom`.
    explicit VoiceCollapsingNode(vnl::core::Atom* atom) noexcept : SingleProcessorVoiceNode(atom, Border::Closing) {}
    /// Hands the processor the root's voice table (and, for the combiner, whether the root runs true mono).
    void processorAdded(engine::Processor* processor) override;
};

/// "polyphonic_note_voice_atom": the allocator settings go to its processor as arguments.
class PolyphonicNoteVoiceAtom : public PolyphonicNoteVoiceAtomBase {
public:
    /// A PolyphonicNoteVoiceNode; throws std::bad_alloc.
    vnl::core::EngineObjectNode* createNode() override;
    /// The PolyphonicNoteVoiceProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// False: one processor for all voices.
    bool supportsVoices() override { return false; }
    /// Each stores the value and posts it (also when unchanged).
    void setUserRequestedVoices(int32 value) override;
    void setSoftVoiceLimit(int32 value) override;
    void setVoiceStacking(int32 value) override;
    void setMonoMode(MonoMode* value) override;
    void setLegatoGlide(bool value) override;
    void setStealSameKey(bool value) override;
    void setStealFadeTime(int32 value) override;
    void setRetriggerMode(vnl::core::VoiceRetriggerMode* value) override;
    void setVoicePriority(vnl::core::VoicePriority* value) override;
    /// As every atom, then the spread source too.
    void polyphonyChanged(bool polyphonic) override;
    /// As every atom, then the spread source too.
    void updateVoiceCount() override;
};

/// "audio_voice_combiner_atom": forwards "fade_out_time" under key 1.
class AudioVoiceCombinerAtom : public AudioVoiceCombinerAtomBase {
public:
    /// A VoiceCollapsingNode; throws std::bad_alloc.
    vnl::core::EngineObjectNode* createNode() override;
    /// The AudioVoiceCombinerProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// False: one processor for all voices.
    bool supportsVoices() override { return false; }
    /// Stores the value and posts it.
    void setFadeOutTime(int32 value) override;
};

/// "audio_voice_sum_atom".
class AudioVoiceSumAtom : public AudioVoiceSumAtomBase {
public:
    /// A VoiceCollapsingNode; throws std::bad_alloc.
    vnl::core::EngineObjectNode* createNode() override;
    /// The AudioVoiceSumProcessor creator.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() override;
    /// False: one processor for all voices.
    bool supportsVoices() override { return false; }
};

} // namespace vnl::common_atoms
