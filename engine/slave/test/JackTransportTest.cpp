// JACK's transport as the engine follows it, without a server: the sync and block steps driving a real transport
// node, the bar/beat/tick arithmetic of the timebase master, and the model device's bus and connection hooks.

#include "base/core/RealtimeAllocationTrap.h"
#include "engine/slave/model/AudioBus.h"
#include "engine/slave/model/AudioIoDevice.h"
#include "engine/slave/model/ConnectableAudioIoDevice.h"
#include "engine/slave/model/jack/JackIoDevice.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_preferences/AudioIoDeviceConnectionBase.h"
#include "schema/vantel_preferences/UserDefinedAudioBusBase.h"
#include "schema/vantel_preferences/VantelPreferencesModule.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vnl::preferences {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using vnl::core::TransportNode;

/// Runs `step` on a real-time thread: the transport steps run on JACK's process thread.
void onAudioThread(const std::function<void()>& step) {
    std::thread audio([&] {
        base::core::RealtimeScope realtime;
        step();
    });
    audio.join();
}

/// An opened device without a server, an engine attached, and a transport node whose model hears its messages.
class JackTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDevice->openDetached(48000.0, 256);
        mDevice->engineAttached(nullptr);
        mDevice->useTransportNode(mNode.get());
    }
    // Messages still queued are delivered while their model object exists.
    void TearDown() override { mWorld.tick(); }

    /// The node's messages delivered to its model since the last call.
    std::vector<int32> messages() {
        mWorld.tick();
        std::vector<int32> out = mOwner->mMessages;
        mOwner->mMessages.clear();
        return out;
    }

    vnl::core::test::TestWorld mWorld;
    SmartPtr<vnl::core::test::TestComponent> mOwner{new vnl::core::test::TestComponent(nullptr)};
    std::unique_ptr<TransportNode> mNode{
        new TransportNode(mOwner.get(), 48000.0, vnl::core::TransportInitialValues{})};
    SmartPtr<JackIoDevice> mDevice{new JackIoDevice(nullptr, nullptr, false)};
};

TEST_F(JackTransportTest, AStartWaitsInStartingUntilTheApplicationIsReady) {
    std::vector<int> answers;
    answers.reserve(8); // filled on the real-time thread
    onAudioThread([&] {
        answers.push_back(mDevice->syncAnswer(JackTransportStarting));
        answers.push_back(mDevice->syncAnswer(JackTransportStarting));
    });
    EXPECT_EQ(answers, (std::vector<int>{0, 0}));
    // One "transport_starting" however often JACK asks.
    EXPECT_EQ(messages(), std::vector<int32>{TransportNode::kStartRequestMessage});
    EXPECT_FALSE(mNode->isPlaying());

    // The application's answer reaches the device through the node, which does not start on its own.
    onAudioThread([&] {
        mDevice->transportDevice()->requestTransportStart(*mNode);
        answers.push_back(mDevice->syncAnswer(JackTransportStarting));
        mDevice->followTransportState(JackTransportStarting);
    });
    EXPECT_EQ(answers.back(), 1);
    EXPECT_FALSE(mNode->isPlaying());

    onAudioThread([&] { mDevice->followTransportState(JackTransportRolling); });
    EXPECT_TRUE(mNode->isPlaying());
    EXPECT_EQ(messages(), std::vector<int32>{TransportNode::kStartedMessage});

    // A second start asks again.
    onAudioThread([&] {
        mDevice->followTransportState(JackTransportStopped);
        answers.push_back(mDevice->syncAnswer(JackTransportStarting));
    });
    EXPECT_FALSE(mNode->isPlaying());
    EXPECT_EQ(answers.back(), 0);
    EXPECT_EQ(messages(), (std::vector<int32>{TransportNode::kStoppedMessage, TransportNode::kStartRequestMessage}));
}

