// The document's media references: local playback paths, audio file references and prime locations that resolve
// their files through the media manager and keep the blocks the application lists loaded.

#include "base/core/Clock.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/media/SampleStream.h"
#include "engine/core/test/MediaTestSupport.h"
#include "engine/slave/model/media/EngineAudioFileReference.h"
#include "engine/slave/model/media/LocalPlaybackPath.h"
#include "engine/slave/model/media/SampleReferencePrimeLocation.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ReadOptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <vector>

namespace vnl::core {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;

// Frames in one stream block, the unit in which block ranges count. A file of 3 × kBlock frames
// has blocks 0 to 2, whatever its channel count.
constexpr int32 kBlock = engine::SampleStream::kBlockFrames;

solvane::core::Model& registeredModel() {
    // Runs once per process. A module that is already registered lends its model; otherwise a new
    // one is made and the modules are registered in it, so registration is not repeated.
    static solvane::core::Model* model = [] {
        if (VantelCoreModule::hasInstance())
            return VantelCoreModule::getInstance()->getModel();
        auto* created = new solvane::core::Model();
        // This reference belongs to the static pointer and is not given back, so the model lives
        // as long as the process.
        created->incrementRefCount();
        ensureCoreModules(*created);
        return created;
    }();
    return *model;
}

/// An object of `name` made through its class definition, with its path set as the reader sets it, then read.
template <class T> SmartPtr<T> readReference(const char* name, const String& path, std::vector<int32> ranges = {}) {
    auto* definition = registeredModel().findClass(String((std::string("vantel_core.") + name).c_str()));
    EXPECT_NE(definition, nullptr);
    // The cast gives null if the definition makes some other class than the engine's, which the
    // next check reports.
    SmartPtr<T> object(dynamic_cast<T*>(definition->allocateInstance()));
    EXPECT_NE(object.get(), nullptr) << "the module makes the engine class";
    object->bindRelationships();
    // The choice is made at compile time because setInterleavedBlockRanges is called for the prime
    // location alone. For an audio file reference `ranges` is ignored.
    if constexpr (std::is_same_v<T, EngineAudioFileReference>) {
        T::getStaticClassDefinition()->getLocalPlaybackPathDefinition()->set(object.get(), path);
    } else {
        T::getStaticClassDefinition()->getLocalPlaybackPathDefinition()->set(object.get(), path);
        object->setInterleavedBlockRanges(ranges);
    }
    // Completing the read comes last, so that the path and the ranges are both in place when the
    // media item is looked up.
    object->onRead(solvane::core::messageReadOptions());
    return object;
}

// The split is at the last question mark, so an earlier one stays in the path, and negative items
// are accepted. When what follows is not a number that fits 64 bits, the whole text remains the
// path and the item is 0.
TEST(LocalPlaybackPath, TheLastQuestionMarkWithANumberSplits) {
    struct Case {
        const char* text;
        const char* path;
        base::core::int64 item;
    };
    const Case cases[] = {
        {"D:/s/kick.wav?3", "D:/s/kick.wav", 3},
        {"D:/s/a?b.wav?12", "D:/s/a?b.wav", 12},
        {"D:/s/kick.wav", "D:/s/kick.wav", 0},
        {"D:/s/kick.wav?", "D:/s/kick.wav?", 0},
        {"D:/s/kick.wav?-8", "D:/s/kick.wav", -8},
        {"D:/s/what?.wav", "D:/s/what?.wav", 0},
        {"D:/s/kick.wav?99999999999999999999", "D:/s/kick.wav?99999999999999999999", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        // The refusal message goes to standard output, so it is captured around the parse alone.
        testing::internal::CaptureStdout();
        const LocalPlaybackPath parsed = LocalPlaybackPath::parse(String(c.text));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(parsed.mPath.toStdString(), c.path) << c.text;
        EXPECT_EQ(parsed.mItem, c.item) << c.text;
        // A suffix that is not a number is reported, while a bare trailing question mark is kept
        // in the path silently. The check on the next line wants the message in exactly the two
        // refused cases.
        const bool refusedSuffix = std::string(c.text).find("what?") != std::string::npos ||
                                   std::string(c.text).find("9999") != std::string::npos;
        EXPECT_EQ(output.find("no item number") != std::string::npos, refusedSuffix) << c.text << output;
    }
}

TEST(PrimeMap, RangesSetExactlyTheirBlocks) {
    SmartPtr<SampleReferencePrimeLocationLocation> map = new SampleReferencePrimeLocationLocation(nullptr);
    map->resize(16);
    // Ranges are pairs of first and last block, both included, so this sets 0 to 3 and 10. The
    // second argument caps the block count; kBlock serves here as a limit beyond the ranges used.
    // The result tells whether the map changed.
    EXPECT_TRUE(map->applyRanges({0, 3, 10, 10}, kBlock));
    for (int32 block = 0; block < 16; ++block)
        EXPECT_EQ(map->isBlockNeeded(block), block <= 3 || block == 10) << block;
    EXPECT_FALSE(map->applyRanges({0, 3, 10, 10}, kBlock)); // the same again changes nothing
    // An index outside the map, below zero or at its bit count, answers false.
    EXPECT_FALSE(map->isBlockNeeded(-1));
    EXPECT_FALSE(map->isBlockNeeded(map->getBitCount()));
    // An empty list clears all the blocks and counts as a change.
    EXPECT_TRUE(map->applyRanges({}, kBlock));
    for (int32 block = 0; block < 16; ++block)
        EXPECT_FALSE(map->isBlockNeeded(block)) << block;
}

// A pair that starts below zero or runs backwards is dropped whole, not trimmed: {-4, 2} sets none
// of blocks 0 to 2. A pair that starts within the file but ends past it is cut, so {6, INT_MAX}
// becomes 6 and 7.
TEST(PrimeMap, RangesFromOutsideAreCheckedAndCapped) {
    struct Case {
        std::vector<int32> ranges;
        std::vector<int32> blocks; ///< The blocks set afterwards, of a file of 8 blocks.
    };
    const Case cases[] = {
        {{0, 1, 5}, {0, 1}},                   // odd: the unpaired element goes
        {{-4, 2, 6, 6}, {6}},                  // negative first block
        {{5, 2}, {}},                          // reversed
        {{6, INT_MAX}, {6, 7}},                // capped at the file's blocks
        {{INT_MAX - 1, INT_MAX}, {}},          // wholly past the end, no overflow
        {{INT_MIN, INT_MAX, 2, 3}, {2, 3}},
        {{3, 3, 1, 1}, {1, 3}},                // out of order still sets both
    };
    for (const Case& c : cases) {
        SmartPtr<SampleReferencePrimeLocationLocation> map = new SampleReferencePrimeLocationLocation(nullptr);
        // Captured to keep messages about the bad ranges out of the test output; their text is not
        // checked.
        testing::internal::CaptureStdout();
        map->applyRanges(c.ranges, 8);
        testing::internal::GetCapturedStdout();
        // The map must not grow beyond the file's blocks, however large a range is asked for.
        EXPECT_LE(map->getBitCount(), 8);
        std::vector<int32> set;
        // The scan goes past both ends, from -1 to 9, to catch a block set outside the file's 0 to
        // 7.
        for (int32 block = -1; block <= 9; ++block)
            if (map->isBlockNeeded(block))
                set.push_back(block);
        EXPECT_EQ(set, c.blocks) << ::testing::PrintToString(c.ranges);
    }
}

class MediaReferencesTest : public engine::test::MediaFileTest {
protected:
    // The model is registered before each test body, so the class definitions can be found by
    // name.
    void SetUp() override {
        MediaFileTest::SetUp();
        (void)registeredModel();
    }

    /// A float file of `frames` frames and `channels` channels written by the engine's writer.
    std::string writeFile(const std::string& name, base::core::int64 frames, base::core::uint32 channels = 1) {
        engine::WaveSampleFile file;
        create(file, name, engine::SampleFormat::Float32, channels);
        std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels, 0.25f);
        file.writeFrames(interleaved.data(), frames);
        // Closed before the path is returned, because the caller goes on to open the same file for
        // reading.
        file.close();
        return path(name);
    }

    /// Frees what no record needs, as the queue does once the grace period is over.
    static void afterGracePeriod(engine::SampleStream& stream) {
        // The stream's lock is held over both calls, so marking and updating happen as one step.
        std::lock_guard<base::core::SpinLock> guard(stream.spinLock());
        stream.markDirty();
        // Passing a time two grace periods ahead stands in for waiting, so blocks no longer needed
        // are freed at once.
        stream.updateNeededChunks(base::core::currentTimeMillis() + 2 * engine::SampleStream::kGraceMillis);
    }
};

TEST_F(MediaReferencesTest, AnAudioFileReferenceKeepsItsFileLoadedWhileItLives) {
    const std::string file = writeFile("ref.wav", 1000);
    SmartPtr<EngineAudioFileReference> reference =
        readReference<EngineAudioFileReference>("engine_audio_file_reference", String(file + "?0"));
    // A bare pointer that holds no reference, so it does not add to the referrer count checked
    // below. It is read again after the reference is gone.
    engine::SampleMediaItem* item = reference->getMediaItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getPath().toStdString(), file);
    EXPECT_EQ(item->getState(), engine::MediaItem::Loaded);
    reference->onRead(solvane::core::messageReadOptions()); // a second completion takes a new handle
    EXPECT_EQ(reference->getMediaItem(), item);
    // The second read must let go of the first handle; a leaked one would make this 2 and keep the
    // file loaded after the release.
    EXPECT_EQ(item->referrerCount(), 1);
    reference = nullptr;
    EXPECT_EQ(item->getState(), engine::MediaItem::NotLoaded);
}

