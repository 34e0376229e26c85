/*
 * Runs the WASAPI audio system against a fake Core Audio layer and checks what it lists, which
 * formats and periods it negotiates and which bytes reach the endpoint. The fixture builds a
 * recording audio system and device model; a test first edits the endpoint settings, then load()
 * or openDevice() hands them to the fake. For sound, the device's callback thread drives the
 * engine, whose root hook writes mOut back into the device, while renderStep() advances the fake
 * and waits for that thread. Notifications take another path: they are posted to the object
 * manager and land in mSent once the test pumps it. The fake is one shared instance, so TearDown
 * resets it for the next test.
 */
#include "base/core/Thread.h"
#include "engine/core/core/Engine.h"
#include "engine/core/port/AudioBuffer.h"
#include "engine/core/test/EngineFakes.h"
#include "engine/slave/model/AudioIoDevice.h"
#include "engine/slave/model/wasapi/WasapiAudioHostApi.h"
#include "engine/slave/model/wasapi/WasapiErrors.h"
#include "engine/slave/model/wasapi/WindowsAudioIoDevice.h"
#include "platform/core-audio/FakeCoreAudio.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_preferences/AudioIoDeviceBase.h"
#include "schema/vantel_preferences/VantelPreferencesModule.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vnl::preferences {
namespace {

using base::core::int16;
using base::core::int32;
using base::core::int64;
using base::core::SmartPtr;
using base::core::String;
using namespace platform::core_audio;

// The static initializer runs its lambda once per process, however many fixtures call this. If the
// core module already exists, its model is reused, so the preferences module joins the same model
// as the core one.
void ensureModules() {
    static const bool done = [] {
        solvane::core::Model* model = nullptr;
        if (core::VantelCoreModule::hasInstance()) {
            model = core::VantelCoreModule::getInstance()->getModel();
        } else {
            model = new solvane::core::Model();
            // This reference is not given back, which keeps the model alive after the lambda's raw
            // pointer is gone.
            model->incrementRefCount();
            core::ensureCoreModules(*model);
        }
        ensurePreferencesModule(*model);
        return true;
    }();
    (void)done;
}

std::string text(const String& s) {
    return s.toStdString();
}

/// Records what the audio system sends instead of queueing it for a client.
class RecordingWasapi : public WasapiAudioHostApi {
public:
    void beginAddingSelectableDevicesFromEngine() override { mSent.push_back("begin"); }
    void finishAddingSelectableDevicesFromEngine() override { mSent.push_back("finish"); }
    void addSelectableInputDeviceFromEngine(const String& name, const String& id, SelectableAudioDeviceState* state,
                                            const String& parent, const String& instance,
                                            const String& vendor) override {
        // Tests compare these strings whole, so the field order and the separators are part of the
        // expectations. Inputs carry parent, instance and vendor as well; outputs stop after the
        // state.
        mSent.push_back("in " + text(name) + "|" + text(id) + "|" + text(state->toString()) + "|" + text(parent) +
                        "|" + text(instance) + "|" + text(vendor));
    }
    void addSelectableOutputDeviceFromEngine(const String& name, const String& id, SelectableAudioDeviceState* state,
                                             const String&, const String&, const String&) override {
        mSent.push_back("out " + text(name) + "|" + text(id) + "|" + text(state->toString()));
    }
    void defaultRendererDeviceChanged(const String& id) override { mSent.push_back("default render " + text(id)); }
    void defaultCaptureDeviceChanged(const String& id) override { mSent.push_back("default capture " + text(id)); }
    void deviceAdded(const String& id) override { mSent.push_back("added " + text(id)); }
    void updateDeviceState(const String& id, SelectableAudioDeviceState* state) override {
        mSent.push_back("state " + text(id) + " " + text(state->toString()));
    }
    void audioBackendDied(const String& reason) override { mSent.push_back("died " + text(reason)); }

