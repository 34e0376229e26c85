/*
 * Checks the time-stretch worker and the instance pools behind it against a fake kit, so that
 * factors, chunks and lifetimes can be asserted exactly. A test builds a cache with the fake
 * factory, acquires an instance from a pool and hands it to a worker; the calls reaching the kit
 * land in one log behind a global pointer. The same log steers the fakes: it can make creation
 * fail, let process() return an error or let the consumed count drift. Caches and workers belong
 * to the test bodies, so their kits die while the log pointer is still set.
 */
#include "engine/slave/stretch/ElastiqueInstanceCache.h"
#include "engine/slave/stretch/ElastiqueTimeStretchEngine.h"
#include "engine/slave/stretch/test/StretchTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::test {
namespace {

using stretchkit::StretchKitInstance;

/// What the fake kits were asked, in order.
struct KitLog {
    // Takes setUp, reset, setting and large-stretch calls only; factors and process() calls go to
    // the vectors below, so they never disturb calls.back().
    std::vector<std::string> calls;
    std::vector<float> stretches;
    std::vector<float> pitches;
    std::vector<float> formants;
    std::vector<int32> chunks;
    std::vector<int32> inputs;
    int32 created = 0;
    int32 destroyed = 0;
    // The fields from here on are set by a test and only read by the fakes. They act on all kits
    // alive, as the kits share this log.
    bool failCreation = false;
    int32 processResult = 0;
    int64 consumed = 0;
};
// Non-null only between SetUp() and TearDown(). FakeKit dereferences it without a check, even in
// its destructor, so no fake kit may outlive the test body.
KitLog* gLog = nullptr;

/// A kit that records its calls, needs one input frame per output frame and outputs 0.25.
class FakeKit final : public StretchKitInstance {
public:
    ~FakeKit() override { ++gLog->destroyed; }
    int32 setUp(int32) override {
        gLog->calls.push_back("setUp");
        return 0;
    }
    void reset() override { gLog->calls.push_back("reset"); }
    void setSetting(int32 setting) override { gLog->calls.push_back("setting " + std::to_string(setting)); }
    int64 consumedFrames() const override { return gLog->consumed; }
    int32 setStretchAndPitch(float stretch, float* pitch, int32) override {
        gLog->stretches.push_back(stretch);
        gLog->pitches.push_back(*pitch);
        return 0;
    }
    int32 setLargeStretch(bool on, int32) override {
        gLog->calls.push_back(on ? "large" : "normal");
        return 0;
    }
    int32 setFormant(float factor) override {
        gLog->formants.push_back(factor);
        return 0;
    }
    // The count comes back unchanged whatever the stretch, so input follows the output frames and
    // not the ratio; the checks of inputs and reader position rely on this.
    int32 inputFramesNeeded(int32 outputFrames) override { return outputFrames; }
    int32 process(const float* const*, int32 inputFrames, float* const* outputs, int32 outputFrames) override {
        gLog->inputs.push_back(inputFrames);
        gLog->chunks.push_back(outputFrames);
        for (int32 i = 0; i < outputFrames; ++i) {
            // Opposite signs tell the two channels apart. The samples are written even when
            // processResult reports an error.
            outputs[0][i] = 0.25f;
            outputs[1][i] = -0.25f;
        }
        return gLog->processResult;
    }
};

// Passed to the cache as its way to make kits. On failure it leaves `instance` untouched and
// counts no creation, so `created` is the number of kits really made.
int32 createFakeKit(std::unique_ptr<StretchKitInstance>& instance, int32, int32, float, int32, float) {
    if (gLog->failCreation) {
        return stretchkit::kStretchKitInitFailed;
    }
    ++gLog->created;
    instance = std::make_unique<FakeKit>();
    return 0;
}

class ElastiqueAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { gLog = &mLog; }
    void TearDown() override { gLog = nullptr; }

    /// A stereo worker on an instance of the "elastique" pool, run for `frames` frames.
    StretchRun run(ElastiqueTimeStretchEngine& worker, uint32 frames, int64 ratio, float pitch, float formant) {
        // The last argument is the block size: passing `frames` again makes the run a single
        // stretch() call, so a split seen in the log is the worker's own.
        return runWorker(worker, mReader, mSource.get(), frames, ratio, pitch, formant, frames);
    }

