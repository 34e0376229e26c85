// The sampler's resource objects: a single-sample resource mirrors its settings into its node's data, binds its
// file through the media manager (kept loaded by a prime location), swaps the file without giving the old one back
// on the audio thread, and its data outlives the node while a voice or a sample player holds it. The sample player
// plays a resource over a real stream end to end.

#include "engine/slave/model/sampling/MultisampleResource.h"
#include "engine/slave/model/sampling/SampleResourceMedia.h"
#include "engine/slave/model/sampling/SamplerResourceComponent.h"
#include "engine/slave/model/sampling/SingleSampleResource.h"

#include "engine/core/media/MediaManager.h"
#include "engine/core/port/PortCode.h"
#include "engine/core/test/MediaTestSupport.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/slave/model/sampling/SamplePlayerProcessor.h"
#include "engine/slave/model/sampling/SamplePlayerVoice.h"
#include "engine/slave/model/analysis/EngineSharedMemoryHelper.h"
#include "engine/slave/test/AnalysisTestSupport.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"

#include <gtest/gtest.h>

namespace vnl::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using engine::test::MediaTestFile;
using engine::test::MediaTestFormat;

// The tests change sampler model objects and read the result from the node's data or from a
// rendered block. A setting made before getOrCreateNode is taken over when the node is built; a
// later one goes through mWorld.change, which records a batch, and runBlocks, which applies it.
// Dropping an object works the same way, with a tick afterwards for the node to come back to the
// model side. Data objects then wait in a retire queue shared by the whole process, and a media
// file is given back when releaseRetiredSamplerData drains it. Raw node and data pointers must
// therefore not be used once their owner has gone through these steps.
class SamplerResourcesTest : public engine::test::MediaFileTest {
protected:
    // The queue is drained before the media fixture tears down, so retired data gives its files
    // back first. A leftover entry would also spoil the exact release counts a later test expects.
    void TearDown() override {
        common_atoms::releaseRetiredSamplerData();
        MediaFileTest::TearDown();
    }

    // Makes a stereo 16-bit file. A failure is reported without stopping the test, and the empty
    // path is handed on, so callers should have checked toolsMissing first.
    std::string file(const char* name, int64 frames) {
        const std::string made = make(MediaTestFile{name, MediaTestFormat::Pcm16, 2, frames});
        EXPECT_FALSE(made.empty());
        return made;
    }

    // The settings are made while no node exists yet, so a node built afterwards must pick them up
    // from the model and needs no batch for them. An empty path is a valid argument and gives a
    // resource without a stream. The result can be null, hence the ASSERT_NE in the callers.
    SmartPtr<SingleSampleResource> resource(const std::string& path) {
        SmartPtr<SingleSampleResource> r = test::makeCoreObject<SingleSampleResource>("single_sample_resource");
        EXPECT_NE(r.get(), nullptr) << "the module makes the engine class";
        if (r != nullptr) {
            r->setLocalPlaybackPath(String(path));
            r->setGainDb(-6.0);
            r->setRootKey(48);
            r->setLoopMode(&LoopMode::PING_PONG);
        }
        return r;
    }

    test::TestWorld mWorld;
};