    std::vector<std::string> mSent;
};

// Keeps the block sizes a probe reports. A range and a list arrive through different calls, so a
// vector that stays empty shows that its call was not made.
class RecordingAudioIoDevice : public AudioIoDevice {
public:
    void setBlockSizeRange(int32 preferred, int32 min, int32 max, int32 granularity, bool) override {
        mRange = {preferred, min, max, granularity};
    }
    void setSupportedBlockSizes(int32 preferred, const std::vector<int32>& sizes) override {
        mPreferred = preferred;
        mSizes = sizes;
    }
    std::vector<int32> mRange;
    int32 mPreferred = 0;
    std::vector<int32> mSizes;
};

// These ids serve twice: as the endpoint ids the audio system reports and as the keys by which the
// tests address a stream in the fake.
const std::u16string kSpeakers = u"{0.0.0.00000000}.{speakers}";
const std::u16string kMicrophone = u"{0.0.1.00000000}.{microphone}";

FakeEndpointSettings endpoint(const std::u16string& id, const std::u16string& name, DataFlow flow, uint32 state) {
    FakeEndpointSettings s;
    s.mId = id;
    s.mName = name;
    s.mFlow = flow;
    s.mState = state;
    return s;
}

/// A loaded audio system on its own object manager, with the speakers as its selected output.
class WasapiTest : public ::testing::Test {
public:
    void SetUp() override {
        // The modules have to exist before the first model object is built. The device model then
        // gets the speakers' id as its identifier, which is what ties the selected output to the
        // fake endpoint.
        ensureModules();
        mSpeakers = endpoint(kSpeakers, u"Speakers", DataFlow::Render, DEVICE_STATE_ACTIVE);
        mEndpoints = {mSpeakers, endpoint(kMicrophone, u"Microphone", DataFlow::Capture, DEVICE_STATE_ACTIVE)};
        mApi = new RecordingWasapi();
        mApi->bindRelationships();
        mManager = solvane::core::DefaultObjectManager::create(mApi.get());
        mModel = new RecordingAudioIoDevice();
        mModel->bindRelationships();
        mModel->setIdentifier(String(kSpeakers.c_str()));
        IoDeviceBase::getStaticClassDefinition()->getNameDefinition()->set(mModel.get(), String("Speakers"));
        mModel->setSelectedSampleRate(48000.0);
        mApi->setSelectedAudioOutputDevice(mModel.get());
    }
    // The order matters: the callback thread is stopped first, because the engine's hook it runs
    // uses the device, mOut and mMap. The engine, built on a raw device pointer, goes before the
    // device reference is dropped, and the fake is reset after the system has unloaded from it.
    // stop() may throw for a device that did not open or a stream that refuses, and the cleanup
    // has to go on regardless.
    void TearDown() override {
        if (mDevice != nullptr) {
            try {
                mDevice->stop();
            } catch (const base::core::IOException&) {
            }
            mDevice->close();
        }
        mEngine.reset();
        mDevice = nullptr;
        if (mApi->isLoaded())
            mApi->unload();
        mApi->setSelectedAudioOutputDevice(nullptr);
        mManager->shutdown();
        FakeCoreAudio::instance().reset();
    }

    void load() {
        // The endpoints are handed over before the system loads, so a test's changes to mEndpoints
        // have to be made before this call.
        FakeCoreAudio::instance().configure(mEndpoints);
        mApi->load();
    }
    /// The endpoints configured, the system loaded and the device of the selected output opened.
    void openDevice() {
        // mEndpoints holds a copy of mSpeakers made in SetUp. Without this line, what a test
        // changed in mSpeakers would not reach the fake.
        mEndpoints[0] = mSpeakers;
        load();
        SmartPtr<AudioHostApiIoDevice> device = mApi->createIoDevice(0);
        // mDevice is set before open() is called, so when open() throws, as some tests expect,
        // TearDown still finds the device and closes it.
        mDevice = dynamic_cast<WindowsAudioIoDevice*>(device.get());
        ASSERT_NE(mDevice, nullptr);
        mDevice->open();
    }
    /// An engine whose root writes mOut (channels through mMap) at each internal block's offset.
    void attachEngine() {
        // The hook and its context are set before the root is handed over, and attach() comes
        // last, because the device's callback thread is often running by now. mRoot is a plain
        // pointer: the engine owns the root, so it is valid until mEngine is reset.
        mEngine = std::make_unique<engine::test::FakeProjectEngine>(mDevice.get());
        auto root = std::make_unique<engine::test::FakeRootNode>();
        mRoot = root.get();
        mRoot->mHook = [](void* context, int32 run) {
            auto* self = static_cast<WasapiTest*>(context);
            // The index is capped at 63, so later runs take their frame count and offset from that
            // record again. Long streams therefore do not read past it.
            const engine::test::RootRun& r = self->mRoot->runAt(std::min(run, 63));
            self->mDevice->writeOutputs(*self->mOut, self->mMap.data(), static_cast<int32>(self->mMap.size()),
                                        r.mFrames, r.mOffset);
        };
        mRoot->mHookContext = this;
        mEngine->start();
        mEngine->setRoot(std::move(root));
        mEngine->attach();
    }
    /// Runs the actions posted to the manager so far (a pass blocks until a wake-up: our own no-op gives one).
    void runPosted() {
        mManager->postFunction([](solvane::core::ObjectManager*) {});
        mManager->processPendingActions();
    }
    /// Runs posted actions until `count` messages were sent (at most 5 s).
    void runPostedUntil(std::size_t count) {
        // Notifications can be posted from another thread at any moment, so the queue is pumped
        // again and again with a pause of 1 ms instead of once.
        for (int32 i = 0; i < 5000 && mApi->mSent.size() < count; ++i) {
            runPosted();
            base::core::Thread::sleep(0.001);
        }
        ASSERT_GE(mApi->mSent.size(), count);
    }
    /// Waits until the callback thread has started the stream (it does so itself).
    void waitStarted() {
        for (int32 i = 0; i < 5000 && !FakeCoreAudio::instance().streamInfo(kSpeakers).started; ++i)
            base::core::Thread::sleep(0.001);
        ASSERT_TRUE(FakeCoreAudio::instance().streamInfo(kSpeakers).started);
    }
    /// Plays `frames` (0: a period) and waits until the callback thread has filled the room that made.
    void renderStep(uint32 frames) {
        FakeCoreAudio& fake = FakeCoreAudio::instance();
        waitStarted();
        ASSERT_EQ(fake.step(kSpeakers, frames), 1);
        for (int32 i = 0; i < 5000; ++i) {
            const FakeCoreAudio::StreamInfo info = fake.streamInfo(kSpeakers);
            // The device writes whole blocks, so it is done when the free room is smaller than a
            // block, not when it is zero. With a buffer of 882 frames and blocks of 441, this
            // waits while 441 frames or more are free.
            if (static_cast<int32>(info.bufferFrames - info.padding) < mDevice->blockSize())
                return;
            base::core::Thread::sleep(0.001);
        }
        FAIL() << "the callback thread did not render";
    }
    std::vector<uint8> played() { return FakeCoreAudio::instance().playedBytes(kSpeakers); }