    KitLog mLog;
    StretchEngineReader mReader;
    std::unique_ptr<InMemorySampleSource> mSource = makeSine(48000, 2, 48000.0f, 440.0);
};

TEST_F(ElastiqueAdapterTest, TakingAnInstanceResetsItAndPassesTheSetting) {
    ElastiqueInstanceCache cache(512, 48000, &createFakeKit);
    cache.resize(ElastiqueInstanceCache::kElastique, 1);
    // Drops whatever filling the pool logged, so the comparison below sees only what acquire() and
    // the worker's constructor cause.
    mLog.calls.clear();
    {
        ElastiqueTimeStretchEngine worker(2, 48000, 48000, cache.acquire(ElastiqueInstanceCache::kElastique, 2), 99);
        EXPECT_EQ(mLog.calls, (std::vector<std::string>{"reset", "setting 99"}));
        // One track gives three stereo instances. Two stay ready while the worker holds the third,
        // and its destructor brings the count back to three without destroying a kit.
        EXPECT_EQ(cache.readyCount(ElastiqueInstanceCache::kElastique, true), 2);
    }
    EXPECT_EQ(cache.readyCount(ElastiqueInstanceCache::kElastique, true), 3);
    EXPECT_EQ(mLog.destroyed, 0);
}

TEST_F(ElastiqueAdapterTest, ChunksOfAtMost512FramesWithFactorsFromTheArguments) {
    ElastiqueInstanceCache cache(512, 48000, &createFakeKit);
    ElastiqueTimeStretchEngine worker(2, 48000, 48000, cache.acquire(ElastiqueInstanceCache::kElastiquePro, 2), 128);
    // Ratio 2 gives a stretch of 1/2. Pitch 0.2 is raised to 0.25, and formant 12 must come out as
    // 0.5, where 0 gives 1 in the next test.
    const StretchRun out = run(worker, 1000, fixed(2.0), 0.2f, 12.0f);
    EXPECT_EQ(mLog.chunks, (std::vector<int32>{512, 488}));
    EXPECT_EQ(mLog.inputs, (std::vector<int32>{512, 488}));
    ASSERT_EQ(mLog.stretches.size(), 2u);
    EXPECT_FLOAT_EQ(mLog.stretches[0], 0.5f);
    EXPECT_FLOAT_EQ(mLog.pitches[0], 0.25f); // 0.25 × 0.5 = 0.125 passes unchanged
    EXPECT_FLOAT_EQ(mLog.formants[0], 0.5f);
    // Two different measures: the worker expects 1000 × 2 = 2000 source frames, in 32.32 fixed
    // point, while the reader has moved only by the 1000 frames the fake asked for.
    EXPECT_EQ(worker.expectedSource(), 1000 * fixed(2.0));
    EXPECT_EQ(out.left[999], 0.25f);
    EXPECT_EQ(out.right[0], -0.25f);
    EXPECT_EQ(mReader.position(), 1000);
}