TEST_F(JackTransportTest, BlocksFollowJackStateChangesOnly) {
    const struct {
        jack_transport_state_t state;
        bool playing;
        std::vector<int32> messages;
    } steps[] = {
        {JackTransportStopped, false, {}},
        // Rolling without passing Starting (no sync round): announced, then started.
        {JackTransportRolling, true, {TransportNode::kStartRequestMessage, TransportNode::kStartedMessage}},
        {JackTransportRolling, true, {}},
        {JackTransportStopped, false, {TransportNode::kStoppedMessage}},
        {JackTransportStopped, false, {}},
        // Starting with no sync round that announced it: announced when it rolls.
        {JackTransportStarting, false, {}},
        {JackTransportRolling, true, {TransportNode::kStartRequestMessage, TransportNode::kStartedMessage}},
    };
    for (const auto& step : steps) {
        onAudioThread([&] { mDevice->followTransportState(step.state); });
        EXPECT_EQ(mNode->isPlaying(), step.playing) << step.state;
        EXPECT_EQ(messages(), step.messages) << step.state;
    }
}

// JACK can ask before the first block has looked the node up; it is told not to wait and rolls at once, and the
// application, which waits for "transport_starting", still hears of the start.
TEST_F(JackTransportTest, AStartJackAskedAboutBeforeTheNodeWasKnownIsAnnouncedWhenItRolls) {
    mDevice->useTransportNode(nullptr);
    onAudioThread([&] {
        EXPECT_EQ(mDevice->syncAnswer(JackTransportStarting), 1);
        mDevice->useTransportNode(mNode.get());
        mDevice->followTransportState(JackTransportStarting);
        mDevice->followTransportState(JackTransportRolling);
    });
    EXPECT_TRUE(mNode->isPlaying());
    EXPECT_EQ(messages(), (std::vector<int32>{TransportNode::kStartRequestMessage, TransportNode::kStartedMessage}));
}

TEST_F(JackTransportTest, WithoutAnEngineOrNodeJackNeedNotWait) {
    mDevice->useTransportNode(nullptr);
    EXPECT_EQ(mDevice->syncAnswer(JackTransportStarting), 1);
    mDevice->useTransportNode(mNode.get());
    mDevice->engineDetached(nullptr);
    EXPECT_EQ(mDevice->syncAnswer(JackTransportStarting), 1);
    // Detached, a node's start request is answered at once, as by any device.
    mDevice->transportStartRequested(mNode.get());
    EXPECT_TRUE(mNode->isPlaying());
    EXPECT_TRUE(mDevice->syncAnswer(JackTransportRolling));
}

TEST(JackTimebaseTest, BarBeatTickFollowTheSignature) {
    using engine::GridCode;
    const struct {
        double quarterNotes;
        GridCode signature;
        int32 bar, beat, tick;
        double barStartTick;
        float beatsPerBar, beatType;
    } cases[] = {
        {0.0, GridCode::make(4, false, 2, 4), 1, 1, 0, 0.0, 4.0f, 4.0f},
        {5.5, GridCode::make(4, false, 2, 4), 2, 2, 480, 3840.0, 4.0f, 4.0f},
        // 6/8 as 3 + 3: eighths are the beats, two per quarter note.
        {3.0, GridCode::make(4, false, 3, 3, 3), 2, 1, 0, 5760.0, 6.0f, 8.0f},
        // 7/8 as 2 + 2 + 3: the numerator is the sum of the groups.
        {1.75, GridCode::make(4, false, 3, 2, 2, 3), 1, 4, 480, 0.0, 7.0f, 8.0f},
        // 3/2: half notes are the beats.
        {7.0, GridCode::make(3, false, 1, 3), 2, 1, 480, 2880.0, 3.0f, 2.0f},
        // Before zero (pre-roll): the bar before the first, beats still counted from 1.
        {-1.0, GridCode::make(4, false, 2, 4), 0, 4, 0, -3840.0, 4.0f, 4.0f},
        {-0.25, GridCode::make(4, false, 2, 4), 0, 4, 720, -3840.0, 4.0f, 4.0f},
    };
    for (const auto& c : cases) {
        jack_position_t position{};
        JackTimebaseSource source{c.quarterNotes, 97.5, c.signature};
        ASSERT_TRUE(JackIoDevice::fillBarBeatTick(source, position)) << c.quarterNotes;
        EXPECT_EQ(position.valid, JackPositionBBT);
        EXPECT_EQ(position.bar, c.bar) << c.quarterNotes;
        EXPECT_EQ(position.beat, c.beat) << c.quarterNotes;
        EXPECT_EQ(position.tick, c.tick) << c.quarterNotes;
        EXPECT_DOUBLE_EQ(position.bar_start_tick, c.barStartTick) << c.quarterNotes;
        EXPECT_EQ(position.beats_per_bar, c.beatsPerBar);
        EXPECT_EQ(position.beat_type, c.beatType);
        EXPECT_DOUBLE_EQ(position.ticks_per_beat, 960.0);
        EXPECT_DOUBLE_EQ(position.beats_per_minute, 97.5);
    }
}