    FakeEndpointSettings mSpeakers;
    std::vector<FakeEndpointSettings> mEndpoints;
    SmartPtr<RecordingWasapi> mApi;
    SmartPtr<solvane::core::DefaultObjectManager> mManager;
    SmartPtr<RecordingAudioIoDevice> mModel;
    SmartPtr<WindowsAudioIoDevice> mDevice;
    std::unique_ptr<engine::test::FakeProjectEngine> mEngine;
    engine::test::FakeRootNode* mRoot = nullptr;
    engine::OwnedAudioBuffer mOut{engine::AudioBuffer::create(1024, 2)};
    // The channel map given to writeOutputs(): {0, 1} passes both channels through, and an entry
    // of -1 leaves its channel silent.
    std::vector<int32> mMap{0, 1};
};

TEST_F(WasapiTest, ListsCaptureThenRenderEndpointsThenTheDefaults) {
    mEndpoints.push_back(endpoint(u"unplugged", u"Headphones", DataFlow::Render, DEVICE_STATE_UNPLUGGED));
    mEndpoints.push_back(endpoint(u"disabled", u"Line Out", DataFlow::Render, DEVICE_STATE_DISABLED));
    mEndpoints.push_back(endpoint(u"nameless", u"", DataFlow::Render, DEVICE_STATE_ACTIVE));
    load();
    FakeCoreAudio::instance().setDefault(DataFlow::Render, Role::Multimedia, u"", false);
    // Messages sent while loading are dropped, so the list below holds what listDevices() sends
    // and nothing else.
    mApi->mSent.clear();
    mApi->listDevices();
    // The speakers are configured first, yet the capture endpoint leads. The disabled and the
    // nameless endpoints are left out, while the unplugged one stays and shows its state. A
    // missing default render device is still announced, with an empty id.
    const std::vector<std::string> expected = {
        "begin",
        "in Microphone|{0.0.1.00000000}.{microphone}|active|Fake Audio Device|FAKE\\AUDIO\\0001|Ostrel",
        "out Speakers|{0.0.0.00000000}.{speakers}|active",
        "out Headphones|unplugged|unplugged",
        "default render ",
        "default capture {0.0.1.00000000}.{microphone}",
        "finish"};
    EXPECT_EQ(mApi->mSent, expected);

    // Entry 1 is the microphone. A property of the wrong type makes the whole listing throw; the
    // endpoint is not just skipped. The second load() brings the changed settings to the fake.
    mEndpoints[1].mBadPropertyType = true;
    load();
    try {
        mApi->listDevices();
        FAIL() << "listed";
    } catch (const base::core::IOException& e) {
        EXPECT_EQ(text(e.getMessage()), "PropertyStore value for key is not of type VT_LPWSTR");
    }
}

TEST_F(WasapiTest, TheProbeReportsTheBlockSizesOfEachMode) {
    // A range row reads preferred, minimum, maximum, granularity. Each case expects either a range
    // or a list and leaves the other empty; in a list the preferred size comes first, so 480
    // stands before 192.
    struct Case {
        bool client3;
        bool exclusive;
        std::vector<int32> range;
        std::vector<int32> sizes;
    } cases[] = {
        {true, false, {480, 144, 4800, 48}, {}},
        {true, true, {}, {480, 192, 256, 384, 512, 768, 1024}},
        {false, false, {}, {480}},
    };
    for (const Case& c : cases) {
        mSpeakers.mHasClient3 = c.client3;
        mSpeakers.mRawModeSupported = false;
        mEndpoints[0] = mSpeakers;
        // The model is shared by the cases, so what the previous probe reported has to go;
        // otherwise a call that was not made would look as if it had been.
        mModel->mRange.clear();
        mModel->mSizes.clear();
        mApi->setExclusiveMode(c.exclusive); // probes only once loaded
        load();
        EXPECT_EQ(mModel->mRange, c.range);
        EXPECT_EQ(mModel->mSizes, c.sizes);
        if (!c.sizes.empty()) {
            EXPECT_EQ(mModel->mPreferred, 480);
        }
        EXPECT_EQ(mApi->getHasAudioclient3Interface(), c.client3);
        EXPECT_EQ(mModel->getOutputCount(), 2);
        const FakeCoreAudio::StreamInfo probe = FakeCoreAudio::instance().streamInfo(kSpeakers);
        EXPECT_EQ(probe.propertiesCalls, 2); // raw refused, then no options
        EXPECT_EQ(probe.properties.Options, AUDCLNT_STREAMOPTIONS_NONE);
        mApi->unload();
    }
    // An endpoint that is not there is probed quietly.
    mModel->setIdentifier("gone");
    // The last case left {480} here. Without clearing it, the check below could not tell a quiet
    // probe from one that reported sizes.
    mModel->mSizes.clear();
    mApi->updateDeviceMetadata(mModel.get());
    EXPECT_TRUE(mModel->mSizes.empty());
}

TEST_F(WasapiTest, NotificationsFromAnotherThreadArePostedToTheObjectManager) {
    load();
    mApi->mSent.clear();
    FakeCoreAudio& fake = FakeCoreAudio::instance();
    fake.setState(kSpeakers, DEVICE_STATE_UNPLUGGED, true);
    fake.addEndpoint(endpoint(u"new", u"USB", DataFlow::Render, DEVICE_STATE_ACTIVE), true);
    fake.removeEndpoint(u"new", true);
    fake.setDefault(DataFlow::Render, Role::Console, kSpeakers, true); // not the multimedia role: nothing
    fake.setDefault(DataFlow::Capture, Role::Multimedia, kMicrophone, true);
    fake.setDefault(DataFlow::Render, Role::Multimedia, u"", true); // no id: nothing
    fake.notifyPropertyChanged(kSpeakers);
    // Seven notifications were raised and four should send something: the property change and two
    // of the default changes stay silent. A removed endpoint is reported as a state change to
    // not_present, not by a message of its own.
    runPostedUntil(4);
    const std::vector<std::string> expected = {"state {0.0.0.00000000}.{speakers} unplugged", "added new",
                                               "state new not_present",
                                               "default capture {0.0.1.00000000}.{microphone}"};
    EXPECT_EQ(mApi->mSent, expected);
}

TEST_F(WasapiTest, TheNotificationClientCountsItsReferencesAndForgetsTheSystemOnUnload) {
    load();
    NotificationClient* client = WasapiAudioHostApi::notificationClient();
    ASSERT_NE(client, nullptr);
    // The pointer starts out non-null on purpose: the nullptr check below then proves that a
    // refused query clears it.
    void* result = &result;
    EXPECT_EQ(client->queryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    EXPECT_EQ(client->queryInterface(KSDATAFORMAT_SUBTYPE_PCM, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(client->queryInterface(IID_IMMNotificationClient, &result), S_OK);
    EXPECT_EQ(result, client);
    EXPECT_EQ(client->addRef(), 4u); // ours, the enumerator's, the query's and this one
    // This undoes the addRef() above and nothing more. The query's reference is kept, so the
    // client outlives unload() and can still take the late callback; releasing it at the end
    // brings the count to 0.
    client->release();
    const int32 before = mApi->getRefCount();
    mApi->unload();
    EXPECT_EQ(WasapiAudioHostApi::notificationClient(), nullptr);
    EXPECT_EQ(FakeCoreAudio::instance().registeredClients(), 0);
    EXPECT_EQ(mApi->getRefCount(), before - 1); // the client let go of the system
    // A late callback after unload posts nothing.
    mApi->mSent.clear();
    client->onDeviceAdded(u"late");
    runPosted();
    EXPECT_TRUE(mApi->mSent.empty());
    EXPECT_EQ(client->release(), 0u);
}

TEST_F(WasapiTest, CreationNeedsALoadedSystemAndASelectedOutput) {
    // Turns the outcome into one string, either the exception's text or "created", so a creation
    // that wrongly succeeds shows up as a readable mismatch.
    const auto message = [&] {
        try {
            mApi->createIoDevice(0);
        } catch (const base::core::IOException& e) {
            return text(e.getMessage());
        }
        return std::string("created");
    };
    // The fixture does not load the system by itself, so this first call meets it unloaded
    // although an output is already selected.
    EXPECT_EQ(message(), "Internal error: API not loaded.");
    load();
    mApi->setSelectedAudioOutputDevice(nullptr);
    EXPECT_EQ(message(), "No Output Device selected.");
}

TEST_F(WasapiTest, ErrorTextsNameTheCallAndTheResult) {
    const auto message = [&](HResult result) {
        try {
            throwWasapiError("GetDevice", result, 42, "engine/slave/model/wasapi/WindowsAudioIoDevice.cpp");
        } catch (const base::core::IOException& e) {
            return text(e.getMessage());
        }
        return std::string();
    };
    EXPECT_EQ(message(E_NOTFOUND), "WASAPI error calling GetDevice (42)\n\nDevice not found.");
    // A result without a text of its own is shown in parts. For 0x80041234 the low 16 bits give
    // the code 0x1234, and the bits above them, without the top severity bit, give the facility
    // 0x4.
    EXPECT_EQ(message(hresult(0x80041234u)),
              "GetDevice returned error code: 0x1234, facility: 0x4\n in "
              "engine/slave/model/wasapi/WindowsAudioIoDevice.cpp : 42");
    // Without explicit arguments the caller's line is named.
    const int line = __LINE__ + 2;
    try {
        throwWasapiError("GetDevice", E_NOTFOUND);
    } catch (const base::core::IOException& e) {
        // The expected number is computed as __LINE__ + 2, so the throwing call has to stay
        // exactly two lines below that computation. A line inserted between them makes this check
        // fail.
        EXPECT_EQ(text(e.getMessage()), "WASAPI error calling GetDevice (" + std::to_string(line) +
                                            ")\n\nDevice not found.");
    }
    EXPECT_EQ(text(wasapiErrorText(AUDCLNT_E_RAW_MODE_UNSUPPORTED)), "Raw Mode Unsupported");
}

TEST_F(WasapiTest, ThePeriodAndBlockSizeRules) {
    // The arguments are the requested size, the default period, the step, the minimum and the
    // maximum. A request of 0 takes the default; 200 goes up to the next multiple of 48, which is
    // 240, although 192 is nearer. Requests outside the range get the limit itself, even though
    // neither 128 nor 2048 is a multiple of 48.
    EXPECT_EQ(WindowsAudioIoDevice::choosePeriod(0, 480, 48, 128, 2048), 480u);
    EXPECT_EQ(WindowsAudioIoDevice::choosePeriod(100, 480, 48, 128, 2048), 128u);
    EXPECT_EQ(WindowsAudioIoDevice::choosePeriod(200, 480, 48, 128, 2048), 240u);
    EXPECT_EQ(WindowsAudioIoDevice::choosePeriod(5000, 480, 48, 128, 2048), 2048u);
    // Durations are in units of 100 ns. 272 frames at 48000 Hz last 56666.67 units, which rounds
    // to 56667.
    EXPECT_EQ(WindowsAudioIoDevice::exclusiveDuration(30000, 48000), 56667);
}

TEST_F(WasapiTest, SharedStreamsCutOddEndpointBuffersIntoBlocks) {
    // A block has to divide the buffer evenly: 1056 is 2 * 528 and 1057 is 7 * 151. 1051 is prime,
    // so the block is the whole buffer, a size the engine does not take; that case is opened but
    // not run.
    const struct {
        uint32 buffer;
        int32 block;
        bool engineAccepts;
    } cases[] = {{1056, 528, true}, {1057, 151, true}, {1051, 1051, false}};
    for (const auto& c : cases) {
        mSpeakers.mSharedBufferFrames = c.buffer;
        openDevice();
        EXPECT_EQ(mDevice->blockSize(), c.block) << c.buffer;
        EXPECT_EQ(mDevice->bufferFrames(), static_cast<int32>(c.buffer));
        EXPECT_EQ(engine::IoDevice::isSupportedBlockSize(c.block), c.engineAccepts);
        if (c.engineAccepts) {
            // Blocks of that size run through an engine, and only whole blocks fit the buffer.
            mDevice->start();
            attachEngine();
            mOut->fillConstantPair(0.25f, -0.25f);
            renderStep(0);
            EXPECT_GT(mDevice->framesQueued(), c.block);
            EXPECT_EQ(mDevice->framesQueued() % c.block, 0);
            mDevice->stop();
            mEngine.reset();
        }
        mDevice->close();
        mDevice = nullptr;
        mApi->unload();
    }
}

TEST_F(WasapiTest, AClient3StreamUsesTheChosenPeriodAsItsBlock) {
    mSpeakers.mHasClient3 = true;
    mSpeakers.mEngineMinimumPeriod = 128;
    // With a step of 48 the 200 frames asked for become 240, which is above the minimum of 128 set
    // here. Period, block size and both latencies then have to agree on that number.
    mModel->setSelectedBlockSize(200);
    openDevice();
    const FakeCoreAudio::StreamInfo info = FakeCoreAudio::instance().streamInfo(kSpeakers);
    EXPECT_TRUE(info.viaClient3);
    EXPECT_EQ(info.period, 240u);
    EXPECT_EQ(mDevice->blockSize(), 240);
    EXPECT_EQ(mDevice->outputLatency(), 240); // the current engine period
    EXPECT_EQ(mModel->getActiveOutputLatency(), 240);
    EXPECT_EQ(info.displayName, u"Ostrel Suite");
    EXPECT_EQ(mDevice->driverCode(), 3);
    EXPECT_EQ(text(mDevice->inputDeviceName()), "{0.0.0.00000000}.{speakers}");
    EXPECT_EQ(text(mDevice->outputDeviceName()), "Speakers");
}

TEST_F(WasapiTest, ExclusiveStreamsNegotiateRateDurationAndAlignment) {
    mApi->setExclusiveMode(true);
    mSpeakers.mExclusiveRates = {48000}; // not 44,100
    // A rate of 0 leaves the choice to the device, which has to settle on 48000, the one rate this
    // endpoint takes in exclusive mode.
    mModel->setSelectedSampleRate(0.0);
    openDevice();
    FakeCoreAudio::StreamInfo info = FakeCoreAudio::instance().streamInfo(kSpeakers);
    EXPECT_EQ(mDevice->sampleRate(), 48000.0);
    EXPECT_EQ(info.mode, ShareMode::Exclusive);
    // No block size is selected, so this is the 272-frame duration from the rules test. The
    // periodicity has to match it, as WASAPI demands of event-driven exclusive streams.
    EXPECT_EQ(info.bufferDuration, 56667);
    EXPECT_EQ(info.periodicity, 56667);
    EXPECT_EQ(info.format.wBitsPerSample, 16); // the first accepted candidate: 16-bit extensible
    EXPECT_EQ(info.format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(mDevice->blockSize(), mDevice->bufferFrames());
    mDevice->close();
    mApi->unload();

    // A buffer the endpoint cannot align is asked for again at the size it names.
    mSpeakers.mExclusiveAlignment = 64;
    // 500 is not a multiple of 64; the next one is 8 * 64 = 512, and buffer and block both end up
    // there.
    mModel->setSelectedBlockSize(500);
    openDevice();
    info = FakeCoreAudio::instance().streamInfo(kSpeakers);
    EXPECT_EQ(info.bufferFrames, 512u);
    EXPECT_EQ(mDevice->blockSize(), 512);
}

TEST_F(WasapiTest, AMixFormatTheEndpointRefusesFailsWithBothDescriptions) {
    // The mix format runs at 48000 Hz while the endpoint now takes just 44100, so the shared
    // format check fails and offers the 16-bit format below as its closest match.
    mSpeakers.mSharedFormats.clear();
    mSpeakers.mSharedRates = {44100};
    mSpeakers.mClosestMatch = makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 16, 16, false, 44100);
    try {
        openDevice();
        FAIL() << "opened";
    } catch (const base::core::IOException& e) {
        const std::string message = text(e.getMessage());
        // rfind() with position 0 can match only at the start, so this tests a prefix. The tag
        // 0xfffe is WAVE_FORMAT_EXTENSIBLE, so the real sample type is in the SubFormat, here the
        // one for IEEE float.
        EXPECT_EQ(message.rfind("Couldn't find compatible format with AudioClient.\n\nGetMixFormat returned:\n"
                                "wFormatTag: 0xfffe\nnChannels: 2\nnSamplesPerSec: 48000\n",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find("SubFormat: 00000003-0000-0010-8000-00aa00389b71\n\nIsFormatSupported returned "
                               "closest match:\nwFormatTag: 0xfffe"),
                  std::string::npos)
            << message;
    }
}

/// One conversion row: the endpoint's format and what each engine sample becomes there.
struct ConversionRow {
    const char* name;
    WaveFormat format;
    std::vector<int64> expected; ///< per sample of kSamples, as a signed integer (float rows: bit pattern)
};

// Gives a float's bits as a signed integer, so float rows compare exactly and share one table type
// with the integer rows. The bits of -1.0f come out negative here and in readSample() alike, since
// both go through int32.
int64 floatBits(float x) {
    int32 bits = 0;
    std::memcpy(&bits, &x, 4);
    return bits;
}

int64 readSample(const uint8* p, const WaveFormat& f) {
    if (f.wBitsPerSample == 16) {
        int16 v = 0;
        std::memcpy(&v, p, 2);
        return v;
    }
    // The three bytes go into the upper part of a 32-bit word, and shifting back by 8 carries the
    // sign down. The bytes 00 00 80 become 0x80000000 and then -8388608.
    if (f.wBitsPerSample == 24)
        return static_cast<int32>(static_cast<uint32>(p[0]) << 8 | static_cast<uint32>(p[1]) << 16 |
                                  static_cast<uint32>(p[2]) << 24) >>
               8;
    // Float samples take this path too and come back as their bit pattern, matching floatBits().
    int32 v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

TEST_F(WasapiTest, EveryEndpointFormatGetsItsConversionAndUnmappedChannelsStaySilent) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Besides ordinary values these cover both full scales, values beyond them and NaN, which must
    // become 0. There are eight, so the pattern fits a 256-frame block 32 times.
    const std::vector<float> samples = {1.0f, -1.0f, 0.5f, 1.5f, nan, -0.3f, 0.99999f, -2.0f};
    // Integer rows scale by 2 to the power of bits minus one and then cap: -0.3 * 32768 is -9830.4
    // and becomes -9830, while 1.0 would give 32768 and stops at 32767. The 32-bit rows stop at
    // 2147483520, the largest float below 2^31. With 24 valid bits in 32 the sample fills the word
    // from the top, so that row repeats the int32 values.
    const std::vector<ConversionRow> rows = {
        {"float",
         makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 32, true, 48000),
         {floatBits(1.0f), floatBits(-1.0f), floatBits(0.5f), floatBits(1.0f), 0, floatBits(-0.3f),
          floatBits(0.99999f), floatBits(-1.0f)}},
        {"int16", makeWaveFormat(WAVE_FORMAT_PCM, 16, 0, false, 48000),
         {32767, -32768, 16384, 32767, 0, -9830, 32767, -32768}},
        {"int24", makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 24, 24, false, 48000),
         {8388607, -8388608, 4194304, 8388607, 0, -2516582, 8388524, -8388608}},
        {"int32", makeWaveFormat(WAVE_FORMAT_PCM, 32, 0, false, 48000),
         {2147483520, -2147483647 - 1, 1073741824, 2147483520, 0, -644245120, 2147462144, -2147483647 - 1}},
        {"int24in32", makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 24, false, 48000),
         {2147483520, -2147483647 - 1, 1073741824, 2147483520, 0, -644245120, 2147462144, -2147483647 - 1}},
    };
    mApi->setExclusiveMode(true);
    mModel->setSelectedBlockSize(256);
    for (const ConversionRow& row : rows) {
        SCOPED_TRACE(row.name);
        WaveFormat accepted = row.format;
        // The fake is given the format with a rate of 0, while the device must arrive at
        // row.format with its 48000 filled in; the comparison of the whole structure below checks
        // that.
        accepted.nSamplesPerSec = 0;
        mSpeakers.mExclusiveFormats = {accepted};
        openDevice();
        ASSERT_EQ(std::memcmp(&mDevice->format(), &row.format, sizeof(WaveFormat)), 0);
        mDevice->start();
        attachEngine();
        // Both channel orders of the identity (the whole-block form) and a map that skips channel 1.
        for (const std::vector<int32>& map : {std::vector<int32>{0, 1}, std::vector<int32>{0, -1}}) {
            mMap = map;
            // The buffer can be marked as constant, so the mark is taken off before different
            // samples are written into it.
            mOut->setConstant(false);
            for (int32 f = 0; f < 256; ++f) {
                mOut->samples()[2 * f] = samples[static_cast<std::size_t>(f % 8)];
                // The right channel runs three samples ahead of the left, so swapped or duplicated
                // channels would show up in the comparison.
                mOut->samples()[2 * f + 1] = samples[static_cast<std::size_t>((f + 3) % 8)];
            }
            // The played bytes already include what was queued before this pass, so the new block
            // starts at the old size.
            const std::size_t before = played().size();
            renderStep(256);
            const std::vector<uint8> out = played();
            ASSERT_GE(out.size(), before + 256u * row.format.nBlockAlign);
            const uint8* block = out.data() + before;
            const int32 bytes = row.format.wBitsPerSample / 8;
            for (int32 f = 0; f < 256; ++f) {
                const uint8* frame = block + f * row.format.nBlockAlign;
                ASSERT_EQ(readSample(frame, row.format), row.expected[static_cast<std::size_t>(f % 8)]) << f;
                const int64 right = map[1] < 0 ? 0 : row.expected[static_cast<std::size_t>((f + 3) % 8)];
                ASSERT_EQ(readSample(frame + bytes, row.format), right) << f;
            }
        }
        mDevice->stop();
        mEngine.reset();
        mDevice->close();
        mDevice = nullptr;
        mApi->unload();
    }
}

TEST_F(WasapiTest, AFormatWeDoNotConvertAndBlocksWithoutAnEngineGoOutSilent) {
    // An 8-bit format opens and streams, but there is no conversion for it. In the first half no
    // engine is attached either, and the blocks released so far must carry the silent flag.
    mSpeakers.mMixFormat = makeWaveFormat(WAVE_FORMAT_PCM, 8, 0, false, 48000);
    mSpeakers.mSharedFormats.clear();
    openDevice();
    mDevice->start();
    renderStep(0);
    FakeCoreAudio::StreamInfo info = FakeCoreAudio::instance().streamInfo(kSpeakers);
    EXPECT_GT(info.releases, 1);
    EXPECT_EQ(info.silentReleases, info.releases);

    // Now an engine delivers 0.5, so the missing conversion alone has to keep the output at zero.
    attachEngine();
    mOut->fillConstantPair(0.5f, 0.5f);
    renderStep(0);
    for (uint8 byte : played())
        ASSERT_EQ(byte, 0); // never the 0xA5 the endpoint handed out
}

TEST_F(WasapiTest, TwoInternalBlocksLandAtTheirOffsets) {
    mApi->setExclusiveMode(true);
    mSpeakers.mExclusiveFormats = {makeWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 32, 0, true, 0)};
    mModel->setSelectedBlockSize(512);
    openDevice();
    ASSERT_EQ(mDevice->blockSize(), 512);
    mDevice->start();
    attachEngine();
    // attachEngine() has already started the engine, so the override is followed by a second
    // start() below. A 512-frame block then runs the root twice, at offsets 0 and 256.
    mEngine->mInternalBlockOverride = 256;
    mRoot->mHook = [](void* context, int32 run) {
        auto* self = static_cast<WasapiTest*>(context);
        const engine::test::RootRun& r = self->mRoot->runAt(run);
        // Each run fills mOut with its own level, 1/8 for run 0 and 2/8 for run 1, so the output
        // tells which run wrote a frame.
        self->mOut->fillConstantPair(static_cast<float>(run + 1) / 8, 0.0f);
        self->mDevice->writeOutputs(*self->mOut, self->mMap.data(), 2, r.mFrames, r.mOffset);
    };
    mEngine->start();
    renderStep(512);
    const std::vector<uint8> out = played();
    // A frame is two 32-bit floats, 8 bytes. The first 512 frames were queued before the engine
    // rendered; the second 512 came from the step.
    ASSERT_EQ(out.size(), 2u * 512 * 8);
    float first = 0;
    float second = 0;
    // Frame 255 is the last of the first internal block and frame 256 the first of the second, so
    // an offset wrong by a single frame would show.
    std::memcpy(&first, out.data() + 512 * 8 + 255 * 8, 4);
    std::memcpy(&second, out.data() + 512 * 8 + 256 * 8, 4);
    EXPECT_EQ(first, 0.125f);
    EXPECT_EQ(second, 0.25f);
}

TEST_F(WasapiTest, TheFrameClockDoesNotDriftAtRatesThatDoNotDivideTheClock) {
    mSpeakers.mSharedRates = {44100};
    mSpeakers.mMixFormat = makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 32, true, 44100);
    // The buffer holds two blocks of 441 frames, each exactly 10 ms at 44100 Hz.
    mSpeakers.mSharedBufferFrames = 882;
    mModel->setSelectedSampleRate(44100.0);
    openDevice();
    ASSERT_EQ(mDevice->blockSize(), 441);
    mDevice->start();
    renderStep(441); // fills the buffer: two blocks queued
    // The tolerance is 1000 ns over 2000 blocks, about 20 s of sound. A rounding error of just 1
    // ns per block that piled up would reach 2000 ns and fail.
    for (int32 i = 0; i < 2000; ++i) {
        renderStep(441);
        // One block is still queued ahead of the one being rendered: 10 ms, however long the stream ran.
        ASSERT_NEAR(static_cast<double>(mDevice->lastLeadNanos()), 10000000.0, 1000.0) << i;
    }
}