TEST_F(ElastiqueAdapterTest, FactorLimitsLargeStretchAndDriftCorrection) {
    ElastiqueInstanceCache cache(512, 48000, &createFakeKit);
    ElastiqueTimeStretchEngine worker(2, 48000, 48000, cache.acquire(ElastiqueInstanceCache::kElastique, 2), 128);
    // A standing clip: an infinite factor becomes 6 with the large-stretch call.
    run(worker, 256, 0, 1.0f, 0.0f);
    EXPECT_EQ(mLog.stretches.back(), 6.0f);
    EXPECT_EQ(mLog.calls.back(), "large");
    // A very low pitch with a small factor lifts the pitch to keep the product at 0.125.
    run(worker, 256, fixed(16.0), 0.001f, 0.0f);
    // The stretch of 1/16 = 0.0625 is kept, so the pitch has to become 0.125 / 0.0625 = 2.
    EXPECT_FLOAT_EQ(mLog.pitches.back(), 2.0f);
    EXPECT_FLOAT_EQ(mLog.stretches.back(), 0.0625f);
    EXPECT_FLOAT_EQ(mLog.formants.back(), 1.0f);

    // Drift: the kit consumed more than requested, so the factor grows (less input per output) within limits.
    ElastiqueTimeStretchEngine drift(2, 48000, 48000, cache.acquire(ElastiqueInstanceCache::kElastique, 2), 128);
    run(drift, 512, kFixedOne, 1.0f, 0.0f);
    // The run above left 512 expected source frames, so the excess is 4096. Setting this before
    // that run would let the run itself see a drift.
    mLog.consumed = 512 + 4096;
    std::vector<float> ring(2048);
    StretchOutput output{2048, 0, ring.data()};
    drift.stretch(mReader, output, 512, kFixedOne, 1.0f, 0.0f, 0);
    // 4096 / 2^15 = 0.125, so the stretch becomes 1 / (1 - 0.125), about 1.143, where it would be
    // 1 without drift.
    const double error = static_cast<double>((4096 * kFixedOne) >> 15) * 0x1p-32;
    EXPECT_NEAR(mLog.stretches.back(), 1.0 / (1.0 - error), 1e-5);
    // Nearly a million excess frames would be an error of about 30 and turn the ratio negative;
    // held at 0.5 it gives 1 / (1 - 0.5) = 2.
    mLog.consumed = 1'000'000;
    drift.stretch(mReader, output, 512, kFixedOne, 1.0f, 0.0f, 0);
    EXPECT_FLOAT_EQ(mLog.stretches.back(), 2.0f); // the error is limited to half the ratio
}

TEST_F(ElastiqueAdapterTest, AFailedKitProcessOrCreationPlaysSilenceWithoutTouchingAKit) {
    ElastiqueInstanceCache cache(512, 48000, &createFakeKit);
    mLog.processResult = 7;
    ElastiqueTimeStretchEngine failing(2, 48000, 48000, cache.acquire(ElastiqueInstanceCache::kElastique, 2), 128);
    // The fake has written 0.25 at this frame, so a zero shows that a non-zero result makes the
    // worker drop the kit's samples.
    EXPECT_EQ(run(failing, 300, kFixedOne, 1.0f, 0.0f).left[10], 0.0f);

    mLog.failCreation = true;
    cache.resize(ElastiqueInstanceCache::kElastiqueEco, 1);
    EXPECT_EQ(cache.readyCount(ElastiqueInstanceCache::kElastiqueEco, false), 0);
    // A record is handed out even when no kit could be made, so a user has to test `kit`, not the
    // pointer to the record.
    ElastiqueInstance* empty = cache.acquire(ElastiqueInstanceCache::kElastiqueEco, 1);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->kit, nullptr);
    // The failing worker above logged its chunks; they must go, or the emptiness check below could
    // not show that this worker never calls process().
    mLog.chunks.clear();
    {
        ElastiqueTimeStretchEngine worker(1, 48000, 48000, empty, 128);
        const StretchRun out = run(worker, 700, kFixedOne, 1.0f, 0.0f);
        EXPECT_EQ(out.left[0], 0.0f);
        EXPECT_EQ(out.right[699], 0.0f);
        EXPECT_TRUE(mLog.chunks.empty());
    }
    // The record without a kit is not queued again.
    EXPECT_EQ(cache.readyCount(ElastiqueInstanceCache::kElastiqueEco, false), 0);
}