TEST(JackTimebaseTest, ASignatureWithoutBeatsOrAnUnusablePositionGivesNoBarBeatTick) {
    const JackTimebaseSource sources[] = {
        {4.0, 120.0, engine::GridCode::make(4, false, 2, 0)}, // groups summing to zero
        {std::nan(""), 120.0, engine::GridCode::make(4, false, 2, 4)},
        {1.0e12, 120.0, engine::GridCode::make(4, false, 2, 4)},
    };
    for (const JackTimebaseSource& source : sources) {
        jack_position_t position{};
        position.valid = JackPositionBBT;
        EXPECT_FALSE(JackIoDevice::fillBarBeatTick(source, position)) << source.mQuarterNotes;
        EXPECT_EQ(position.valid, 0);
    }
}

// ---- The model device's hooks

/// Records which hook ran with which object's name.
class RecordingDevice : public AudioHostApiIoDevice {
public:
    void open() override {}
    void start() override {}
    void stop() override {}
    void close() override {}
    bool isOpen() override { return true; }
    bool isRealTime() override { return false; }
    int32 driverCode() override { return 0; }
    String inputDeviceName() override { return ""; }
    String outputDeviceName() override { return ""; }
    double sampleRate() override { return 48000.0; }
    int32 blockSize() override { return 256; }
    bool isHardware() override { return false; }
    int32 inputLatency() override { return 0; }
    int32 outputLatency() override { return 0; }
    void readInputs(engine::AudioBuffer&, const int32*, int32, int32, int32) override {}
    void writeOutputs(const engine::AudioBuffer&, const int32*, int32, int32, int32) override {}
    int32 inputChannelCount() override { return 0; }
    int32 outputChannelCount() override { return 0; }

    void outputBusAdded(AudioBus* bus) override { note("outputBusAdded", bus->getName()); }
    void outputBusRemoved(AudioBus* bus) override { note("outputBusRemoved", bus->getName()); }
    void inputBusAdded(AudioBus* bus) override { note("inputBusAdded", bus->getName()); }
    void inputBusRemoved(AudioBus* bus) override { note("inputBusRemoved", bus->getName()); }
    void outputConnectionAdded(AudioIoDeviceConnection* c) override { note("outputConnectionAdded", name(c)); }
    void outputConnectionRemoved(AudioIoDeviceConnection* c) override { note("outputConnectionRemoved", name(c)); }
    void inputConnectionAdded(AudioIoDeviceConnection* c) override { note("inputConnectionAdded", name(c)); }
    void inputConnectionRemoved(AudioIoDeviceConnection* c) override { note("inputConnectionRemoved", name(c)); }
    void inputBusChanged(AudioBus* bus) override { note("inputBusChanged", bus->getName()); }
    void outputBusChanged(AudioBus* bus) override { note("outputBusChanged", bus->getName()); }

    std::vector<std::string> mCalls;
    /// Names the test gives its connections (their own fields are fixed once read).
    std::map<const AudioIoDeviceConnection*, std::string> mConnectionNames;

private:
    String name(const AudioIoDeviceConnection* c) const {
        auto found = mConnectionNames.find(c);
        return found != mConnectionNames.end() ? String(found->second) : String("?");
    }
    void note(const char* hook, const String& name) { mCalls.push_back(std::string(hook) + " " + name.toStdString()); }
};

template <typename T> SmartPtr<T> makePreferencesObject(const char* name) {
    static solvane::core::Model* model = [] {
        solvane::core::Model* found = nullptr;
        if (vnl::core::VantelCoreModule::hasInstance()) {
            found = vnl::core::VantelCoreModule::getInstance()->getModel();
        } else {
            found = new solvane::core::Model();
            found->incrementRefCount();
            vnl::core::ensureCoreModules(*found);
        }
        ensurePreferencesModule(*found);
        return found;
    }();
    solvane::core::ClassDefinition* definition =
        model->findClass(String((std::string("vantel_preferences.") + name).c_str()));
    if (definition == nullptr)
        return nullptr;
    SmartPtr<solvane::core::ModelObject> object(definition->allocateInstance());
    object->bindRelationships();
    return SmartPtr<T>(dynamic_cast<T*>(object.get()));
}