TEST_F(MediaReferencesTest, ABadSuffixOrAMissingFileFailsTheItemNotTheEngine) {
    testing::internal::CaptureStdout();
    // "x1" is not a number, so the suffix stays in the path and the item is asked for under the
    // full text. The item still exists, in the failed state, and the message comes from the load.
    SmartPtr<EngineAudioFileReference> reference =
        readReference<EngineAudioFileReference>("engine_audio_file_reference", String(path("gone.wav?x1")));
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_NE(reference->getMediaItem(), nullptr);
    EXPECT_EQ(reference->getMediaItem()->getPath().toStdString(), path("gone.wav?x1"));
    EXPECT_EQ(reference->getMediaItem()->getState(), engine::MediaItem::Failed);
    EXPECT_NE(output.find("Could not load sample file"), std::string::npos) << output;

    SmartPtr<SampleReferencePrimeLocation> location = readReference<SampleReferencePrimeLocation>(
        "sample_reference_prime_location", String(path("gone.wav")), {0, 4});
    // Without a file there is no stream to attach to, although ranges were given.
    EXPECT_EQ(location->getPrimeMap()->getStream(), nullptr);
}

TEST_F(MediaReferencesTest, APrimeLocationKeepsTheListedBlocksAndFollowsChanges) {
    const std::string file = writeFile("prime.wav", 3 * kBlock, 2);
    // The pairs {0, 0} and {2, 2} name single blocks and leave a gap at 1, which shows that blocks
    // are loaded one by one and not as one span.
    SmartPtr<SampleReferencePrimeLocation> location =
        readReference<SampleReferencePrimeLocation>("sample_reference_prime_location", String(file), {0, 0, 2, 2});
    ASSERT_NE(location->getMediaItem(), nullptr);
    engine::SampleStream* stream = location->getMediaItem()->sampleStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(location->getPrimeMap()->getStream(), stream);
    EXPECT_TRUE(stream->isBlockLoaded(0));
    EXPECT_FALSE(stream->isBlockLoaded(1));
    EXPECT_TRUE(stream->isBlockLoaded(2));

    // An empty array still reaches the queue: nothing is needed any more.
    location->setInterleavedBlockRanges({});
    // Blocks that are no longer needed stay loaded for the grace period, so time is moved past it
    // before checking.
    afterGracePeriod(*stream);
    for (int32 block = 0; block < 3; ++block)
        EXPECT_FALSE(stream->isBlockLoaded(block)) << block;

    // Values from outside are capped at the file's three blocks.
    testing::internal::CaptureStdout();
    // The unpaired 7 is dropped and 1 to INT_MAX is cut to blocks 1 and 2. Block 0 stays out
    // because it was already freed above.
    location->setInterleavedBlockRanges({1, INT_MAX, 7});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(location->getPrimeMap()->getBitCount(), 3);
    EXPECT_FALSE(stream->isBlockLoaded(0));
    EXPECT_TRUE(stream->isBlockLoaded(1));
    EXPECT_TRUE(stream->isBlockLoaded(2));

    // Gone: the map leaves the stream and is deleted by the queue; the file unloads with the last handle.
    SmartPtr<SampleReferencePrimeLocationLocation> map = location->getPrimeMap();
    engine::SampleMediaItem* item = location->getMediaItem();
    location = nullptr;
    EXPECT_TRUE(map->isDisposed());
    EXPECT_EQ(map->getStream(), nullptr);
    // The one remaining reference is the test's own: neither the location nor the stream or queue
    // holds on to the map.
    EXPECT_EQ(map->getRefCount(), 1);
    EXPECT_EQ(item->getState(), engine::MediaItem::NotLoaded);
}

} // namespace
} // namespace vnl::core