TEST_F(SamplerResourcesTest, TheNodeStartsFromTheModelAndFollowsEverySetting) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    // A length of exactly two stream blocks puts the file in blocks 0 and 1, both of which must be
    // loaded as soon as the node exists.
    SmartPtr<SingleSampleResource> r = resource(file("a", 2 * engine::SampleStream::kBlockFrames) + "?0");
    ASSERT_NE(r.get(), nullptr);
    auto* node = static_cast<SingleSampleResourceNode*>(r->getOrCreateNode());
    // The test keeps this pointer across the batch below. Settings have to change inside the same
    // data object, because voices and players hold that object and not the node.
    common_atoms::SingleSampleResourceData* data = node->data();
    // Both accessors must lead to one object. The cast brings the typed pointer to the base type
    // before the addresses are compared.
    ASSERT_EQ(static_cast<common_atoms::SamplerResourceData*>(data), node->getData());
    EXPECT_EQ(data->settings().mGainDb, -6.0f);
    EXPECT_EQ(data->settings().mRootKey, 48);
    EXPECT_EQ(data->settings().mLoopMode, common_atoms::LoopMode::PingPong);
    ASSERT_NE(data->stream(), nullptr);
    EXPECT_TRUE(data->stream()->isBlockLoaded(0) && data->stream()->isBlockLoaded(1));

    // All setters go into one batch, so a single block is enough to bring every one of them to the
    // data.
    mWorld.change([&] {
        r->setKeytrack(0.5);
        r->setFineTune(-12.0);
        r->setSampleStart(0.25);
        r->setSampleEnd(1.5);
        r->setLoopStart(0.5);
        r->setLoopEnd(1.0);
        r->setLoopCrossfadeLength(0.2);
        r->setReverse(true);
        r->setLoopMode(&LoopMode::LOOP);
        r->setLocalPlaybackPathFileOffset(99); // stays in the model
    });
    EXPECT_EQ(data->settings().mKeytrack, 0.0); // nothing changes before the audio thread applies the batch
    mWorld.runBlocks(1);
    const common_atoms::SampleSettings& s = data->settings();
    EXPECT_EQ(s.mKeytrack, 0.5);
    EXPECT_EQ(s.mFineTune, -12.0f);
    EXPECT_EQ(s.mSampleStart, 0.25);
    EXPECT_EQ(s.mSampleEnd, 1.5);
    EXPECT_EQ(s.mLoopStart, 0.5);
    EXPECT_EQ(s.mLoopEnd, 1.0);
    // 0.2 has no exact binary form and the comparison is with a double, so this field must keep
    // double precision on its way from the model. A detour through float would give about
    // 0.200000003 and fail.
    EXPECT_EQ(s.mLoopCrossfadeLength, 0.2);
    EXPECT_TRUE(s.mReverse);
    EXPECT_EQ(s.mLoopMode, common_atoms::LoopMode::Loop);
    // Releasing the last reference inside a change sends the node's removal through the same batch
    // path. After the block and the tick, node and data are dangling pointers.
    mWorld.change([&] { r = nullptr; });
    mWorld.runBlocks(1);
    mWorld.tick();
}

TEST_F(SamplerResourcesTest, ANewPathSwapsTheFileAndTheOldOneIsGivenBackOnTheModelThread) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    // The lengths differ so that the frame count alone tells which file the node is playing.
    const std::string first = file("first", 1000);
    const std::string second = file("second", 2000);
    SmartPtr<SingleSampleResource> r = resource(first);
    ASSERT_NE(r.get(), nullptr);
    auto* node = static_cast<SingleSampleResourceNode*>(r->getOrCreateNode());
    engine::SampleStream* old = node->data()->stream();
    ASSERT_NE(old, nullptr);
    // The item is fetched while the old stream is surely alive. After the swap the test asks the
    // item, not the stream, whether the file is still loaded.
    engine::MediaItem* oldItem = old->getItem();

    mWorld.change([&] { r->setLocalPlaybackPath(String(second)); });
    mWorld.runBlocks(1);
    ASSERT_NE(node->data()->stream(), nullptr);
    EXPECT_EQ(node->data()->stream()->getFrameCount(), 2000);
    EXPECT_EQ(oldItem->getState(), engine::MediaItem::Loaded); // retired, not yet given back
    // Draining the queue is the step that unloads the old file: the item is Loaded just before
    // this call and NotLoaded just after it. The audio block has merely put the old media aside.
    EXPECT_GE(common_atoms::releaseRetiredSamplerData(), 1);
    EXPECT_EQ(oldItem->getState(), engine::MediaItem::NotLoaded);

    // A missing file or an empty path plays silence: no stream.
    testing::internal::CaptureStdout();
    // The capture spans both the change and the block, so the message is found whichever of the
    // two steps does the loading.
    mWorld.change([&] { r->setLocalPlaybackPath(String(path("gone.wav"))); });
    mWorld.runBlocks(1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not load sample file"), std::string::npos);
    EXPECT_EQ(node->data()->stream(), nullptr);
    // The stream is already null here, so this shows that an empty path is accepted and leaves it
    // null.
    mWorld.change([&] { r->setLocalPlaybackPath(String()); });
    mWorld.runBlocks(1);
    EXPECT_EQ(node->data()->stream(), nullptr);
    mWorld.change([&] { r = nullptr; });
    mWorld.runBlocks(1);
    mWorld.tick();
}

