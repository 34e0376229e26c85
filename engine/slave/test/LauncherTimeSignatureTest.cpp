// A launched clip's time signature on the transport's signature node: where the new signature starts and counts
// from, and which launches change nothing (the same signature on one of its bars, or no valid signature). Runs on a
// real-time thread with the allocation trap armed.

#include "engine/slave/test/DeviceTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/transport/TimeSignatureValueAtom.h"

#include <gtest/gtest.h>

#include <memory>

namespace vnl::core::test {
namespace {

using engine::GridCode;
using engine::test::runRealtime;

constexpr BeatTime beat(int64 num, int64 den = 1) {
    return num * engine::kOneBeat / den;
}

struct LaunchCase {
    const char* mName;
    BeatTime mPosition;
    int32 mBar;
    int32 mTick;
    GridCode mCode;
    bool mChanges;
    int32 mStartMeasure;
};

TEST(LauncherTimeSignature, ALaunchedClipsSignatureStartsAtTheLaunchUnlessItChangesNothing) {
    const GridCode fourFour;
    const GridCode threeFour = GridCode::make(4, false, 2, 3);
    const LaunchCase cases[] = {
        {"the same signature on one of its bars", beat(8), 2, 0, fourFour, false, 0},
        {"the same signature off its bars", beat(6), 1, 8, fourFour, true, 2},
        {"another signature on a bar", beat(4), 1, 0, threeFour, true, 1},
        {"another signature off the bar: counted from the next bar", beat(9, 2), 1, 2, threeFour, true, 2},
        {"no valid signature", beat(4), 1, 0, GridCode(GridCode::kInvalid), false, 0},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.mName);
        ensureModules();
        TestWorld world;
        SmartPtr<TimeSignatureValueAtom> atom = makeCoreObject<TimeSignatureValueAtom>("time_signature_value_atom");
        atom->setValue(static_cast<int32>(GridCode::kDefault));
        std::unique_ptr<TimeSignatureValueAtomNode> node(
            static_cast<TimeSignatureValueAtomNode*>(atom->getOrCreateNode()));
        const TimeSignature before = node->current();
        runRealtime([&] { node->setFromLauncher(0, c.mPosition, c.mBar, c.mTick, c.mCode); });
        const TimeSignature& now = node->current();
        if (!c.mChanges) {
            EXPECT_EQ(now, before);
        } else {
            EXPECT_EQ(now.mCode, c.mCode);
            EXPECT_EQ(now.mStart, c.mPosition);
            EXPECT_EQ(now.mStartMeasure, c.mStartMeasure);
            EXPECT_EQ(now.mStartTicks, c.mTick);
            EXPECT_TRUE(now.mFromLauncher);
        }
        // The transport sees the new value with the next block.
        node->processBlock();
        ASSERT_EQ(node->eventCount(), 1);
        EXPECT_EQ(node->events()[0].mValue, now);
        world.tick();
        atom = nullptr;
        node.reset();
        world.tick();
    }
}

} // namespace
} // namespace vnl::core::test
