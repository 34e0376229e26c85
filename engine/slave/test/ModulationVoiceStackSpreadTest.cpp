// The voice atom's stack-spread source: the voice atom's node owns the node of its "voice_stack_spread" modulation
// source and feeds each of the source's voices from the allocator's spread output of that voice, so a mapping on
// the source reads the spread value per voice.

#include "engine/core/core/Arguments.h"
#include "engine/core/port/PortCode.h"
#include "engine/slave/model/AtomConfiguration.h"
#include "engine/slave/model/modulation/DeviceModulationMapping.h"
#include "engine/slave/model/modulation/ModulationSourceAtom.h"
#include "engine/slave/model/notes/VoiceAtoms.h"
#include "engine/slave/model/notes/VoiceProcessors.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace vnl::common_atoms {
namespace {

using base::core::SmartPtr;

/// The allocator's layouts: notes in; gate, audio rows, notes, an int parameter and the spread value (output 10).
engine::ProcessorConstructionRecord voiceLayouts(const engine::ProcessorCreatorSingletonBase* creator, void* atom) {
    const int32 gate = engine::NoteVoiceExpanderProcessor::kGateRecordCode;
    engine::ProcessorConstructionRecord record(0, creator, engine::PortLayout({engine::kNoteEventCode}),
                                               engine::PortLayout({gate, 0, 0, 0, 0, 0, 0, 0, engine::kNoteEventCode,
                                                                   engine::kIntParameterCode, 0}));
    record.mAtom = atom;
    return record;
}

/// Hands `node` `processors` built from `record` for `voices` voices, as the atom's configuration does.
void configure(vnl::core::AbstractAtomNode& node, const engine::ProcessorConstructionRecord& record, int32 voices,
               int32 processors) {
    auto layouts = std::make_unique<engine::ProcessorConstructionRecord>(record);
    auto array = std::make_unique<vnl::core::ProcessorArray>(processors);
    for (int32 v = 0; v < processors; ++v) {
        array->push(layouts->mCreator->create(*layouts, engine::ProcessorVoice{voices, v}));
    }
    std::unique_ptr<engine::Arguments> count(new vnl::core::AtomVoiceCountArguments(voices, voices));
    node.setArguments(engine::Arguments::kChannelCountKey, count.get());
    std::unique_ptr<engine::Arguments> configuration(
        new vnl::core::AtomConfigurationArguments(layouts.release(), array.release()));
    node.setArguments(engine::Arguments::kPortLayoutKey, configuration.get());
}

TEST(ModulationVoiceStackSpread, TheVoiceNodeOwnsTheSpreadNodeAndFeedsEachOfItsVoices) {
    SmartPtr<solvane::core::ModelObject> object =
        vnl::core::test::allocateSchemaObject("vantel_common_atoms", "polyphonic_note_voice_atom");
    auto* atom = dynamic_cast<PolyphonicNoteVoiceAtom*>(object.get());
    ASSERT_NE(atom, nullptr);
    SmartPtr<vnl::core::ModulationSourceAtom> spread =
        vnl::core::test::makeCoreObject<vnl::core::ModulationSourceAtom>("modulation_source_atom");
    ASSERT_NE(spread.get(), nullptr);
    vnl::core::test::storeMember(atom->getVoiceStackSpreadRelationship(), spread.get());
    SmartPtr<vnl::core::DeviceModulationMapping> mapping =
        vnl::core::test::makeCoreObject<vnl::core::DeviceModulationMapping>("device_modulation_mapping");
    spread->insertMapping(mapping.get(), 0);

    std::unique_ptr<vnl::core::EngineObjectNode> node(atom->createNode());
    auto* voiceNode = dynamic_cast<PolyphonicNoteVoiceNode*>(node.get());
    ASSERT_NE(voiceNode, nullptr);
    vnl::core::ModulationSourceAtomNode* spreadNode = voiceNode->spreadNode();
    ASSERT_NE(spreadNode, nullptr);
    EXPECT_EQ(spreadNode, spread->getNode());
    EXPECT_EQ(spreadNode->getParent(), voiceNode) << "owned by the voice node";
    EXPECT_EQ(spreadNode->mappings().size(), 1);

    // Three voices: the allocator with its per-voice outputs, and one pass-through processor per spread voice.
    const int32 voices = 3;
    configure(*voiceNode, voiceLayouts(atom->getProcessorCreator(), atom), voices, 1);
    engine::ProcessorConstructionRecord spreadRecord(0, spread->getProcessorCreator(),
                                                     engine::PortLayout({engine::kMonoAudioCode}),
                                                     engine::PortLayout({engine::kMonoAudioCode}));
    spreadRecord.mAtom = spread.get();
    configure(*spreadNode, spreadRecord, voices, voices);
    ASSERT_EQ(spreadNode->usableProcessorCount(), voices);
    auto* mappingNode = static_cast<vnl::core::DeviceModulationMappingNode*>(mapping->getNode());
    ASSERT_EQ(mappingNode->sourceNode(), spreadNode);
    for (int32 v = 0; v < voices; ++v) {
        engine::Outport* spreadOutput = voiceNode->getVoiceOutport(PolyphonicNoteVoiceNode::kSpreadOutport, v);
        ASSERT_NE(spreadOutput, nullptr) << v;
        EXPECT_EQ(spreadNode->processorAt(v)->getOutport(0), spreadOutput) << "voice " << v << " reads its own";
        EXPECT_EQ(mappingNode->voiceModulationSignal(v),
                  static_cast<engine::AudioOutport*>(spreadOutput)->chainEndAudioBuffer())
            << v;
    }

    // A spread node taken back by the node manager is no longer held (nor deleted) by the voice node.
    EXPECT_TRUE(voiceNode->forgetChild(spreadNode));
    EXPECT_EQ(voiceNode->spreadNode(), nullptr);
    EXPECT_EQ(spreadNode->getParent(), nullptr);
    node.reset();
    delete spreadNode;
    spread->setNode(nullptr);
    mapping->setNode(nullptr); // its node went with the spread node
}

} // namespace
} // namespace vnl::common_atoms