TEST_F(SamplerResourcesTest, ThePlayCountShowsInTheHelpersRecordUntilTheNodeLeavesTheGraph) {
    test::ApplicationMemory memory;
    // No file is needed to count voices, so the path is empty and the test runs without sox.
    SmartPtr<SingleSampleResource> r = resource("");
    ASSERT_NE(r.get(), nullptr);
    SmartPtr<solvane::core::ModelObject> helper = test::allocate("vantel_core", "engine_shared_memory_helper");
    dynamic_cast<EngineSharedMemoryHelper*>(helper.get())->setSharedMemoryId(memory.slot(0, 0, 4));
    // The helper is linked before the node is made, so the node finds it when it is built. The
    // assertion on countHelper below depends on this order.
    r->getEngineSharedMemoryHelperRelationship()->getDefinition()->storeTarget(r.get(), helper.get());
    auto* node = static_cast<SingleSampleResourceNode*>(r->getOrCreateNode());
    ASSERT_NE(node->countHelper(), nullptr);
    common_atoms::SingleSampleResourceData* data = node->data();
    // Two voices start and one stops, so the count goes 1, 2, 1 and the shared record must end at
    // 1.
    engine::test::runRealtime([&] {
        data->addPlayingVoice();
        data->addPlayingVoice();
        data->removePlayingVoice();
    });
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 1);

    // Once the node left the graph a voice that still holds the data counts, but no longer publishes.
    node->removedFromGraph();
    engine::test::runRealtime([&] { data->removePlayingVoice(); });
    EXPECT_EQ(data->playingCount(), 0);
    // The data's own count fell from 1 to 0, but the record keeps the 1 that was written last
    // while the node was in the graph.
    EXPECT_EQ(memory.field<int32>(0, 0, 0), 1);
    // The count is checked before this line, as the test holds no reference of its own to the
    // data. After the delete the raw data pointer must not be used.
    delete node; // no graph owns it
    common_atoms::releaseRetiredSamplerData();
}

TEST_F(SamplerResourcesTest, DataAVoiceHoldsOutlivesTheResourceAndItsNode) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    SmartPtr<SingleSampleResource> r = resource(file("held", 1000));
    ASSERT_NE(r.get(), nullptr);
    auto* node = static_cast<SingleSampleResourceNode*>(r->getOrCreateNode());
    common_atoms::SamplePlayerVoice voice(1);
    // The voice takes a reference of its own from the raw pointer, which works because the count
    // lives in the data object itself.
    voice.mSampleData = node->data();
    engine::MediaItem* item = voice.mSampleData->stream()->getItem();
    mWorld.change([&] { r = nullptr; });
    mWorld.runBlocks(1);
    mWorld.tick(); // the node came back and was deleted with its object
    // This drain comes while the voice still holds the data, so it must leave that object alone.
    // It also empties the queue, which makes the exact count of 1 further down meaningful.
    common_atoms::releaseRetiredSamplerData();
    ASSERT_NE(voice.mSampleData->stream(), nullptr);
    EXPECT_EQ(voice.mSampleData->stream()->getFrameCount(), 1000);
    EXPECT_EQ(item->getState(), engine::MediaItem::Loaded);
    mWorld.runBlocks(1, [&] { voice.mSampleData = nullptr; }); // the last release, on the audio thread
    // The voice's release has only queued the data. Unloading the file is left to the drain on the
    // model thread, so the item is still Loaded here.
    EXPECT_EQ(item->getState(), engine::MediaItem::Loaded);
    EXPECT_EQ(common_atoms::releaseRetiredSamplerData(), 1);
    EXPECT_EQ(item->getState(), engine::MediaItem::NotLoaded);
}

// ---- multisamples

/// The samples one trigger starts.
struct Started final : common_atoms::TriggerCallback {
    // Stores bare pointers without taking references, so they are good for comparing and nothing
    // more. The push_back may allocate, so this callback belongs in triggers made outside the
    // realtime helpers.
    void start(common_atoms::SingleSampleResourceData* data, float, double, double, double, int32) noexcept override {
        mData.push_back(data);
    }
    std::vector<common_atoms::SingleSampleResourceData*> mData;
};