TEST_F(ElastiqueAdapterTest, PoolsGrowByTrackCountAndShrinkingBusyPoolsOwesInstances) {
    ElastiqueInstanceCache cache(512, 48000, &createFakeKit);
    cache.resize(ElastiqueInstanceCache::kElastiqueSolo, 2);
    // Three instances per track for mono and for stereo: 2 × 3 + 2 × 3 make the 12 created.
    EXPECT_EQ(cache.readyCount(ElastiqueInstanceCache::kElastiqueSolo, false), 6);
    EXPECT_EQ(cache.readyCount(ElastiqueInstanceCache::kElastiqueSolo, true), 6);
    EXPECT_EQ(mLog.created, 12);

    std::vector<ElastiqueInstance*> busy;
    for (int32 i = 0; i < 6; ++i) {
        busy.push_back(cache.acquire(ElastiqueInstanceCache::kElastiqueSolo, 1));
        busy.push_back(cache.acquire(ElastiqueInstanceCache::kElastiqueSolo, 2));
    }
    EXPECT_EQ(mLog.created, 12) << "ready instances are handed out, none created";
    // All 12 are out, so none can be destroyed yet. The new target is 3 per channel count, which
    // leaves 6 - 3 = 3 owed in each. The releases below pay this by destroying 6, and the other 6
    // go back to the queues.
    cache.resize(ElastiqueInstanceCache::kElastiqueSolo, 1);
    EXPECT_EQ(cache.owedCount(ElastiqueInstanceCache::kElastiqueSolo, false), 3);
    EXPECT_EQ(cache.owedCount(ElastiqueInstanceCache::kElastiqueSolo, true), 3);
    for (ElastiqueInstance* instance : busy) {
        cache.release(ElastiqueInstanceCache::kElastiqueSolo, instance);
    }
    EXPECT_EQ(mLog.destroyed, 6);
    EXPECT_EQ(cache.owedCount(ElastiqueInstanceCache::kElastiqueSolo, false), 0);
    EXPECT_EQ(cache.readyCount(ElastiqueInstanceCache::kElastiqueSolo, false), 3);
    EXPECT_EQ(cache.readyCount(ElastiqueInstanceCache::kElastiqueSolo, true), 3);
    // An empty queue creates on the slow path.
    cache.resize(ElastiqueInstanceCache::kElastiqueSolo, 0);
    ElastiqueInstance* fresh = cache.acquire(ElastiqueInstanceCache::kElastiqueSolo, 2);
    EXPECT_EQ(mLog.created, 13);
    EXPECT_EQ(fresh->kitMode, stretchkit::kStretchKitSolo);
    cache.release(ElastiqueInstanceCache::kElastiqueSolo, fresh);
}

TEST_F(ElastiqueAdapterTest, AWorkerOutlivingTheCacheFreesItsInstanceItself) {
    auto cache = std::make_unique<ElastiqueInstanceCache>(512, 48000, &createFakeKit);
    EXPECT_EQ(ElastiqueInstanceCache::current(), cache.get());
    auto worker = std::make_unique<ElastiqueTimeStretchEngine>(
        2, 48000, 48000, cache->acquire(ElastiqueInstanceCache::kElastique, 2), 128);
    cache.reset();
    EXPECT_EQ(ElastiqueInstanceCache::current(), nullptr);
    // Read after the cache is gone, so kits that the cache destroyed itself are not credited to
    // the worker.
    const int32 destroyed = mLog.destroyed;
    worker.reset();
    EXPECT_EQ(mLog.destroyed, destroyed + 1);
}

// Needs no fixture: the static mappings create no kit, and the log pointer is null here. Chained,
// warp mode 10 leads to kit mode 0, 11 to 1, 12 to 2 and 13 to 3. An unmapped mode such as 9 gives
// -1, which must not be used as a pool.
TEST(ElastiquePoolTest, WarpModesMapToPoolsAndKitModes) {
    EXPECT_EQ(ElastiqueInstanceCache::poolForWarpMode(11), ElastiqueInstanceCache::kElastique);
    EXPECT_EQ(ElastiqueInstanceCache::poolForWarpMode(10), ElastiqueInstanceCache::kElastiquePro);
    EXPECT_EQ(ElastiqueInstanceCache::poolForWarpMode(12), ElastiqueInstanceCache::kElastiqueEco);
    EXPECT_EQ(ElastiqueInstanceCache::poolForWarpMode(13), ElastiqueInstanceCache::kElastiqueSolo);
    EXPECT_EQ(ElastiqueInstanceCache::poolForWarpMode(9), -1);
    EXPECT_EQ(ElastiqueInstanceCache::kitModeOfPool(ElastiqueInstanceCache::kElastique), 1);
    EXPECT_EQ(ElastiqueInstanceCache::kitModeOfPool(ElastiqueInstanceCache::kElastiquePro), 0);
    EXPECT_EQ(ElastiqueInstanceCache::kitModeOfPool(ElastiqueInstanceCache::kElastiqueEco), 2);
    EXPECT_EQ(ElastiqueInstanceCache::kitModeOfPool(ElastiqueInstanceCache::kElastiqueSolo), 3);
}

} // namespace
} // namespace engine::test