SmartPtr<UserDefinedAudioBus> makeBus(const char* name) {
    SmartPtr<UserDefinedAudioBus> bus = makePreferencesObject<UserDefinedAudioBus>("user_defined_audio_bus");
    bus->setName(name);
    return bus;
}

TEST(AudioIoDeviceHooksTest, BusAndConnectionChangesReachTheEngineDevice) {
    SmartPtr<ConnectableAudioIoDevice> device = makePreferencesObject<ConnectableAudioIoDevice>("jack_audio_io_device");
    ASSERT_NE(device, nullptr);
    SmartPtr<UserDefinedAudioBus> in = makeBus("In");
    SmartPtr<UserDefinedAudioBus> out = makeBus("Out");
    auto capture = makePreferencesObject<AudioIoDeviceConnection>("audio_io_device_connection");
    auto playback = makePreferencesObject<AudioIoDeviceConnection>("audio_io_device_connection");

    // Without an engine device nothing is told, and the changes still apply.
    device->insertUserDefinedAudioInputBus(in.get(), 0);
    ASSERT_EQ(device->getUserDefinedAudioInputBusesCount(), 1);

    SmartPtr<RecordingDevice> engineDevice = new RecordingDevice();
    engineDevice->mConnectionNames = {{capture.get(), "capture_1"}, {playback.get(), "playback_1"}};
    device->setEngineDevice(engineDevice.get());
    device->insertUserDefinedAudioOutputBus(out.get(), 0);
    device->insertAudioInputConnection(capture.get(), 0);
    device->insertAudioOutputConnection(playback.get(), 0);
    in->setName("In renamed");
    in->setName("In renamed"); // no change, no call
    out->setName("Out renamed");
    // The removed objects are handed over still intact, though the device held their last references.
    UserDefinedAudioBus* removedBus = in.get();
    in = nullptr;
    device->removeUserDefinedAudioInputBus(removedBus, 0, true);
    AudioIoDeviceConnection* removedConnection = playback.get();
    playback = nullptr;
    device->removeAudioOutputConnection(removedConnection, 0, true);
    device->removeAudioInputConnection(capture.get(), 0, false);
    device->removeUserDefinedAudioOutputBus(out.get(), 0, false);
    // A bus no device holds renames quietly.
    out->setName("Loose");

    EXPECT_EQ(engineDevice->mCalls, (std::vector<std::string>{
                                        "outputBusAdded Out",
                                        "inputConnectionAdded capture_1",
                                        "outputConnectionAdded playback_1",
                                        "inputBusChanged In renamed",
                                        "outputBusChanged Out renamed",
                                        "inputBusRemoved In renamed",
                                        "outputConnectionRemoved playback_1",
                                        "inputConnectionRemoved capture_1",
                                        "outputBusRemoved Out renamed",
                                    }));
}

TEST(AudioIoDeviceHooksTest, AJackDeviceClearsTheBackPointerWhenItGoes) {
    SmartPtr<AudioIoDevice> model = makePreferencesObject<AudioIoDevice>("jack_audio_io_device");
    SmartPtr<JackIoDevice> first = new JackIoDevice(nullptr, model.get(), false);
    EXPECT_EQ(model->engineDevice(), first.get());
    SmartPtr<JackIoDevice> second = new JackIoDevice(nullptr, model.get(), false);
    EXPECT_EQ(model->engineDevice(), second.get());
    first = nullptr; // an older device going leaves the newer one in place
    EXPECT_EQ(model->engineDevice(), second.get());
    second = nullptr;
    EXPECT_EQ(model->engineDevice(), nullptr);
    // A bus added now reaches no destroyed device.
    model->insertUserDefinedAudioOutputBus(makeBus("Late").get(), 0);
    EXPECT_EQ(model->getUserDefinedAudioOutputBusesCount(), 1);
}

} // namespace
} // namespace vnl::preferences