TEST_F(WasapiTest, AnInvalidatedEndpointEndsTheStreamAndTheDeviceOpensAgainLater) {
    openDevice();
    mDevice->start();
    waitStarted();
    FakeCoreAudio::instance().invalidate(kSpeakers);
    runPostedUntil(1); // the callback thread woke, found the endpoint gone and reported it
    EXPECT_EQ(mApi->mSent, std::vector<std::string>{"died Device made unavailable"});
    EXPECT_FALSE(mDevice->renderBlock());
    // Nothing here catches an exception, so stopping and closing have to succeed on a lost
    // endpoint. The same device object is then opened again, first in vain and, once the endpoint
    // is restored, with success.
    mDevice->stop();
    mDevice->close();
    try {
        mDevice->open();
        FAIL() << "opened an invalidated endpoint";
    } catch (const base::core::IOException& e) {
        EXPECT_EQ(text(e.getMessage()), "Output device Speakers unavailable.");
    }
    FakeCoreAudio::instance().restore(kSpeakers);
    mDevice->open();
    mDevice->start();
    renderStep(0); // the new stream runs
}

TEST_F(WasapiTest, AFailureOnTheCallbackThreadEndsOnlyThatThread) {
    mSpeakers.mBufferFailure = E_FAIL;
    mSpeakers.mFailBufferAfter = 1; // the pre-roll succeeds, the first render step fails
    openDevice();
    mDevice->start();
    waitStarted();
    FakeCoreAudio::instance().step(kSpeakers, 0);
    runPostedUntil(1);
    ASSERT_EQ(mApi->mSent.size(), 1u);
    // Only the start is compared, since an error text goes on with the source file and line.
    // E_FAIL is 0x80004005, which gives the code 0x4005 and facility 0x0.
    EXPECT_EQ(mApi->mSent[0].rfind("died Exception thrown in WASAPI callback thread: IAudioRenderClient::GetBuffer "
                                   "returned error code: 0x4005, facility: 0x0",
                                   0),
              0u)
        << mApi->mSent[0];
    // The thread has already ended by itself, and stop() must still return normally because the
    // stream does not refuse.
    mDevice->stop();
}

TEST_F(WasapiTest, StopJoinsTheThreadEvenWhenTheStreamRefusesToStop) {
    SmartPtr<WindowsAudioIoDevice> unopened = new WindowsAudioIoDevice(mModel.get(), false, mApi.get());
    try {
        unopened->stop();
        FAIL() << "stopped";
    } catch (const base::core::IOException& e) {
        EXPECT_EQ(text(e.getMessage()), "No outputAudioClient set.");
    }
    mSpeakers.mStopResult = AUDCLNT_E_NOT_INITIALIZED;
    openDevice();
    mDevice->start();
    EXPECT_TRUE(mDevice->isProcessing());
    // The stream's error has to reach the caller, but not before the thread is joined: otherwise
    // the thread could still be using the device while TearDown closes it. The check below shows
    // that processing has ended despite the exception.
    EXPECT_THROW(mDevice->stop(), base::core::IOException);
    EXPECT_FALSE(mDevice->isProcessing());
}

} // namespace
} // namespace vnl::preferences