/// The samples a trigger of key 60 starts.
std::vector<common_atoms::SingleSampleResourceData*> trigger(common_atoms::SamplerResourceData& data) {
    Started started;
    // Velocity 100 and select 0 lie inside the ranges zoneOf sets, so the key alone decides which
    // zones match. The hold flag is off, so a call moves the round robin on, and calling twice can
    // give two different answers.
    data.trigger(60, 100, 0, false, started);
    return started.mData;
}

/// A zone of keys `low` to `high` over `resource` (may be null).
SmartPtr<MultisampleZone> zoneOf(int32 low, int32 high, MultisampleZoneLogic* logic, SingleSampleResource* resource) {
    SmartPtr<MultisampleZone> zone = test::makeCoreObject<MultisampleZone>("multisample_zone");
    EXPECT_NE(zone.get(), nullptr) << "the module makes the engine class";
    zone->setLowKey(low);
    zone->setHighKey(high);
    zone->setLowVelocity(1); // as a document reads them: the constructors set no values
    zone->setHighVelocity(127);
    // Select is left wide open, as is velocity above, so that tests can steer zones by key range
    // alone.
    zone->setLowSelect(0);
    zone->setHighSelect(127);
    zone->setZoneLogic(logic);
    zone->setResource(resource);
    return zone;
}

// Makes the node if there is none yet and otherwise finds the existing one, so repeated calls give
// the same address and can serve as the sample's identity.
common_atoms::SingleSampleResourceData* dataOf(SingleSampleResource& resource) {
    return static_cast<SingleSampleResourceNode*>(resource.getOrCreateNode())->data();
}

TEST_F(SamplerResourcesTest, AMultisampleChoosesAmongItsZoneNodesAndFollowsTheirChanges) {
    SmartPtr<SingleSampleResource> a = test::makeCoreObject<SingleSampleResource>("single_sample_resource");
    SmartPtr<SingleSampleResource> b = test::makeCoreObject<SingleSampleResource>("single_sample_resource");
    SmartPtr<SingleSampleResource> c = test::makeCoreObject<SingleSampleResource>("single_sample_resource");
    SmartPtr<MultisampleResource> multi = test::makeCoreObject<MultisampleResource>("multisample_resource");
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr && multi != nullptr);
    // Two round-robin zones over the full key range compete for each trigger, so a sounds first
    // and b second. The third zone matches too, but has no resource and adds no start.
    multi->insertZone(zoneOf(0, 127, &MultisampleZoneLogic::ROUND_ROBIN, a.get()).get(), 0);
    multi->insertZone(zoneOf(0, 127, &MultisampleZoneLogic::ROUND_ROBIN, b.get()).get(), 1);
    multi->insertZone(zoneOf(0, 127, &MultisampleZoneLogic::ALWAYS_PLAY, nullptr).get(), 2); // silent
    auto* node = static_cast<MultiSampleResourceNode*>(multi->getOrCreateNode());
    common_atoms::SamplerResourceData& data = *node->getData();
    using Starts = std::vector<common_atoms::SingleSampleResourceData*>;
    EXPECT_EQ(trigger(data), Starts{dataOf(*a)});
    EXPECT_EQ(trigger(data), Starts{dataOf(*b)});

    // A zone that always plays joins at the front (the change drops b's unwritten stamp, so b leads again); a
    // zone whose range moves away stops sounding.
    mWorld.change([&] { multi->insertZone(zoneOf(50, 70, &MultisampleZoneLogic::ALWAYS_PLAY, c.get()).get(), 0); });
    mWorld.runBlocks(1);
    EXPECT_EQ(trigger(data), (Starts{dataOf(*c), dataOf(*b)}));
    // Key 60 now lies below the range 61 to 70, so c falls silent. The last trigger played b, so
    // the turn passes to a; unlike the insertion above, this edit does not bring b back.
    mWorld.change([&] { multi->getZone(0)->setLowKey(61); });
    mWorld.runBlocks(1);
    EXPECT_EQ(trigger(data), Starts{dataOf(*a)});

    // Removing a zone, and giving a zone another resource.
    mWorld.change([&] { multi->removeZone(multi->getZone(1), 1, true); });
    mWorld.runBlocks(1);
    mWorld.tick();
    EXPECT_EQ(trigger(data), Starts{dataOf(*b)});
    EXPECT_EQ(trigger(data), Starts{dataOf(*b)});
    // Index 1 has become b's zone after the removal. It keeps its place and range and now starts
    // a's data.
    mWorld.change([&] { multi->getZone(1)->setResource(a.get()); });
    mWorld.runBlocks(1);
    EXPECT_EQ(trigger(data), Starts{dataOf(*a)});

    // A player that still holds the data after the resource went starts nothing.
    SmartPtr<common_atoms::SamplerResourceData> held(&data);
    mWorld.change([&] { multi = nullptr; });
    mWorld.runBlocks(1);
    mWorld.tick();
    // The held data object is still valid memory, but it has lost its zones, so a trigger must
    // find nothing to start instead of reaching into deleted nodes.
    EXPECT_TRUE(trigger(*held).empty());
    // The last reference goes here, and the object waits in the retire queue until TearDown drains
    // it.
    held = nullptr;
    mWorld.change([&] { a = b = c = nullptr; });
    mWorld.runBlocks(1);
    mWorld.tick();
}

