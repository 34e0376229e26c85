// The creators of the port-holding atom processors and of the trigger, and the model ports read through the
// registered modules: objects made from their class definitions are the engine classes, answer the right layout
// codes and build processors with those ports. Every process path runs with the allocation trap armed.

#include "engine/core/core/Arguments.h"
#include "engine/core/include/engine/event/Event.h"
#include "engine/core/port/Outport.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/AbstractAtomNode.h"
#include "engine/slave/model/DoubleAudioPort.h"
#include "engine/slave/model/FulgorEventPort.h"
#include "engine/slave/model/SignalPort.h"
#include "engine/slave/model/atoms/CommonPortHolderAtoms.h"
#include "engine/slave/model/atoms/PortHolderAtoms.h"
#include "engine/slave/model/atoms/PortHolderProcessors.h"
#include "engine/slave/model/atoms/SourceAndDestinationAtoms.h"
#include "engine/slave/model/atoms/SourceAtom.h"
#include "engine/slave/model/atoms/TriggerAtom.h"
#include "engine/slave/model/atoms/TriggerProcessor.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace vnl::core::test {
namespace {

using engine::ProcessorConstructionRecord;
using solvane::core::ModelObject;

/// A new object of `module`.`name`, made through its class definition.
SmartPtr<ModelObject> allocate(const char* module, const char* name) {
    SmartPtr<ModelObject> object = allocateSchemaObject(module, name);
    // EXPECT, because the ASSERT macros cannot be used in a function that returns a value. A
    // failed allocation therefore still returns null, and callers check the pointer before they
    // use it.
    EXPECT_NE(object.get(), nullptr) << name;
    return object;
}

/// `name` demangled.
std::string demangled(const char* name) {
    int status = 0;
    // With no buffer given, the demangler allocates its result with malloc, hence the free below.
    // On failure `text` is null, the mangled name is returned as it is, and free(nullptr) does
    // nothing.
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 ? text : name;
    std::free(text);
    return result;
}

engine::PortLayout layoutOf(const std::vector<int32>& codes) {
    // The layout is sized first and then filled index by index, as a vector cannot be passed where
    // an initializer list is expected.
    engine::PortLayout layout(static_cast<base::core::int64>(codes.size()));
    for (size_t i = 0; i < codes.size(); ++i) {
        layout.setCode(static_cast<base::core::int64>(i), codes[i]);
    }
    return layout;
}

ProcessorConstructionRecord record(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs) {
    // Names no creator, unlike the record the table test builds by hand. That suffices here,
    // because the users of this helper call a creator or a processor's constructor directly.
    return ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

/// One atom class whose processor only carries ports.
struct PortHolderRow {
    const char* module;
    const char* wireName; ///< allocated through its class definition; null for abstract classes
    // Empty for the rows that have a `wireName`: a row sets one of the two, and makeAtom picks the
    // route by testing this one.
    std::function<SmartPtr<Atom>()> make;
    // The expected creator, compared by address.
    const engine::ProcessorCreatorSingletonBase* creator;
    // The fully qualified class name, compared with demangled type names and also used as the
    // label in failure messages.
    const char* processor;
};

template <typename A> std::function<SmartPtr<Atom>()> direct() {
    // Constructs the engine class itself, so these rows do not check what a class definition would
    // allocate.
    return [] { return SmartPtr<Atom>(new A()); };
}

template <typename P> const engine::ProcessorCreatorSingletonBase* creatorOf() {
    // Reaches the creator through the processor type without asking an atom, which gives the tests
    // an independent pointer to hold an atom's answer against.
    return &engine::ProcessorCreatorSingleton<P>::instance();
}

std::vector<PortHolderRow> portHolderRows() {
    using namespace common_atoms;
    return {
        {"vantel_common_atoms", nullptr, direct<GainComputerAtom>(), creatorOf<GainComputerAtomProcessor>(),
         "vnl::common_atoms::GainComputerAtomProcessor"},
        {"vantel_common_atoms", nullptr, direct<IdenticalPortsAtom>(), creatorOf<IdenticalPortsAtomProcessor>(),
         "vnl::common_atoms::IdenticalPortsAtomProcessor"},
        {"vantel_common_atoms", nullptr, direct<AbstractFftAtom>(), creatorOf<AbstractFftAtomProcessor>(),
         "vnl::common_atoms::AbstractFftAtomProcessor"},
        {"vantel_core", nullptr, direct<SharedResourceAtom>(), creatorOf<SharedResourceAtomProcessor>(),
         "vnl::core::SharedResourceAtomProcessor"},
        {"vantel_core", nullptr, direct<SourceOrDestinationAtom>(), creatorOf<SourceOrDestinationAtomProcessor>(),
         "vnl::core::SourceOrDestinationAtomProcessor"},
        {"vantel_core", nullptr, direct<SourceAtom>(), creatorOf<SourceAtomProcessor>(),
         "vnl::core::SourceAtomProcessor"},
        {"vantel_core", "audio_source_atom", nullptr, creatorOf<AudioSourceAtomProcessor>(),
         "vnl::core::AudioSourceAtomProcessor"},
        {"vantel_core", "audio_destination_atom", nullptr, creatorOf<AudioDestinationAtomProcessor>(),
         "vnl::core::AudioDestinationAtomProcessor"},
        {"vantel_core", "note_source_atom", nullptr, creatorOf<NoteSourceAtomProcessor>(),
         "vnl::core::NoteSourceAtomProcessor"},
        {"vantel_core", "note_destination_atom", nullptr, creatorOf<NoteDestinationAtomProcessor>(),
         "vnl::core::NoteDestinationAtomProcessor"},
        {"vantel_core", "device_input_proxy_atom", nullptr, creatorOf<DeviceInputProxyAtomProcessor>(),
         "vnl::core::DeviceInputProxyAtomProcessor"},
        {"vantel_core", "device_output_proxy_atom", nullptr, creatorOf<DeviceOutputProxyAtomProcessor>(),
         "vnl::core::DeviceOutputProxyAtomProcessor"},
    };
}

SmartPtr<Atom> makeAtom(const PortHolderRow& row) {
    // The cast below gives null when the class definition made something other than an Atom, so
    // the caller has to check the result. The returned pointer is built while `object` still holds
    // the atom, which keeps it alive across the handover.
    if (row.make) {
        return row.make();
    }
    SmartPtr<ModelObject> object = allocate(row.module, row.wireName);
    return SmartPtr<Atom>(dynamic_cast<Atom*>(object.get()));
}

/// Checks `processor`'s ports against the codes it was built from.
void expectPorts(engine::Processor& processor, const std::vector<int32>& inputs, const std::vector<int32>& outputs,
                 const char* name) {
    // A failed ASSERT leaves just this function, and the calling test goes on. The counts come
    // first because the loops below index the processor by the expected sizes.
    ASSERT_EQ(processor.inportCount(), inputs.size()) << name;
    ASSERT_EQ(processor.outportCount(), outputs.size()) << name;
    for (uint32 i = 0; i < inputs.size(); ++i) {
        EXPECT_NE(processor.inport(i), nullptr) << name << " input " << i;
    }
    for (uint32 j = 0; j < outputs.size(); ++j) {
        engine::Outport* port = processor.getOutport(j);
        ASSERT_NE(port, nullptr) << name << " output " << j;
        // The code decides the port class: an audio code must give an AudioOutport whose buffer
        // has the channel count of that code, any other code an EventOutport. The dynamic casts
        // check this on the object actually built.
        if (engine::isAudioCode(outputs[j])) {
            auto* audio = dynamic_cast<engine::AudioOutport*>(port);
            ASSERT_NE(audio, nullptr) << name << " output " << j;
            ASSERT_NE(audio->buffer(), nullptr) << name << " output " << j;
            EXPECT_EQ(audio->buffer()->channels(), engine::channelCountOfCode(outputs[j])) << name << " output " << j;
        } else {
            EXPECT_NE(dynamic_cast<engine::EventOutport*>(port), nullptr) << name << " output " << j;
        }
    }
    // One index past the end must answer null instead of reading beyond the ports. With empty
    // lists this asks for index 0.
    EXPECT_EQ(processor.inport(static_cast<uint32>(inputs.size())), nullptr) << name;
    EXPECT_EQ(processor.getOutport(static_cast<uint32>(outputs.size())), nullptr) << name;
}

// First in this file, so that the threads race for the creator's first construction.
TEST(PortHolderCreators, ConcurrentFirstCallersGetOneCreator) {
    // Sized before the threads start, so that the vector never reallocates and each thread writes
    // its own element without a lock. The main thread reads them after the joins.
    std::vector<const engine::ProcessorCreatorSingletonBase*> seen(8);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, &go, i] {
            SmartPtr<NoteDestinationAtom> atom(new NoteDestinationAtom());
            // The atom is made before this wait, which leaves just the creator lookup to race once
            // the flag is set.
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = atom->getProcessorCreator();
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto* creator : seen) {
        // The main thread asks for the creator here, after the joins; asking earlier would
        // construct it and take the race away.
        EXPECT_EQ(creator, creatorOf<NoteDestinationAtomProcessor>());
    }
}

TEST(PortHolderCreators, EachAtomNamesItsOwnProcessorBuiltWithTheRecordsPorts) {
    // Five inputs and six outputs: the fifth and later codes come from the layouts' overflow part.
    const std::vector<int32> inputs = {engine::kMonoAudioCode, engine::kNoteEventCode, engine::kStereoAudioCode,
                                       engine::kIntEventCode, engine::kEventCode};
    const std::vector<int32> outputs = {engine::kStereoAudioCode, engine::kMidiEventCode, 2, 3,
                                        engine::kNoteEventCode,   engine::kMonoAudioCode};
    // A set drops duplicates, so two rows sharing a creator would leave it smaller than the table
    // and fail the count at the end.
    std::set<const engine::ProcessorCreatorSingletonBase*> creators;
    for (const PortHolderRow& row : portHolderRows()) {
        SmartPtr<Atom> atom = makeAtom(row);
        ASSERT_NE(atom.get(), nullptr) << row.processor;
        EXPECT_EQ(atom->getProcessorCreator(), row.creator) << row.processor;
        EXPECT_EQ(demangled(row.creator->typeName()), row.processor);
        creators.insert(row.creator);

        ProcessorConstructionRecord ports(0, row.creator, layoutOf(inputs), layoutOf(outputs));
        std::unique_ptr<engine::Processor> processor(row.creator->create(ports, engine::ProcessorVoice{4, 3}));
        ASSERT_NE(processor, nullptr) << row.processor;
        // The same 64-byte alignment that the in-place test has to give its own memory; here
        // `create` must provide it on the heap.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(processor.get()) % 64, 0u) << row.processor;
        // typeid of the dereferenced pointer gives the dynamic type, so this checks the object
        // made and not merely what the creator says of itself.
        EXPECT_EQ(demangled(typeid(*processor).name()), row.processor);
        expectPorts(*processor, inputs, outputs, row.processor);
        EXPECT_FALSE(processor->isReady()) << row.processor << ": required inputs unconnected";

        // The callback is the processor's own and does nothing; no inputs means ready at once.
        processor->updateProcessCallback();
        // The callback must be bound to this very object; one bound elsewhere would process
        // another instance's ports.
        EXPECT_EQ(processor->processCallback().target(), processor.get()) << row.processor;
        engine::ProcessContext block;
        block.setFrames(128);
        EXPECT_TRUE(engine::test::invokeRealtime(processor->processCallback(), block)) << row.processor;

        // A record without ports is the lower limit: both counts are 0, index 0 answers null on
        // either side, and no input is left to wait for.
        std::unique_ptr<engine::Processor> empty(row.creator->create(record({}, {}), engine::ProcessorVoice{}));
        expectPorts(*empty, {}, {}, row.processor);
        EXPECT_TRUE(empty->isReady()) << row.processor;
    }
    EXPECT_EQ(creators.size(), portHolderRows().size()) << "one creator per processor class";
}

TEST(PortHolderCreators, ConstructAtBuildsInGivenMemoryAndRefusesNone) {
    const engine::ProcessorCreatorSingletonBase* creator = creatorOf<AudioSourceAtomProcessor>();
    ProcessorConstructionRecord ports = record({engine::kStereoAudioCode}, {engine::kStereoAudioCode});
    // Null memory must give null back, with nothing constructed.
    EXPECT_EQ(creator->constructAt(nullptr, ports, engine::ProcessorVoice{}), nullptr);

    // Sized for the concrete class and aligned to 64 bytes, since constructAt is handed a bare
    // address and no size.
    alignas(64) unsigned char memory[sizeof(AudioSourceAtomProcessor)];
    engine::Processor* processor = creator->constructAt(memory, ports, engine::ProcessorVoice{});
    ASSERT_EQ(static_cast<void*>(processor), static_cast<void*>(memory));
    expectPorts(*processor, {engine::kStereoAudioCode}, {engine::kStereoAudioCode}, "in place");
    // The memory is on the stack and no smart pointer owns the processor, so its destructor is
    // called by hand; deleting it would try to free the array.
    processor->~Processor();
}

// ---- Trigger

/// The number of events in `processor`'s output 0, and the time of the first.
std::pair<uint32, int32> triggerEvents(engine::Processor& processor) {
    // Output 0 must be an event port, as the static cast does not check it. The tests with an
    // audio output or none must not call this.
    auto* output = static_cast<engine::EventOutport*>(processor.getOutport(0));
    const engine::EventBufferBase& buffer = *output->buffer();
    if (buffer.count() == 0) {
        // An empty buffer has no slot to read; -1 cannot be mistaken for frame 0, where a trigger
        // is expected.
        return {0, -1};
    }
    engine::Event first;
    // Copies the slot's bytes into a local Event, so the time is read without a typed pointer into
    // the buffer.
    std::memcpy(&first, buffer.slot(0), sizeof(first));
    return {buffer.count(), first.mTime};
}

TEST(TriggerProcessor, FiresOnceInTheBlockAfterBeingArmed) {
    TriggerProcessor trigger(record({}, {engine::kEventCode}));
    // Publishes the callback; without this step the next line would have none to run. The unarmed
    // block must then leave the output empty.
    trigger.updateProcessCallback();
    engine::ProcessContext block;
    block.setFrames(128);
    ASSERT_TRUE(engine::test::invokeRealtime(trigger.processCallback(), block));
    EXPECT_EQ(triggerEvents(trigger).first, 0u);

    // Armed twice before one block: one trigger at frame 0, then nothing.
    std::unique_ptr<engine::Arguments> arm(new engine::Arguments());
    // Arming sets a state and does not count, so two calls still give one event. The same
    // Arguments object serves all calls and stays owned by the test.
    trigger.setArguments(TriggerProcessor::kArmKey, arm.get());
    trigger.setArguments(TriggerProcessor::kArmKey, arm.get());
    // Key 7 is not the arm key, and it must not undo the arming done just before either.
    trigger.setArguments(7, arm.get());
    EXPECT_TRUE(trigger.isArmed());
    engine::test::invokeRealtime(trigger.processCallback(), block);
    EXPECT_EQ(triggerEvents(trigger), std::make_pair(1u, 0));
    EXPECT_FALSE(trigger.isArmed());
    engine::test::invokeRealtime(trigger.processCallback(), block);
    EXPECT_EQ(triggerEvents(trigger).first, 0u) << "the buffer is cleared every block";

    // An unknown key leaves it disarmed; a first output that is no event port gets nothing written.
    trigger.setArguments(3, arm.get());
    EXPECT_FALSE(trigger.isArmed());
    TriggerProcessor audio(record({}, {engine::kMonoAudioCode}));
    audio.setArguments(TriggerProcessor::kArmKey, arm.get());
    audio.updateProcessCallback();
    // What can be checked here is that a callback is published and runs with an audio output in
    // place of an event one; the armed trigger has nowhere to write.
    EXPECT_TRUE(engine::test::invokeRealtime(audio.processCallback(), block));
    TriggerProcessor none(record({}, {}));
    none.setArguments(TriggerProcessor::kArmKey, arm.get());
    none.updateProcessCallback();
    EXPECT_TRUE(engine::test::invokeRealtime(none.processCallback(), block));
}

TEST(TriggerAtom, ToggleReachesEveryProcessorThroughABatch) {
    // Declared before the world and so destroyed after it, because the group handed to the world
    // is given its address.
    Lifetimes lifetimes;
    TestWorld world;
    auto* root = new TestGroup(&lifetimes);
    world.setRoot(root);
    SmartPtr<ModelObject> object = allocate("vantel_core", "trigger_atom");
    // Borrowed from `object`, which keeps the atom alive; the pointer is useless once `object`
    // lets go.
    auto* atom = dynamic_cast<TriggerAtom*>(object.get());
    ASSERT_NE(atom, nullptr) << "the class definition allocates the engine class";
    EXPECT_EQ(atom->getProcessorCreator(), creatorOf<TriggerProcessor>());
    SmartPtr<ModelObject> port = allocate("vantel_core", "trigger_port");
    // The port goes in before the node is made, so that the node's processor is built with the
    // event output that triggerEvents reads.
    atom->insertOutPort(dynamic_cast<Port*>(port.get()), 0);
    atom->getOrCreateNode();
    auto* node = static_cast<AbstractAtomNode*>(atom->getNode());
    ASSERT_EQ(node->processorCount(), 1);
    // Until this batch the node is not part of the running tree. The block that follows shows that
    // publishing alone fires nothing.
    world.change([&] { EngineObject::publishChild(root->getNode(), 0, atom, 0); });
    world.runBlocks(1);
    // Belongs to the node, so this reference must not be used after the batch below that
    // unpublishes and releases the atom.
    engine::Processor& processor = *node->processorAt(0);
    EXPECT_EQ(triggerEvents(processor).first, 0u);

    // One set of the toggle gives one trigger: the next block has an event at frame 0 and the
    // block after it has none, although the test does not set the toggle back.
    world.change([&] { atom->setTriggerToggle(true); });
    EXPECT_TRUE(atom->getTriggerToggle());
    world.runBlocks(1);
    EXPECT_EQ(triggerEvents(processor), std::make_pair(1u, 0));
    world.runBlocks(1);
    EXPECT_EQ(triggerEvents(processor).first, 0u);

    // Released inside the batch that unpublishes it: the node comes back and goes with the object.
    world.change([&] {
        // Unpublishing comes first because it still needs the atom. The borrowed pointer is
        // cleared next, and `object` gives up its reference last.
        EngineObject::unpublishChild(root->getNode(), 0, atom, 0);
        atom = nullptr;
        object = nullptr;
    });
    world.runBlocks(1);
    world.tick();
}

// ---- Ports read through the registered module

TEST(ModelPortsThroughModule, ObjectsOfThePortClassesAnswerTheirLayoutCodes) {
    struct Row {
        const char* name;
        // Null where the class alone fixes the code; such a port is asked just as it was
        // allocated.
        std::function<void(Port&)> set;
        int32 code;
    };
    auto channels = [](ChannelCount* count) {
        // Casting to a reference throws std::bad_cast if the object is no SignalPort, so a wrong
        // class fails the test instead of being skipped. The pointer is captured by value because
        // the setter runs after `channels` has returned.
        return [count](Port& port) { dynamic_cast<SignalPort&>(port).setChannelCount(count); };
    };
    auto fulgor = [](int32 size, bool value) {
        return [size, value](Port& port) {
            auto& event = dynamic_cast<FulgorEventPort&>(port);
            event.setEventDataSize(size);
            event.setIsValuePort(value);
        };
    };
    // The last two rows show how the event code is put together. Size 40 is 0x28, and with 0x8000
    // and the value flag 0x10000 it gives 0x18028. Size 0x12345 keeps its low part 0x2345, which
    // with 0x8000 gives 0xA345; its own bit 0x10000 must be dropped, or the port would pass for a
    // value port.
    const Row rows[] = {
        {"audio_port", channels(&ChannelCount::QUAD), 2},
        {"audio_port", channels(&ChannelCount::PARENT), 1},
        {"audio_port", channels(&ChannelCount::SURROUND_5_1), 29},
        {"continuous_parameter_port", channels(&ChannelCount::MONO), 0},
        {"double_audio_port", channels(&ChannelCount::OCTA), 4},
        {"trigger_port", nullptr, 8},
        {"decimal_port", nullptr, 9},
        {"midi_port", nullptr, 11},
        {"note_port", nullptr, 12},
        {"note_trigger_port", nullptr, 14},
        {"indexed_port", nullptr, 24},
        {"integer_port", nullptr, 24},
        {"boolean_port", nullptr, 25},
        {"biquad_port", nullptr, 26},
        {"sound_port", nullptr, 27},
        {"float_array_port", nullptr, 29},
        {"boolean_per_display_port", nullptr, 29},
        {"fulgor_event_port", fulgor(40, true), 0x18028},
        {"fulgor_event_port", fulgor(0x12345, false), 0xA345},
    };
    for (const Row& row : rows) {
        SmartPtr<ModelObject> object = allocate("vantel_core", row.name);
        auto* port = dynamic_cast<Port*>(object.get());
        ASSERT_NE(port, nullptr) << row.name;
        if (row.set) {
            row.set(*port);
        }
        EXPECT_EQ(port->getLayoutCode(), row.code) << row.name;
    }
}

TEST(ModelPortsThroughModule, AnAtomsProcessorsGetThePortsOfItsModelPorts) {
    SmartPtr<ModelObject> object = allocate("vantel_core", "audio_source_atom");
    auto* atom = dynamic_cast<AudioSourceAtom*>(object.get());
    ASSERT_NE(atom, nullptr) << "the class definition allocates the engine class";
    // Outputs and inputs are told apart by the flag and keep their order within each direction:
    // stereo then note on the output side, mono then trigger on the input side.
    const struct {
        const char* name;
        bool output;
        ChannelCount* channels;
    } ports[] = {{"audio_port", true, &ChannelCount::STEREO},
                 {"note_port", true, nullptr},
                 {"audio_port", false, &ChannelCount::MONO},
                 {"trigger_port", false, nullptr}};
    // Holds a reference to each port for the whole test, while `port` in the loop is merely
    // borrowed.
    std::vector<SmartPtr<ModelObject>> held;
    for (const auto& row : ports) {
        held.push_back(allocate("vantel_core", row.name));
        auto* port = dynamic_cast<Port*>(held.back().get());
        ASSERT_NE(port, nullptr) << row.name;
        // The note and trigger rows carry no channel count, so they skip a cast whose result is
        // dereferenced unchecked.
        if (row.channels != nullptr) {
            dynamic_cast<SignalPort*>(port)->setChannelCount(row.channels);
        }
        if (row.output) {
            // The current count as index appends the port, which keeps the table's order in the
            // layout.
            atom->insertOutPort(port, atom->getOutPortsCount());
        } else {
            atom->insertInPort(port, atom->getInPortsCount());
        }
    }
    std::unique_ptr<ProcessorConstructionRecord> layouts = atom->buildPortLayouts();
    EXPECT_EQ(layouts->mCreator, creatorOf<AudioSourceAtomProcessor>());
    // The record keeps the atom as an untyped pointer, so the expected address must be that of the
    // Atom base. It is converted to Atom* first, as a base may lie at another offset than the
    // whole object.
    EXPECT_EQ(layouts->mAtom, static_cast<void*>(static_cast<Atom*>(atom)));
    std::unique_ptr<ProcessorArray> processors = atom->buildProcessors(*layouts);
    ASSERT_EQ(processors->size(), 1);
    // Owned by the array, which therefore has to outlive the checks below.
    engine::Processor& processor = *(*processors)[0];
    EXPECT_EQ(demangled(typeid(processor).name()), "vnl::core::AudioSourceAtomProcessor");
    // The trigger port's code, 8 in the table above, arrives as the plain event input, and the
    // stereo and mono settings must show as the ports' codes.
    expectPorts(processor, {engine::kMonoAudioCode, engine::kEventCode},
                {engine::kStereoAudioCode, engine::kNoteEventCode}, "audio source");
}

} // namespace
} // namespace vnl::core::test
