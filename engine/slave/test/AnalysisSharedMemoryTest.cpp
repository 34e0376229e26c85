// The shared-memory helper and the analysis node base: slot ids resolve into checked records of the application's
// chunks, a changed id lets go of the old slot once the node took the new one, bad ids leave the node without a
// record, and the enabled flag reaches the analysis node through its helper node.

#include "engine/slave/model/analysis/VuMeterAtom.h"
#include "engine/slave/model/analysis/VuMeterNode.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"

#include <gtest/gtest.h>

namespace vnl::core::test {
namespace {

TEST(AnalysisSharedMemoryTest, SlotIdAddressesTheRecordAfterItsHeaderInTheNamedChunk) {
    ApplicationMemory memory;
    const int32 id = memory.slot(2, 16, 24);
    SmartPtr<VuMeterAtom> atom = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", id);
    const SharedMemoryRecord record = atom->sharedMemoryHelper()->resolve();
    EXPECT_TRUE(memory.isRecordAt(record.data, 2, 16));
    EXPECT_EQ(record.bytes, 24u);
    // Chunk 2 is twice the base size: a slot near its end resolves.
    const uint32 far = ApplicationMemory::kBlockSize * ApplicationMemory::kBlocks * 2 - 32;
    SmartPtr<VuMeterAtom> last = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", memory.slot(2, far, 24));
    EXPECT_TRUE(memory.isRecordAt(last->sharedMemoryHelper()->resolve().data, 2, far));
}

TEST(AnalysisSharedMemoryTest, BadSlotsFromTheApplicationLeaveTheNodeWithoutRecord) {
    ApplicationMemory memory;
    const uint32 end = ApplicationMemory::kBlockSize * ApplicationMemory::kBlocks;
    struct Case {
        const char* what;
        int32 id;
    };
    const Case cases[] = {
        {"chunk that was never created", static_cast<int32>((9u << 24) | 16u)},
        {"offset past the chunk", static_cast<int32>(0xFFFFF0u)},
        {"record size past the chunk", memory.slot(0, end - 64, 4096)},
        {"header straddling the end", static_cast<int32>(end - 4)},
    };
    for (const Case& c : cases) {
        SmartPtr<VuMeterAtom> atom = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", c.id);
        EXPECT_EQ(atom->sharedMemoryHelper()->resolve().data, nullptr) << c.what;
    }
    // A record smaller than the writer's layout is resolved, but nothing is written into it.
    TestWorld world;
    SmartPtr<VuMeterAtom> small = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", memory.slot(0, 64, 8));
    world.setRoot(small.get());
    auto* node = static_cast<VuMeterNode*>(world.mRootNode);
    EXPECT_EQ(node->record(VuMeterNode::kRecordBytes), nullptr);
    EXPECT_NE(node->resolvedRecord().data, nullptr);
}

TEST(AnalysisSharedMemoryTest, ChangedIdClearsTheOldHeaderOnceTheNodeTookTheNewSlot) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<VuMeterAtom> atom = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", memory.slot(0, 0, 24));
    world.setRoot(atom.get());
    auto* node = static_cast<VuMeterNode*>(world.mRootNode);
    EXPECT_TRUE(memory.isRecordAt(node->resolvedRecord().data, 0, 0));
    const int32 next = memory.slot(1, 128, 24);
    world.change([&] { atom->sharedMemoryHelper()->setSharedMemoryId(next); });
    EXPECT_EQ(memory.header(0, 0), 0xABCDEF000018ull); // not yet: the node still writes there
    world.runBlocks(1);
    EXPECT_EQ(memory.header(0, 0), 24u);
    EXPECT_TRUE(memory.isRecordAt(node->resolvedRecord().data, 1, 128));
    // Back to no slot: the model lets go at once and the node loses its record.
    world.change([&] { atom->sharedMemoryHelper()->setSharedMemoryId(-1); });
    EXPECT_EQ(memory.header(1, 128), 24u);
    world.runBlocks(1);
    EXPECT_EQ(node->resolvedRecord().data, nullptr);
}

TEST(AnalysisSharedMemoryTest, WithoutClientNothingResolvesAndALaterIdStartsTheWrites) {
    TestWorld world;
    SmartPtr<VuMeterAtom> atom = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", 16);
    world.setRoot(atom.get());
    auto* node = static_cast<VuMeterNode*>(world.mRootNode);
    EXPECT_EQ(node->resolvedRecord().data, nullptr);
    ApplicationMemory memory;
    world.change([&] { atom->sharedMemoryHelper()->setSharedMemoryId(memory.slot(0, 256, 24)); });
    world.runBlocks(1);
    EXPECT_TRUE(memory.isRecordAt(node->resolvedRecord().data, 0, 256));
}

TEST(AnalysisSharedMemoryTest, ReleasingAllSlotsClearsEveryHeaderInUse) {
    ApplicationMemory memory;
    SmartPtr<VuMeterAtom> first = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", memory.slot(0, 0, 24));
    SmartPtr<VuMeterAtom> second = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", memory.slot(1, 64, 24));
    first->sharedMemoryHelper()->resolve();
    second->sharedMemoryHelper()->resolve();
    EngineSharedMemoryHelper::releaseAllSlots();
    EXPECT_EQ(memory.header(0, 0), 24u);
    EXPECT_EQ(memory.header(1, 64), 24u);
    EXPECT_TRUE(memory.isRecordAt(first->sharedMemoryHelper()->resolve().data, 0, 0)); // resolvable again
}

TEST(AnalysisSharedMemoryTest, EnabledFlagReachesTheAnalysisNodeThroughItsHelperNode) {
    ApplicationMemory memory;
    TestWorld world;
    SmartPtr<VuMeterAtom> atom = makeAnalysisAtom<VuMeterAtom>("vu_meter_atom", memory.slot(0, 0, 24));
    atom->setPreventParentFromSleeping(true);
    world.setRoot(atom.get());
    auto* node = static_cast<VuMeterNode*>(world.mRootNode);
    engine::AudioOutport source(1, 128);
    node->connectInput(0, &source);
    EXPECT_TRUE(node->isEnabled());
    EXPECT_TRUE(node->keepsParentAwake());
    EXPECT_FALSE(node->processCallback().isEmpty());
    world.change([&] { atom->getEngineAnalysisHelper()->setShouldBeUpdatedByEngine(false); });
    world.runBlocks(1);
    EXPECT_FALSE(node->isEnabled());
    EXPECT_FALSE(node->keepsParentAwake());
    EXPECT_TRUE(node->processCallback().isEmpty());
    world.change([&] { atom->setAbsoluteDelayRelativeToInput(64); });
    world.runBlocks(1);
    EXPECT_EQ(node->delay(), 64);
}

} // namespace
} // namespace vnl::core::test