TEST_F(SamplerResourcesTest, AZoneTakenOutWithoutBeingDeletedStaysWithTheNodeManagerUntilListedAgain) {
    SmartPtr<SingleSampleResource> a = test::makeCoreObject<SingleSampleResource>("single_sample_resource");
    SmartPtr<MultisampleResource> multi = test::makeCoreObject<MultisampleResource>("multisample_resource");
    SmartPtr<MultisampleZone> zone = zoneOf(0, 127, &MultisampleZoneLogic::ROUND_ROBIN, a.get());
    multi->insertZone(zone.get(), 0);
    auto* node = static_cast<MultiSampleResourceNode*>(multi->getOrCreateNode());
    common_atoms::SamplerResourceData& data = *node->getData();
    // getNode does not create anything, so a non-null result shows that the zone already got its
    // node along with the multisample's.
    EngineObjectNode* zoneNode = zone->getNode();
    ASSERT_NE(zoneNode, nullptr);
    // The last argument is false, so the zone object survives being taken out of the list, where
    // the test above passed true. The local reference keeps it alive as well.
    mWorld.change([&] { multi->removeZone(zone.get(), 0, false); });
    mWorld.runBlocks(1);
    mWorld.tick();
    EXPECT_TRUE(trigger(data).empty()) << "out of the zone list";
    EXPECT_TRUE(mWorld.keepsRemovedNode(zoneNode)) << "no list holds it while its object lives on";
    // The same zone object goes back in, and with it the same node. The node must leave the
    // manager's keeping, or it would have two owners.
    mWorld.change([&] { multi->insertZone(zone.get(), 0); });
    mWorld.runBlocks(1);
    EXPECT_FALSE(mWorld.keepsRemovedNode(zoneNode)) << "its list owns it again";
    EXPECT_EQ(trigger(data), std::vector<common_atoms::SingleSampleResourceData*>{dataOf(*a)});
    // Both references go in one batch. If the local one stayed, the zone would outlive its
    // multisample and its node would go back to the manager.
    mWorld.change([&] {
        multi = nullptr;
        zone = nullptr;
    });
    mWorld.runBlocks(1);
    mWorld.tick();
    mWorld.change([&] { a = nullptr; });
    mWorld.runBlocks(1);
    mWorld.tick();
}

/// The pointer the last event of `node`'s output carries, after one block of it.
void* publishedBy(EngineObjectNode* node, engine::ProcessContext& context) {
    // The callback is refreshed before it is used, since a change to the node may have altered
    // which one applies.
    node->updateProcessCallback();
    EXPECT_TRUE(engine::test::invokeRealtime(node->processCallback(), context));
    const engine::EventBufferBase* events = static_cast<engine::EventOutport*>(node->getOutport(0))->buffer();
    // A null pointer is also a valid thing to publish, so a missing event is reported as a failure
    // of its own and cannot pass for one.
    if (events == nullptr || events->count() == 0) {
        ADD_FAILURE() << "no event";
        return nullptr;
    }
    engine::PointerEvent event;
    // The slot is raw event storage, so the bytes are copied into a typed event. Taking the last
    // slot gives the newest pointer if a block wrote several.
    std::memcpy(&event, events->slot(events->count() - 1), sizeof(event));
    return event.mPointer;
}

