// The Fulgor atom's processor runs compiled fixtures block by block as the audio thread does (real-time, allocation
// trap armed) and matches their ahead-of-time builds; programs that do not fit the engine or the ports are refused.

#include "app/fulgor/JitPool.h"
#include "app/fulgor/test/FixtureAheadOfTime.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/LlvmSetup.h"
#include "engine/slave/model/fulgor/FulgorAtom.h"
#include "engine/slave/model/fulgor/FulgorAtomProcessor.h"
#include "base/core/NamedObject.h"
#include "base/core/SharedMemory.h"
#include "engine/slave/model/EngineDocumentClient.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "schema/fulgor_cache/Enums.h"
#include "schema/fulgor_cache/FulgorCacheModule.h"
#include "schema/fulgor_cache/FulgorCompilerCacheEntryBase.h"
#include "schema/fulgor_cache/PortInfoBase.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/WriteOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

namespace vnl::common_atoms {
namespace {

using base::core::SmartPtr;
using base::core::String;
using fulgor::ComponentInterface;

// Fixture programs are read as LLVM IR text, described by a JitEntry and compiled through the
// process-wide JitPool into a prototype, from which each processor test makes its own instance.
// Expected audio comes from the same kernels linked into the test and called directly. The atom
// tests start one step earlier, from a serialized cache entry on disk, and end with the prototype
// applied on a model thread or a count written to shared memory. The pool, the model thread, the
// compiling count and the shared memory client are process-wide, so tests compare counts with a
// starting value and put the pointers back to null.
constexpr int32 kFrames = 128;
constexpr int kBlocks = 50;

// A file that cannot be opened gives an empty string and no error here; the problem then shows up
// later, when the entry is compiled.
std::string fixtureIr(const std::string& kernel) {
    std::ifstream file(std::string(FULGOR_FIXTURE_DIR) + "/" + kernel + ".ll");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/// The fixture's entry: input 0 and output 1 mono, 48 kHz, 128 frames.
fulgor::JitEntry fixtureEntry(const std::string& kernel) {
    // The symbol names follow from the kernel name, so a fixture has to export them with these
    // suffixes: "gain" needs gain_construct, gain_destruct, gain_process and gain_sizeof.
    fulgor::JitEntry entry;
    entry.name = kernel;
    entry.llvmIr = fixtureIr(kernel);
    entry.constructorSymbol = kernel + "_construct";
    entry.destructorSymbol = kernel + "_destruct";
    entry.processSymbol = kernel + "_process";
    entry.sizeofSymbol = kernel + "_sizeof";
    // Of the fixtures used here only this one is given a start function; for the others
    // startSymbol keeps its default.
    if (kernel == "one_pole")
        entry.startSymbol = "one_pole_start";
    entry.sampleRate = 48000;
    entry.blockSize = kFrames;
    entry.isPolyphonic = false;
    entry.audioInputs = {{0, 1, false, 0}};
    // The program writes to port 1, not 0, so a processor needs two outputs to run it and the test
    // reads its result from getOutport(1).
    entry.audioOutputs = {{1, 1, false, 0}};
    return entry;
}

/// The compiled prototype of `entry`, through the process-wide pool as the atom asks for it.
SmartPtr<ComponentInterface> compiled(const fulgor::JitEntry& entry) {
    // The static runs the LLVM setup once, on the first call and before the pool is asked for
    // anything; the comma expression only gives the initializer a value.
    static const bool llvmReady = (engine::initializeLlvm(), true);
    (void)llvmReady;
    // The pool answers in one of three ways: a finished prototype it already had, a task still to
    // be waited for, or neither, which becomes nullptr. A task that ends in any state but Done
    // gives nullptr too, so callers check the result before they instantiate it.
    fulgor::FulgorCompileResult result = fulgor::JitPool::getInstance().compile(entry);
    if (result.prototype != nullptr)
        return result.prototype;
    if (result.task == nullptr)
        return nullptr;
    // Blocks the calling thread until the task ends, so this helper suits the processor tests but
    // not the test of queued compilation, which has to observe the time in between.
    result.task->awaitCompletion();
    return result.task->getState() == fulgor::JitTask::Done ? SmartPtr<ComponentInterface>(result.task->getPrototype())
                                                            : nullptr;
}

SmartPtr<ComponentInterface> compiled(const std::string& kernel) {
    return compiled(fixtureEntry(kernel));
}

// One port code per port, in port order; an empty list makes a processor without ports on that
// side, which the refusal test uses.
engine::ProcessorConstructionRecord record(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

// The index counts frames over the whole run, not within a block, so the wave continues across
// block boundaries. Both runs compute it from the same integers and get identical input bits,
// which the exact comparison relies on.
float inputSample(int i) {
    return 0.8f * std::sin(0.01f * float(i)) + 0.1f * std::cos(0.37f * float(i));
}

// Produces the reference output with the kernel's own functions, in the order construct, start if
// there is one, then process once per block with the state kept in between. It runs outside the
// real-time callback and may allocate.
std::vector<float> runAheadOfTime(void (*construct)(void*, void*), void (*start)(void*),
                                  int32_t (*process)(void*, const float* const*, uint64_t, float* const*, uint64_t*,
                                                     const void*, void*)) {
    std::vector<float> input(kFrames * kBlocks), output(kFrames * kBlocks);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = inputSample(int(i));
    // The kernel's state has to fit in 256 bytes at 32-byte alignment; the size is fixed here and
    // not asked of the kernel. aligned_alloc wants a size that is a multiple of the alignment,
    // which 256 is.
    void* state = std::aligned_alloc(32, 256);
    // Zeroing gives fields the constructor does not set a defined value, so the reference is the
    // same on every run.
    std::memset(state, 0, 256);
    construct(state, nullptr);
    if (start != nullptr)
        start(state);
    for (int block = 0; block < kBlocks; ++block) {
        // Each block gets its own window into the long buffers: block 2 starts at frame 256. The
        // kernel sees 128 frames at a time, as it does in the processor.
        const float* in[1] = {input.data() + block * kFrames};
        float* out[1] = {output.data() + block * kFrames};
        uint64_t outputConstant = 0;
        process(state, in, 0, out, &outputConstant, nullptr, nullptr);
    }
    std::free(state);
    return output;
}

TEST(FulgorAtomProcessorTest, RunsFixturesPerBlockLikeTheirAheadOfTimeBuilds) {
    struct Case {
        const char* kernel;
        void (*construct)(void*, void*);
        void (*start)(void*);
        int32_t (*process)(void*, const float* const*, uint64_t, float* const*, uint64_t*, const void*, void*);
        double tolerance; // 0: bit for bit
    };
    // The gain kernel has to match bit for bit. The one-pole feeds its output back, so small
    // rounding differences between the two builds can carry on from frame to frame, and it gets a
    // tolerance.
    const Case cases[] = {
        {"gain", gain_construct, nullptr, gain_process, 0.0},
        {"one_pole", one_pole_construct, one_pole_start, one_pole_process, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        SmartPtr<ComponentInterface> prototype = compiled(c.kernel);
        ASSERT_NE(prototype, nullptr);
        // The processor gets a fresh instance, so its state is separate from the prototype, which
        // the pool may hand out again.
        FulgorAtomProcessor processor(record({engine::kMonoAudioCode}, {engine::kMonoAudioCode, engine::kMonoAudioCode}),
                                      SmartPtr<ComponentInterface>(prototype->instantiate()));
        // A null instance means the program was refused for these ports; without this check the
        // run below would only show a failing callback.
        ASSERT_NE(processor.instance(), nullptr);
        engine::test::Signal input(1);
        processor.connectInput(0, input.port());
        processor.activate();
        processor.updateProcessCallback();
        engine::ProcessContext context;
        // Frames and rate repeat the values the entry was compiled for; the program is built for
        // blocks of 128 frames at 48 kHz.
        context.setFrames(kFrames);
        context.setSampleRate(48000.0);

        const std::vector<float> expected = runAheadOfTime(c.construct, c.start, c.process);
        // Bound once and read after each callback, so the port's buffer has to remain the same
        // object for the whole run.
        const auto& out = *static_cast<engine::AudioOutport*>(processor.getOutport(1))->chainEndAudioBuffer();
        std::size_t mismatches = 0;
        for (int block = 0; block < kBlocks; ++block) {
            // The input is refilled before each callback with the frames the reference run used
            // for the same block.
            input.setFrames(kFrames, [block](int32 f, int32) { return inputSample(block * kFrames + f); });
            ASSERT_TRUE(engine::test::invokeRealtime(processor.processCallback(), context));
            // The comparison reads samples() frame by frame, so the output must not be marked as a
            // constant buffer.
            ASSERT_FALSE(out.isConstant());
            for (int32 f = 0; f < kFrames; ++f) {
                const float got = out.samples()[f];
                const float want = expected[std::size_t(block * kFrames + f)];
                // memcmp compares the bits, so it tells -0.0 from 0.0. Otherwise the tolerance is
                // absolute up to magnitude 1 and relative above it: 1e-6 for an expected 0.5, 4e-6
                // for an expected 4. A NaN fails this branch, as its comparison is false.
                const bool equal = c.tolerance == 0.0
                                       ? std::memcmp(&got, &want, sizeof(float)) == 0
                                       : std::fabs(double(got) - want) <= c.tolerance * std::max(std::fabs(double(want)), 1.0);
                // Every mismatch is counted but only the first three are printed, so a wholly
                // wrong run does not flood the log with 6400 lines.
                if (!equal && mismatches++ < 3)
                    ADD_FAILURE() << "block " << block << " frame " << f << ": " << got << " vs " << want;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        processor.deactivate();
    }
}

TEST(FulgorAtomProcessorTest, RefusesAProgramWhosePortsAreNotThere) {
    SmartPtr<ComponentInterface> prototype = compiled("gain");
    ASSERT_NE(prototype, nullptr);
    const engine::ProcessorConstructionRecord records[] = {
        record({engine::kMonoAudioCode}, {engine::kMonoAudioCode}),                          // no output 1
        record({engine::kStereoAudioCode}, {engine::kMonoAudioCode, engine::kMonoAudioCode}), // two channels in
        record({}, {engine::kMonoAudioCode, engine::kMonoAudioCode}),                         // no input 0
    };
    // The prototype itself is good; each record breaks one port requirement, and the refusal
    // happens in the constructor, which drops the instance.
    for (const engine::ProcessorConstructionRecord& r : records) {
        FulgorAtomProcessor processor(r, SmartPtr<ComponentInterface>(prototype->instantiate()));
        EXPECT_EQ(processor.instance(), nullptr);
        processor.updateProcessCallback();
        engine::ProcessContext context;
        // A processor without a program still has a callback that can be called, and it reports
        // false instead of running. The context can stay at its defaults because no program reads
        // it.
        EXPECT_FALSE(engine::test::invokeRealtime(processor.processCallback(), context));
    }
}

/// The event fixture: int events in at event input 0, the same events doubled out at event output 0.
fulgor::JitEntry eventEntry() {
    fulgor::JitEntry entry = fixtureEntry("event_double");
    // The audio ports copied from the general fixture entry have to go, or the program would ask
    // for audio ports that the event processor does not have.
    entry.audioInputs.clear();
    entry.audioOutputs.clear();
    // The last value is the event size in bytes; it has to agree with the events of the connected
    // port, as the test of larger events shows.
    entry.eventInputs = {{0, 1, false, int32(sizeof(engine::IntEvent))}};
    entry.eventOutputs = {{0, 1, false, int32(sizeof(engine::IntEvent))}};
    return entry;
}

// Events reach the program from the connected buffer and what it writes lands in the output port's buffer; past
// the buffer's room the program's grow calls never allocate: the rest is dropped and counted.
TEST(FulgorAtomProcessorTest, EventPortsCarryEventsBothWaysAndDropWhatDoesNotFit) {
    SmartPtr<ComponentInterface> prototype = compiled(eventEntry());
    ASSERT_NE(prototype, nullptr);
    FulgorAtomProcessor processor(record({engine::kIntEventCode}, {engine::kIntEventCode}),
                                  SmartPtr<ComponentInterface>(prototype->instantiate()));
    ASSERT_NE(processor.instance(), nullptr);
    // The source must take the largest case, the output's room plus 40 events; the assertion on
    // pushEvent stops the test if it cannot.
    engine::EventOutport source(engine::kIntEventCode, 256);
    processor.connectInput(0, &source);
    processor.activate();
    processor.updateProcessCallback();
    engine::ProcessContext context;
    context.setFrames(kFrames);
    context.setSampleRate(48000.0);
    const auto& out = *static_cast<engine::EventOutport*>(processor.getOutport(0))->buffer();
    // The limit is read from the output buffer, so the cases below follow the port's capacity if
    // it changes.
    const uint32 room = out.capacity();

    struct Case {
        uint32 events;
        uint32 kept;
    };
    // Within the room, exactly the room, and past it by more than one scratch window.
    const Case cases[] = {{0, 0}, {5, 5}, {room, room}, {room + 40, room}};
    // The processor's counter runs on over all blocks, so the expected value accumulates: it stays
    // 0 for the first three cases and becomes 40 after the last.
    uint64 dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        // Without this the events of the previous case would still be in the source and be sent
        // again.
        source.clear();
        // Values start at -7, so negative, zero and positive numbers all pass through. The cast to
        // int32 comes before the subtraction, as unsigned arithmetic would wrap for i below 7.
        for (uint32 i = 0; i < c.events; ++i)
            ASSERT_TRUE(source.pushEvent(engine::IntEvent{engine::EventTime(i * 256), int32(i) - 7}));
        ASSERT_TRUE(engine::test::invokeRealtime(processor.processCallback(), context));
        // An exact count also shows that the output starts empty in each block: five events are
        // followed by exactly `room`, not five more.
        ASSERT_EQ(out.count(), c.kept);
        for (uint32 i = 0; i < c.kept; ++i) {
            // The kept events must be the earliest ones, in order and with their times unchanged;
            // what is dropped comes off the end. The first one goes in as -7 and comes out as -14.
            const auto* event = static_cast<const engine::IntEvent*>(out.slot(i));
            EXPECT_EQ(event->mTime, engine::EventTime(i * 256));
            EXPECT_EQ(event->mValue, 2 * (int32(i) - 7));
        }
        dropped += c.events - c.kept;
        EXPECT_EQ(processor.droppedEvents(), dropped);
    }
}

// A program whose events are larger than the port's cannot run on it.
TEST(FulgorAtomProcessorTest, RefusesEventsLargerThanThePortsEvents) {
    fulgor::JitEntry entry = eventEntry();
    // Only the declared size grows, by four bytes; the code in the IR stays the same.
    entry.eventOutputs[0].eventSize = int32(sizeof(engine::IntEvent)) + 4;
    // Without the added line the pool could return the prototype compiled for the previous event
    // test, which has the smaller size, and nothing would be refused.
    entry.llvmIr += "\n; the same program with wider output events\n"; // the pool caches by IR text
    SmartPtr<ComponentInterface> prototype = compiled(entry);
    // Compiling has to succeed: the size is checked against the port only when the processor is
    // constructed.
    ASSERT_NE(prototype, nullptr);
    FulgorAtomProcessor processor(record({engine::kIntEventCode}, {engine::kIntEventCode}),
                                  SmartPtr<ComponentInterface>(prototype->instantiate()));
    EXPECT_EQ(processor.instance(), nullptr);
}

TEST(FulgorAtomTest, RefusesAProgramCompiledForAnotherRateOrBlockSize) {
    ComponentInterface::Descriptor descriptor;
    descriptor.mSampleRate = 96000;
    descriptor.mBlockSize = 256;
    // With 1 as the last argument both engine values are doubled before the comparison, 48000 to
    // 96000 and 128 to 256, so this program fits; with 0 they are compared as they are. An empty
    // string means accepted.
    EXPECT_EQ(FulgorAtom::rejectionReason(descriptor, 48000.0, 128, 1), "");
    EXPECT_EQ(FulgorAtom::rejectionReason(descriptor, 96000.0, 256, 0), "");
    // The message names the program's value first and the engine's second, for the rate and then
    // for the block size.
    EXPECT_EQ(FulgorAtom::rejectionReason(descriptor, 48000.0, 128, 0),
              "Got invalid fulgor component interface 96000 vs 48000; 256 vs 128");
    // One matching value is not enough: here the rate fits and the block size does not, and in the
    // next line it is the other way round.
    EXPECT_NE(FulgorAtom::rejectionReason(descriptor, 96000.0, 128, 0), "");
    EXPECT_NE(FulgorAtom::rejectionReason(descriptor, 44100.0, 256, 0), "");
}

// Describes one mono, single-precision audio port in the cache's own schema type, the counterpart
// of the port lists in fixtureEntry; the event size is 0 because the port carries audio.
SmartPtr<fulgor_cache::PortInfo> cachePort(int32 index, bool input) {
    SmartPtr<fulgor_cache::PortInfo> info(new fulgor_cache::PortInfo());
    info->bindRelationships();
    info->setIndex(index);
    info->setChannelCount(1);
    info->setEventSize(0);
    info->setKind(&fulgor_cache::PortKind::AUDIO);
    info->setIsInput(input);
    info->setIsDoublePrecision(false);
    info->setIsCompressedMask(0);
    info->setName(input ? "in" : "out");
    return info;
}

/// Writes `kernel`'s entry as the application stores it, with IR text of its own (so the pool has no cached
/// result for it); the file's path.
std::string writeEntryFile(const std::string& kernel, const std::string& tag) {
    // The schema module has to be registered with the model before objects of its types are
    // created and written.
    fulgor_cache::ensureFulgorCacheModule(core::test::registeredModel());
    const fulgor::JitEntry jit = fixtureEntry(kernel);
    SmartPtr<fulgor_cache::FulgorCompilerCacheEntry> entry(new fulgor_cache::FulgorCompilerCacheEntry());
    entry->bindRelationships();
    entry->setKey(String(tag.c_str()));
    entry->setName(String(kernel.c_str()));
    // The tag is appended as an IR comment, so the program behaves the same while its text is new
    // to the pool. A tag reused within one process would lose that effect.
    entry->setLlvmIr(String((jit.llvmIr + "\n; " + tag + "\n").c_str()));
    entry->setConstructorSymbol(String(jit.constructorSymbol.c_str()));
    entry->setDestructorSymbol(String(jit.destructorSymbol.c_str()));
    entry->setProcessSymbol(String(jit.processSymbol.c_str()));
    entry->setSizeofSymbol(String(jit.sizeofSymbol.c_str()));
    entry->setStartSymbol(String(jit.startSymbol.c_str()));
    entry->setSampleRate(jit.sampleRate);
    entry->setBlockSize(jit.blockSize);
    entry->setIsPolyphonic(false);
    // The temporary smart pointer lives only to the end of this statement, so the entry has to
    // keep its own reference to the port.
    entry->insertAudioInput(cachePort(0, true).get(), 0);
    entry->insertAudioOutput(cachePort(1, false).get(), 0);
    std::vector<base::core::uint8> bytes;
    solvane::core::writeObjectToBuffer(entry.get(), bytes, solvane::core::fullWriteOptions());
    // Process id and tag keep test processes running side by side from overwriting each other's
    // files. The caller removes the file.
    const std::string path = ::testing::TempDir() + "fulgor-atom-" + std::to_string(getpid()) + "-" + tag;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The stream is closed, and so flushed, when the function returns, before the caller can hand
    // the path to an atom.
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

/// Does nothing: wakes the model thread's loop.
class WakeUp : public solvane::core::Runnable {
public:
    void run() override {}
};

// A compilation the pool has not seen is queued: the model thread goes on at once, and the result is applied there
// when the pool posts it back, after which the count of queued compilations is down again.
TEST(FulgorAtomTest, AQueuedCompilationIsAppliedOnTheModelThreadWhenItFinishes) {
    // This static is separate from the one in compiled(), so initializeLlvm can run twice in one
    // process and has to tolerate that.
    static const bool llvmReady = (engine::initializeLlvm(), true);
    (void)llvmReady;
    const std::string path = writeEntryFile("svf", "queued");
    SmartPtr<solvane::core::ModelObject> object = core::test::allocateSchemaObject("vantel_common_atoms", "fulgor_atom");
    SmartPtr<FulgorAtom> atom(dynamic_cast<FulgorAtom*>(object.get()));
    ASSERT_NE(atom, nullptr);
    // The test thread plays the model thread: it runs what is posted to it only when it asks.
    std::unique_ptr<solvane::core::EventDrivenThread> modelThread =
        solvane::core::EventDrivenThread::create("Object Manager", 0);
    // Set before the atom is given any work, so that a finished compilation has a thread to be
    // posted to.
    FulgorAtom::setModelThread(modelThread.get());
    // The count covers the whole process, so the checks below are relative to this value and not
    // to zero.
    const int32 before = FulgorAtom::compilingCount();
    atom->setCompilerCacheEntryPath(String(path.c_str()));
    atom->setReadyForEngine(true);
    // This holds even if the pool has already finished, because the posted result waits until
    // processEvents runs on this thread.
    EXPECT_EQ(atom->prototype(), nullptr); // nothing applied without the model thread's turn
    // The count covers the time until the result is applied, not just the compiling itself, so it
    // is still up here.
    EXPECT_EQ(FulgorAtom::compilingCount(), before + 1);
    // Each pass runs what was posted; the wake-up posted with it keeps the pass from waiting for more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends when the prototype arrives or after 60 seconds, so a compilation that fails or hangs
    // shows up in the assertion below and does not block the test run.
    while (atom->prototype() == nullptr && std::chrono::steady_clock::now() < deadline) {
        modelThread->post(std::make_unique<WakeUp>());
        modelThread->processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(atom->prototype(), nullptr);
    EXPECT_EQ(FulgorAtom::compilingCount(), before);
    // The atom class keeps a raw pointer to the thread, which is destroyed at the end of this
    // test, so the pointer is cleared first.
    FulgorAtom::setModelThread(nullptr);
    std::remove(path.c_str());
}

TEST(FulgorCompileCount, TheCountGoesToByte48OfTheDocumentsEngineStatusRecord) {
    // The prefix carries the process id, so shared memory names of parallel test processes do not
    // collide. It has to be set before the first shared memory object is created.
    const std::string prefix = "fulgor-count-" + std::to_string(getpid());
    setenv(base::core::kNamedObjectPrefixVariable, prefix.c_str(), 1);
    {
        // The application's chunk 0 (4 blocks of 256 bytes); the document's helper names the record at offset 16.
        SmartPtr<base::core::SharedMemory> chunk = base::core::SharedMemory::createShared("status-0", 1024);
        // The client finds the chunk through its name, \"status\" plus the chunk number, and its 4
        // blocks of 256 bytes add up to the 1024 bytes created above.
        SmartPtr<base::core::SharedMemoryClient> client = new base::core::SharedMemoryClient("status", 256, 4);
        core::setCurrentSharedMemoryClient(client.get());
        SmartPtr<core::VantelDocument> document = core::test::makeCoreObject<core::VantelDocument>("vantel_document");
        SmartPtr<core::EngineSharedMemoryHelper> helper =
            core::test::makeCoreObject<core::EngineSharedMemoryHelper>("engine_shared_memory_helper");
        // Must return without writing or failing, as a document can exist before its helper is
        // attached.
        FulgorAtom::publishCompilingCount(*document, 5); // no helper yet: nothing to write into
        // The record's header declares its 56 bytes.
        const base::core::uint32 recordBytes = 56;
        // The record starts at byte 16 with an 8-byte header whose first four bytes hold the size;
        // its data therefore starts at byte 24, which is where `status` points.
        std::memcpy(client->getChunk(0)->getData() + 16, &recordBytes, sizeof recordBytes);
        helper->setSharedMemoryId(16);
        core::test::storeMember(document->getEngineSharedMemoryHelperRelationship(), helper.get());
        const base::core::uint8* status = client->getChunk(0)->getData() + 16 + 8;
        // Checks that the helper arrives at the same address as the arithmetic above; otherwise
        // the later reads would look at the wrong bytes.
        ASSERT_EQ(helper->resolve().data, status);

        FulgorAtom::publishCompilingCount(*document, 3);
        base::core::int32 written = 0;
        std::memcpy(&written, status + FulgorAtom::kCompilingCountOffset, sizeof written);
        EXPECT_EQ(written, 3);
        // Only the four bytes from kCompilingCountOffset may change. The rest of the record was
        // never written here, so each other byte must still be zero.
        for (int offset = 0; offset < 56; ++offset) {
            if (offset < FulgorAtom::kCompilingCountOffset || offset >= FulgorAtom::kCompilingCountOffset + 4) {
                EXPECT_EQ(status[offset], 0) << "byte " << offset << " belongs to other writers";
            }
        }
        // An object outside any document has no record to write into.
        SmartPtr<core::VantelDocument> elsewhere = core::test::makeCoreObject<core::VantelDocument>("vantel_document");
        // This document has no helper, so the 9 must go nowhere; the first document's record has
        // to keep its 3.
        FulgorAtom::publishCompilingCount(*elsewhere, 9);
        std::memcpy(&written, status + FulgorAtom::kCompilingCountOffset, sizeof written);
        EXPECT_EQ(written, 3);
        // The helper is detached and the global client pointer cleared while both objects still
        // exist, since they are released at the end of this block.
        core::test::storeMember(document->getEngineSharedMemoryHelperRelationship(), nullptr);
        core::setCurrentSharedMemoryClient(nullptr);
    }
    // Unset only after the block has closed, so the shared memory objects are released while the
    // prefix they were created under is still in place.
    unsetenv(base::core::kNamedObjectPrefixVariable);
}

} // namespace
} // namespace vnl::common_atoms
