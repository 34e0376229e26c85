/*
 * Checks which worker class the factory picks for a warp mode, channel count and pair of rates,
 * and that stretching in modes 0 to 8 gets by without the heap. The first test builds workers with
 * mostly fixed arguments and looks at their dynamic type. The second sets up worker, reader and
 * output ring first, then puts just the stretch calls under a RealtimeScope.
 */
#include "engine/slave/stretch/ComplexTimeStretchWorker.h"
#include "engine/slave/stretch/ElastiqueTimeStretchEngine.h"
#include "engine/slave/stretch/InterpolatingTimeStrechWorker.h"
#include "engine/slave/stretch/KESOLA.h"
#include "engine/slave/stretch/MK2TimeStretchWorker.h"
#include "engine/slave/stretch/NeutralRawTimeStrechWorker.h"
#include "engine/slave/stretch/OLATimeStretchWorker.h"
#include "engine/slave/stretch/RawTimeStrechWorker.h"
#include "engine/slave/stretch/Slice2TimeStrechWorker.h"
#include "engine/slave/stretch/TimeStretchWorkerFactory.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"
#include "base/core/RealtimeAllocationTrap.h"

#include <gtest/gtest.h>


namespace engine::test {
namespace {

std::unique_ptr<TimeStretchWorker> make(int32 mode, int32 channels = 2, int32 fileRate = 44100,
                                        int32 engineRate = 44100) {
    return createTimeStretchWorker(mode, channels, fileRate, engineRate, 1000.0f, 100.0f, 1, false, 1, 128);
}

// False for a null worker, so a mode the factory refuses fails the expectation instead of
// crashing. Classes derived from T match too.
template <typename T> bool is(const std::unique_ptr<TimeStretchWorker>& worker) {
    return dynamic_cast<const T*>(worker.get()) != nullptr;
}

TEST(WarpModeFactoryTest, EveryWarpModeGetsItsWorker) {
    EXPECT_TRUE(is<NeutralRawTimeStrechWorker>(make(kWarpRaw)));
    EXPECT_TRUE(is<RawTimeStrechWorker>(make(kWarpRaw, 2, 44100, 48000)));
    EXPECT_TRUE(is<KESOLA>(make(kWarpStretch)));
    EXPECT_TRUE(is<KESOLA>(make(kWarpStretchSubbands)));
    EXPECT_TRUE(is<InterpolatingTimeStrechWorker>(make(kWarpRepitch)));
    // Since a derived class would pass the check above, this one rules out that repitch gets the
    // raw worker.
    EXPECT_FALSE(is<RawTimeStrechWorker>(make(kWarpRepitch)));
    // The extra parentheses keep the macro from splitting its argument at the template's comma.
    EXPECT_TRUE((is<MK2TimeStretchWorker<24, 2>>(make(kWarpStretchSubbands24))));
    EXPECT_TRUE((is<MK2TimeStretchWorker<24, 1>>(make(kWarpStretchSubbands24, 1))));
    EXPECT_TRUE((is<MK2TimeStretchWorker<24, 1>>(make(kWarpStretchSubbands24, 6))));
    EXPECT_TRUE(is<Slice2TimeStrechWorker>(make(kWarpSlice)));
    EXPECT_TRUE(is<OLATimeStretchWorker>(make(kWarpCyclic)));
    EXPECT_TRUE(is<OLATimeStretchWorker>(make(kWarpStretchNext)));
    EXPECT_TRUE(is<ComplexTimeStretchWorker>(make(kWarpStretchComplex)));
    for (int32 mode : {kWarpElastiquePro, kWarpElastique, kWarpElastiqueEco, kWarpElastiqueSolo}) {
        EXPECT_TRUE(is<ElastiqueTimeStretchEngine>(make(mode))) << mode;
    }
    // Unknown modes yield null, not a default worker, so callers have to check the result.
    for (int32 mode : {9, 14, 15, -1, 1000}) {
        EXPECT_EQ(make(mode), nullptr) << mode;
    }
}

TEST(WarpModeFactoryTest, EveryWorkerStretchesWithoutTheHeap) {
    // With the allocation trap armed (dev and asan builds), any heap use inside stretch() ends the program. The
    // stretch-kit modes are left out: Rubber Band resizes its buffers when the ratio first grows past the largest
    // it has seen (on the pool thread, where that is allowed).
    auto sine = makeSine(96000, 2, 48000.0f, 440.0);
    std::vector<float> ring(2 * kMaxStretchFrames);
    for (int32 mode : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        auto worker = createTimeStretchWorker(mode, 2, 48000, 48000, 1e9f, 0.0f, 1, false, 1, 128);
        ASSERT_NE(worker, nullptr) << mode;
        StretchEngineReader reader;
        std::vector<int64> onsets{4800, 24000};
        worker->reset();
        reader.install(onsets, sine.get(), false, 0, 0);
        // 40 blocks of 1000 frames advance the source by about 20 * 700 + 20 * 1300 = 40000 of its
        // 96000 frames. The onset at 4800 thus falls under ratio 0.7 and the one at 24000 under
        // 1.3, with the ratio changing in mid-run.
        for (int32 block = 0; block < 40; ++block) {
            StretchOutput output{static_cast<uint32>(ring.size()), 0, ring.data()};
            const int64 ratio = fixed(block < 20 ? 0.7 : 1.3);
            // Lives until the end of the block's iteration, so building and destroying workers,
            // which may use the heap, stays outside it.
            base::core::RealtimeScope realtime;
            worker->stretch(reader, output, 1000, ratio, 1.0f, 0.0f, 0);
        }
    }
}

} // namespace
} // namespace engine::test