TEST_F(SamplerResourcesTest, TheComponentPublishesItsPlaybackResourcesDataAndFollowsChanges) {
    SmartPtr<SingleSampleResource> single = test::makeCoreObject<SingleSampleResource>("single_sample_resource");
    SmartPtr<MultisampleResource> multi = test::makeCoreObject<MultisampleResource>("multisample_resource");
    // The temporary from the allocation lives until the end of the whole expression, so the
    // component has its own reference before the temporary lets go. A failed cast gives null,
    // which the assertion below catches.
    SmartPtr<common_atoms::SamplerResourceComponent> component(dynamic_cast<common_atoms::SamplerResourceComponent*>(
        test::allocateSchemaObject("vantel_common_atoms", "sampler_resource_component").get()));
    ASSERT_TRUE(single != nullptr && multi != nullptr && component != nullptr);
    component->setPlaybackResource(single.get());
    EngineObjectNode* node = component->getOrCreateNode();
    // 27 is the same code the Player below gives its resource input, so this output and that input
    // fit together.
    EXPECT_EQ(static_cast<ComponentNode*>(node)->outportLayoutCode(3), 27);
    EXPECT_EQ(publishedBy(node, mWorld.mContext), dataOf(*single));
    EXPECT_EQ(publishedBy(node, mWorld.mContext), dataOf(*single)); // kept from block to block

    mWorld.change([&] { component->setPlaybackResource(multi.get()); });
    mWorld.runBlocks(1);
    // The test does not make the multisample's node itself, so the expected value is read from
    // whatever node it has after the change.
    EXPECT_EQ(publishedBy(node, mWorld.mContext),
              multi->getNode() != nullptr ? static_cast<SamplerResourceNode*>(multi->getNode())->getData() : nullptr);
    mWorld.change([&] { component->setPlaybackResource(nullptr); });
    mWorld.runBlocks(1);
    // Clearing the resource must send an event that carries null. Sending no event would leave a
    // player with the old data, and publishedBy would report it.
    EXPECT_EQ(publishedBy(node, mWorld.mContext), nullptr);
    mWorld.change([&] {
        component = nullptr;
        single = nullptr;
        multi = nullptr;
    });
    mWorld.runBlocks(1);
    mWorld.tick();
}

/// A sample player with its 17 inputs: resource pointers, triggers, the settings as constants.
struct Player {
    // Connects all 17 inputs and then picks the callback, in that order. Ports 0 and 1 take the
    // resource and the triggers, ports 7, 11 and 13 the event-typed modes, and the other twelve a
    // constant signal. The port codes in the layout have to match this split: entry 7 is an int,
    // 11 a bool and 13 an int, just as the modes array is declared.
    Player()
        : processor(engine::ProcessorConstructionRecord(
              0, nullptr,
              engine::PortLayout({27, engine::kNoteTriggerEventCode, 0, 0, 0, 0, 0, engine::kIntParameterCode, 0, 0, 0,
                                  engine::kBoolParameterCode, 0, engine::kIntParameterCode, 0, 0, 0}),
              engine::PortLayout({engine::kStereoAudioCode, engine::kBoolParameterCode, 0, 0, 0, 0, 0}))) {
        processor.connectInput(0, &resources);
        processor.connectInput(1, &triggers);
        for (uint32 i : {7u, 11u, 13u})
            processor.connectInput(i, &modes[i == 7 ? 0 : i == 11 ? 1 : 2]);
        // Signals are indexed by port number, so the array has 17 entries even though the five
        // event ports leave theirs unused.
        for (uint32 i : {2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 12u, 14u, 15u, 16u}) {
            signals[i].setConstant(i == 6 || i == 8 ? 1.0f : 0.0f); // loop factor and speed 1, the rest 0
            processor.connectInput(i, signals[i].port());
        }
        // The same 128 is written into the peak loop of block(), so the two must change together.
        context.setFrames(128);
        context.setSampleRate(48000.0);
        processor.updateProcessCallback();
    }
    /// One block; answers the peak of the left output.
    float block() {
        // Clearing the triggers after the block makes a pushed note start once; left in place it
        // would start again in the next block.
        EXPECT_TRUE(engine::test::invokeRealtime(processor.processCallback(), context));
        triggers.clear(); // the resource's last event stays, as its component keeps it
        const engine::AudioBuffer& out =
            *static_cast<engine::AudioOutport*>(processor.getOutport(0))->chainEndAudioBuffer();
        float peak = 0.0f;
        for (int32 f = 0; f < 128; ++f)
            peak = std::max(peak, std::fabs(out.sample(f, 0)));
        return peak;
    }

