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

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sstream>
#include <vector>

namespace vnl::common_atoms {
namespace {

using base::core::SmartPtr;
using fulgor::ComponentInterface;

constexpr int32 kFrames = 128;
constexpr int kBlocks = 50;

std::string fixtureIr(const std::string& kernel) {
    std::ifstream file(std::string(FULGOR_FIXTURE_DIR) + "/" + kernel + ".ll");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/// The fixture's entry: input 0 and output 1 mono, 48 kHz, 128 frames.
fulgor::JitEntry fixtureEntry(const std::string& kernel) {
    fulgor::JitEntry entry;
    entry.name = kernel;
    entry.llvmIr = fixtureIr(kernel);
    entry.constructorSymbol = kernel + "_construct";
    entry.destructorSymbol = kernel + "_destruct";
    entry.processSymbol = kernel + "_process";
    entry.sizeofSymbol = kernel + "_sizeof";
    if (kernel == "one_pole")
        entry.startSymbol = "one_pole_start";
    entry.sampleRate = 48000;
    entry.blockSize = kFrames;
    entry.isPolyphonic = false;
    entry.audioInputs = {{0, 1, false, 0}};
    entry.audioOutputs = {{1, 1, false, 0}};
    return entry;
}

/// The compiled prototype of `kernel`, through the process-wide pool as the atom asks for it.
SmartPtr<ComponentInterface> compiled(const std::string& kernel) {
    static const bool llvmReady = (engine::initializeLlvm(), true);
    (void)llvmReady;
    fulgor::FulgorCompileResult result = fulgor::JitPool::getInstance().compile(fixtureEntry(kernel));
    if (result.prototype != nullptr)
        return result.prototype;
    if (result.task == nullptr)
        return nullptr;
    result.task->awaitCompletion();
    return result.task->getState() == fulgor::JitTask::Done ? SmartPtr<ComponentInterface>(result.task->getPrototype())
                                                            : nullptr;
}

engine::ProcessorConstructionRecord record(std::initializer_list<int32> inputs, std::initializer_list<int32> outputs) {
    return engine::ProcessorConstructionRecord(0, nullptr, engine::PortLayout(inputs), engine::PortLayout(outputs));
}

float inputSample(int i) {
    return 0.8f * std::sin(0.01f * float(i)) + 0.1f * std::cos(0.37f * float(i));
}

std::vector<float> runAheadOfTime(void (*construct)(void*, void*), void (*start)(void*),
                                  int32_t (*process)(void*, const float* const*, uint64_t, float* const*, uint64_t*,
                                                     const void*, void*)) {
    std::vector<float> input(kFrames * kBlocks), output(kFrames * kBlocks);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = inputSample(int(i));
    void* state = std::aligned_alloc(32, 256);
    std::memset(state, 0, 256);
    construct(state, nullptr);
    if (start != nullptr)
        start(state);
    for (int block = 0; block < kBlocks; ++block) {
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
    const Case cases[] = {
        {"gain", gain_construct, nullptr, gain_process, 0.0},
        {"one_pole", one_pole_construct, one_pole_start, one_pole_process, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        SmartPtr<ComponentInterface> prototype = compiled(c.kernel);
        ASSERT_NE(prototype, nullptr);
        FulgorAtomProcessor processor(record({engine::kMonoAudioCode}, {engine::kMonoAudioCode, engine::kMonoAudioCode}),
                                      SmartPtr<ComponentInterface>(prototype->instantiate()));
        ASSERT_NE(processor.instance(), nullptr);
        engine::test::Signal input(1);
        processor.connectInput(0, input.port());
        processor.activate();
        processor.updateProcessCallback();
        engine::ProcessContext context;
        context.setFrames(kFrames);
        context.setSampleRate(48000.0);

        const std::vector<float> expected = runAheadOfTime(c.construct, c.start, c.process);
        const auto& out = *static_cast<engine::AudioOutport*>(processor.getOutport(1))->chainEndAudioBuffer();
        std::size_t mismatches = 0;
        for (int block = 0; block < kBlocks; ++block) {
            input.setFrames(kFrames, [block](int32 f, int32) { return inputSample(block * kFrames + f); });
            ASSERT_TRUE(engine::test::invokeRealtime(processor.processCallback(), context));
            ASSERT_FALSE(out.isConstant());
            for (int32 f = 0; f < kFrames; ++f) {
                const float got = out.samples()[f];
                const float want = expected[std::size_t(block * kFrames + f)];
                const bool equal = c.tolerance == 0.0
                                       ? std::memcmp(&got, &want, sizeof(float)) == 0
                                       : std::fabs(double(got) - want) <= c.tolerance * std::max(std::fabs(double(want)), 1.0);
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
    for (const engine::ProcessorConstructionRecord& r : records) {
        FulgorAtomProcessor processor(r, SmartPtr<ComponentInterface>(prototype->instantiate()));
        EXPECT_EQ(processor.instance(), nullptr);
        processor.updateProcessCallback();
        engine::ProcessContext context;
        EXPECT_FALSE(engine::test::invokeRealtime(processor.processCallback(), context));
    }
}

TEST(FulgorAtomTest, RefusesAProgramCompiledForAnotherRateOrBlockSize) {
    ComponentInterface::Descriptor descriptor;
    descriptor.mSampleRate = 96000;
    descriptor.mBlockSize = 256;
    EXPECT_EQ(FulgorAtom::rejectionReason(descriptor, 48000.0, 128, 1), "");
    EXPECT_EQ(FulgorAtom::rejectionReason(descriptor, 96000.0, 256, 0), "");
    EXPECT_EQ(FulgorAtom::rejectionReason(descriptor, 48000.0, 128, 0),
              "Got invalid fulgor component interface 96000 vs 48000; 256 vs 128");
    EXPECT_NE(FulgorAtom::rejectionReason(descriptor, 96000.0, 128, 0), "");
    EXPECT_NE(FulgorAtom::rejectionReason(descriptor, 44100.0, 256, 0), "");
}

TEST(FulgorCompileCount, TheCountGoesToByte48OfTheDocumentsEngineStatusRecord) {
    const std::string prefix = "fulgor-count-" + std::to_string(getpid());
    setenv(base::core::kNamedObjectPrefixVariable, prefix.c_str(), 1);
    {
        // The application's chunk 0 (4 blocks of 256 bytes); the document's helper names the record at offset 16.
        SmartPtr<base::core::SharedMemory> chunk = base::core::SharedMemory::createShared("status-0", 1024);
        SmartPtr<base::core::SharedMemoryClient> client = new base::core::SharedMemoryClient("status", 256, 4);
        core::setCurrentSharedMemoryClient(client.get());
        SmartPtr<core::VantelDocument> document = core::test::makeCoreObject<core::VantelDocument>("vantel_document");
        SmartPtr<core::EngineSharedMemoryHelper> helper =
            core::test::makeCoreObject<core::EngineSharedMemoryHelper>("engine_shared_memory_helper");
        FulgorAtom::publishCompilingCount(*document, 5); // no helper yet: nothing to write into
        // The record's header declares its 56 bytes.
        const base::core::uint32 recordBytes = 56;
        std::memcpy(client->getChunk(0)->getData() + 16, &recordBytes, sizeof recordBytes);
        helper->setSharedMemoryId(16);
        core::test::storeMember(document->getEngineSharedMemoryHelperRelationship(), helper.get());
        const base::core::uint8* status = client->getChunk(0)->getData() + 16 + 8;
        ASSERT_EQ(helper->resolve().data, status);

        FulgorAtom::publishCompilingCount(*document, 3);
        base::core::int32 written = 0;
        std::memcpy(&written, status + FulgorAtom::kCompilingCountOffset, sizeof written);
        EXPECT_EQ(written, 3);
        for (int offset = 0; offset < 56; ++offset) {
            if (offset < FulgorAtom::kCompilingCountOffset || offset >= FulgorAtom::kCompilingCountOffset + 4) {
                EXPECT_EQ(status[offset], 0) << "byte " << offset << " belongs to other writers";
            }
        }
        // An object outside any document has no record to write into.
        SmartPtr<core::VantelDocument> elsewhere = core::test::makeCoreObject<core::VantelDocument>("vantel_document");
        FulgorAtom::publishCompilingCount(*elsewhere, 9);
        std::memcpy(&written, status + FulgorAtom::kCompilingCountOffset, sizeof written);
        EXPECT_EQ(written, 3);
        core::test::storeMember(document->getEngineSharedMemoryHelperRelationship(), nullptr);
        core::setCurrentSharedMemoryClient(nullptr);
    }
    unsetenv(base::core::kNamedObjectPrefixVariable);
}

} // namespace
} // namespace vnl::common_atoms
