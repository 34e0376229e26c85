/*
 * Checks AudioEvent and the scriptable audio backend through the enumerator, endpoint, client and
 * render client interfaces. The fixture scripts one render endpoint in the process-wide fake
 * before it creates an enumerator; a test that needs other settings edits them and configures the
 * fake again before it activates a client. The tests then play the hardware's part by stepping,
 * invalidating or changing the endpoint, and check what the client side sees. The fake outlives
 * each test, so the fixture resets it afterwards.
 */
#include "platform/core-audio/AudioEvent.h"
#include "platform/core-audio/CoreAudio.h"
#include "platform/core-audio/FakeCoreAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform::core_audio {
namespace {

/// Counts its callbacks and the threads they came on.
class CountingClient : public NotificationClient {
public:
    HResult queryInterface(const Guid&, void**) override { return E_NOINTERFACE; }
    // The count starts at one for the test's own hold, and reaching zero deletes nothing, so the
    // object can live on the test's stack.
    uint32 addRef() override { return ++mCount; }
    uint32 release() override { return --mCount; }
    // Runs on the fake's notification thread and writes plain fields. The test can read them
    // without a lock because setState waits for that thread before it returns.
    HResult onDeviceStateChanged(const char16_t* id, uint32 state) override {
        mLastId = id;
        mLastState = state;
        mForeign = std::this_thread::get_id() != mOwner;
        return S_OK;
    }
    HResult onDeviceAdded(const char16_t*) override { return S_OK; }
    HResult onDeviceRemoved(const char16_t*) override { return S_OK; }
    HResult onDefaultDeviceChanged(DataFlow, Role, const char16_t* id) override {
        mNullDefault = id == nullptr;
        return S_OK;
    }
    HResult onPropertyValueChanged(const char16_t*, const PropertyKey&) override { return S_OK; }

    std::atomic<uint32> mCount{1};
    std::u16string mLastId;
    uint32 mLastState = 0;
    bool mForeign = false;
    bool mNullDefault = false;
    // Taken where the object is built, on the test's thread, so a callback made directly from
    // setState would leave mForeign false.
    std::thread::id mOwner = std::this_thread::get_id();
};

TEST(AudioEvent, WaitForAnyTakesTheFirstSetEventAndClearsOnlyAutoResetOnes) {
    SmartPtr<AudioEvent> autoReset = new AudioEvent(false, false);
    SmartPtr<AudioEvent> manual = new AudioEvent(true, false);
    AudioEvent* both[] = {autoReset.get(), manual.get()};
    EXPECT_EQ(AudioEvent::waitForAny(both, 2, 0), AudioEvent::kWaitTimeout);
    manual->set();
    EXPECT_EQ(AudioEvent::waitForAny(both, 2, 0), 1);
    EXPECT_TRUE(manual->isSet());
    autoReset->set();
    // Both events are set here and the lower index wins. Taking the auto-reset event clears it,
    // while the manual one stays set.
    EXPECT_EQ(AudioEvent::waitForAny(both, 2, 0), 0);
    EXPECT_FALSE(autoReset->isSet());
    std::thread setter([&] { autoReset->set(); });
    // The manual event is still set and would end the wait at once, so this array leaves it out.
    // An auto-reset event stays set until a wait takes it, so the setter may run before or during
    // the wait.
    AudioEvent* first[] = {autoReset.get()};
    EXPECT_EQ(AudioEvent::waitForAny(first, 1, AudioEvent::kInfinite), 0);
    setter.join();
    EXPECT_EQ(AudioEvent::waitForAny(nullptr, 1, 0), AudioEvent::kWaitFailed);
}

class FakeCoreAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeCoreAudio::instance().configure({mSpeakers});
        ASSERT_EQ(createDeviceEnumerator(mEnumerator), S_OK);
    }
    void TearDown() override {
        // The enumerator goes first, so the fixture no longer holds it when the fake drops the
        // scripted endpoints.
        mEnumerator = nullptr;
        FakeCoreAudio::instance().reset();
    }
    SmartPtr<AudioClient> activate() {
        SmartPtr<Endpoint> endpoint;
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // cannot stand in a function that returns one.
        EXPECT_EQ(mEnumerator->getDevice(mSpeakers.mId, endpoint), S_OK);
        SmartPtr<AudioClient> client;
        EXPECT_EQ(endpoint->activate(client), S_OK);
        return client;
    }

    // The endpoint as the test wants it. An edit reaches the fake only through another configure
    // call.
    FakeEndpointSettings mSpeakers;
    SmartPtr<DeviceEnumerator> mEnumerator;
};

TEST_F(FakeCoreAudioTest, SharedStreamsTakeTheScriptedOddBufferSizes) {
    for (uint32 frames : {1056u, 1057u, 1051u}) {
        mSpeakers.mSharedBufferFrames = frames;
        // The enumerator from SetUp stays in use; activate() looks the endpoint up again by its
        // id, which the edit left alone.
        FakeCoreAudio::instance().configure({mSpeakers});
        SmartPtr<AudioClient> client = activate();
        ASSERT_EQ(client->initialize(ShareMode::Shared, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, mSpeakers.mMixFormat),
                  S_OK);
        uint32 size = 0;
        EXPECT_EQ(client->getBufferSize(size), S_OK);
        EXPECT_EQ(size, frames);
    }
}