    engine::EventOutport resources{27, 8};
    engine::EventOutport triggers{engine::kNoteTriggerEventCode, 8};
    engine::EventOutport modes[3] = {
        {engine::kIntParameterCode, 8}, {engine::kBoolParameterCode, 8}, {engine::kIntParameterCode, 8}};
    engine::test::Signal signals[17] = {engine::test::Signal(1), engine::test::Signal(1), engine::test::Signal(1),
                                        engine::test::Signal(1), engine::test::Signal(1), engine::test::Signal(1),
                                        engine::test::Signal(1), engine::test::Signal(1), engine::test::Signal(1),
                                        engine::test::Signal(1), engine::test::Signal(1), engine::test::Signal(1),
                                        engine::test::Signal(1), engine::test::Signal(1), engine::test::Signal(1),
                                        engine::test::Signal(1), engine::test::Signal(1)};
    engine::ProcessContext context;
    // Declared last, so it is destroyed first, while the ports and signals it is connected to
    // still exist.
    common_atoms::SamplePlayerProcessor processor;
};

TEST_F(SamplerResourcesTest, ASamplePlayerPlaysAStreamedResourceAndKeepsItAliveAfterItsNode) {
    if (toolsMissing(false))
        GTEST_SKIP() << "sox missing";
    SmartPtr<SingleSampleResource> r = resource(file("played", 48000));
    ASSERT_NE(r.get(), nullptr);
    r->setSampleEnd(1.0);
    // Replaces the -6 dB that resource() sets, which would halve the level the peak checks look
    // at.
    r->setGainDb(0.0);
    auto* node = static_cast<SingleSampleResourceNode*>(r->getOrCreateNode());
    engine::MediaItem* item = node->data()->stream()->getItem();
    auto player = std::make_unique<Player>();
    player->resources.pushEvent(engine::PointerEvent{0, node->getData()});
    EXPECT_EQ(player->block(), 0.0f); // a resource, no note yet
    // Key 48 is the root key resource() gives the sample.
    player->triggers.pushEvent(common_atoms::NoteTriggerEvent{0, 1, 48, 100, 0, 0});
    player->block();
    EXPECT_GT(player->block(), 0.05f);
    EXPECT_EQ(node->data()->playingCount(), 1);

    // The resource and its node go; the player still holds the data and keeps playing from the stream.
    mWorld.change([&] { r = nullptr; });
    mWorld.runBlocks(1);
    mWorld.tick();
    common_atoms::releaseRetiredSamplerData();
    EXPECT_GT(player->block(), 0.05f);
    // A single sample's data can start new notes after its node has gone, whereas a multisample's
    // data, as tested above, starts nothing then.
    player->triggers.pushEvent(common_atoms::NoteTriggerEvent{0, 1, 48, 100, 0, 0});
    EXPECT_GT(player->block(), 0.05f);
    EXPECT_EQ(item->getState(), engine::MediaItem::Loaded);
    // The player held the last references, so destroying it retires the data, and the drain that
    // follows unloads the file.
    player.reset();
    EXPECT_GE(common_atoms::releaseRetiredSamplerData(), 1);
    EXPECT_EQ(item->getState(), engine::MediaItem::NotLoaded);
}

} // namespace
} // namespace vnl::core