TEST_F(FakeCoreAudioTest, ReleasedFramesArePlayedAndInvalidationWakesTheStream) {
    SmartPtr<AudioClient> client = activate();
    ASSERT_EQ(client->initialize(ShareMode::Shared, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, mSpeakers.mMixFormat),
              S_OK);
    SmartPtr<AudioEvent> event = new AudioEvent(false, false);
    ASSERT_EQ(client->setEventHandle(event.get()), S_OK);
    SmartPtr<AudioRenderClient> render;
    ASSERT_EQ(client->getRenderClient(render), S_OK);
    uint8* data = nullptr;
    ASSERT_EQ(render->getBuffer(4, data), S_OK);
    EXPECT_EQ(data[0], 0xA5); // what nobody writes is garbage
    data[0] = 7;
    ASSERT_EQ(render->releaseBuffer(4, 0), S_OK);
    ASSERT_EQ(render->getBuffer(4, data), S_OK);
    ASSERT_EQ(render->releaseBuffer(4, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    const std::vector<uint8> played = FakeCoreAudio::instance().playedBytes(mSpeakers.mId);
    // Frames are recorded on release, before the stream has started. Two packets of 4 frames at 8
    // bytes a frame make 64 bytes, so byte 32 is the first of the silent packet.
    ASSERT_EQ(played.size(), 64u);
    EXPECT_EQ(played[0], 7);
    EXPECT_EQ(played[32], 0);
    uint32 padding = 0;
    EXPECT_EQ(client->getCurrentPadding(padding), S_OK);
    EXPECT_EQ(padding, 8u);

    ASSERT_EQ(client->start(), S_OK);
    // Of the 8 queued frames 6 are played, which leaves a padding of 2; the result 1 is the number
    // of streams stepped.
    EXPECT_EQ(FakeCoreAudio::instance().step(mSpeakers.mId, 6), 1);
    EXPECT_EQ(client->getCurrentPadding(padding), S_OK);
    EXPECT_EQ(padding, 2u);
    EXPECT_TRUE(event->isSet());
    // Cleared by hand, so that the next check can only pass if invalidate() itself signals the
    // event.
    event->reset();
    FakeCoreAudio::instance().invalidate(mSpeakers.mId);
    EXPECT_TRUE(event->isSet());
    EXPECT_EQ(client->getCurrentPadding(padding), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(render->getBuffer(4, data), AUDCLNT_E_DEVICE_INVALIDATED);
    SmartPtr<Endpoint> endpoint;
    // An invalidated endpoint can still be looked up by id; it is activation that fails. The same
    // endpoint object activates again after restore().
    ASSERT_EQ(mEnumerator->getDevice(mSpeakers.mId, endpoint), S_OK);
    SmartPtr<AudioClient> again;
    EXPECT_EQ(endpoint->activate(again), AUDCLNT_E_DEVICE_INVALIDATED);
    FakeCoreAudio::instance().restore(mSpeakers.mId);
    EXPECT_EQ(endpoint->activate(again), S_OK);
    EXPECT_EQ(client->stop(), S_OK);
}

TEST_F(FakeCoreAudioTest, ExclusiveBuffersThatAreNotAlignedAskForTheAlignedSize) {
    mSpeakers.mExclusiveAlignment = 64;
    FakeCoreAudio::instance().configure({mSpeakers});
    SmartPtr<AudioClient> client = activate();
    const WaveFormat format = makeWaveFormat(WAVE_FORMAT_EXTENSIBLE, 16, 16, false, 48000);
    // The durations are in 100-ns units: 100000 is 10 ms, or 480 frames at 48000 Hz. 480 is not a
    // multiple of 64, so the call is refused, and getBufferSize then gives the next multiple, 512,
    // for the caller to retry with.
    EXPECT_EQ(client->initialize(ShareMode::Exclusive, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 100000, 100000, format),
              AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED);
    uint32 size = 0;
    EXPECT_EQ(client->getBufferSize(size), S_OK);
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(client->isFormatSupported(ShareMode::Exclusive, format, nullptr, nullptr), S_OK);
    EXPECT_EQ(client->isFormatSupported(ShareMode::Shared, format, nullptr, nullptr), AUDCLNT_E_UNSUPPORTED_FORMAT);
}

TEST_F(FakeCoreAudioTest, NotificationsArriveOnAnotherThreadAndRegistrationHoldsAReference) {
    CountingClient client;
    ASSERT_EQ(mEnumerator->registerEndpointNotificationCallback(&client), S_OK);
    // One reference is the test's own and one is held by the registration.
    EXPECT_EQ(client.mCount.load(), 2u);
    FakeCoreAudio::instance().setState(mSpeakers.mId, DEVICE_STATE_UNPLUGGED, true);
    EXPECT_EQ(client.mLastId, mSpeakers.mId);
    EXPECT_EQ(client.mLastState, DEVICE_STATE_UNPLUGGED);
    EXPECT_TRUE(client.mForeign);
    FakeCoreAudio::instance().setDefault(DataFlow::Render, Role::Multimedia, u"", true);
    EXPECT_TRUE(client.mNullDefault);
    SmartPtr<Endpoint> none;
    EXPECT_EQ(mEnumerator->getDefaultAudioEndpoint(DataFlow::Render, Role::Multimedia, none), E_NOTFOUND);
    mEnumerator = nullptr; // a client still registered is released with its enumerator
    EXPECT_EQ(client.mCount.load(), 1u);
    EXPECT_EQ(FakeCoreAudio::instance().registeredClients(), 0);
}

} // namespace
} // namespace platform::core_audio
