/*
 * Drives the host API and the device it creates through a fake driver library, so that listing,
 * probing, opening and block switches run without hardware. SetUp writes a temporary registry
 * file, reloads the driver list from it and takes the control object of the same library the
 * registry names. Tests change mSettings first, then call configure or openDevice, since the fake
 * sees new settings only through configure. Once a device runs, each step of the control plays one
 * buffer switch. Results are read from the recording subclasses, the device and the fake's own
 * buffers.
 */
#include "engine/core/port/AudioBuffer.h"
#include "engine/slave/model/asio/ASIOIoDevice.h"
#include "engine/slave/model/asio/AsioAudioHostApi.h"
#include "platform/asio/AsioHost.h"
#include "platform/asio/FakeAsioControl.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "engine/slave/model/AudioIoDevice.h"
#include "schema/vantel_preferences/VantelPreferencesModule.h"
#include "solvane/lib/core/Model.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace vnl::preferences {
namespace {

using base::core::int32;
using base::core::String;
using namespace platform::asio;

constexpr const char* kFirstId = "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b21";
constexpr const char* kSecondId = "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b22";

/// The preferences module registered (in the process's model when a test made one).
void ensureModules() {
    // The static initialiser runs once per process, so the modules are registered a single time
    // however many tests call this.
    static const bool done = [] {
        solvane::core::Model* model = nullptr;
        if (core::VantelCoreModule::hasInstance()) {
            model = core::VantelCoreModule::getInstance()->getModel();
        } else {
            model = new solvane::core::Model();
            // This reference is not given back here, so a model made by the tests outlives every
            // fixture.
            model->incrementRefCount();
            core::ensureCoreModules(*model);
        }
        ensurePreferencesModule(*model);
        return true;
    }();
    (void)done;
}

/// Records what the audio system sends instead of queueing it for a client.
class RecordingAsioAudioHostApi : public AsioAudioHostApi {
public:
    void addSelectableDeviceFromEngine(const String& name, const String& identifier, SelectableAudioDeviceState*,
                                       const String& parentName, const String&, const String&) override {
        // The three fields are joined with '|' so that one string comparison checks name,
        // identifier and parent together.
        mListed.push_back(name.toStdString() + "|" + identifier.toStdString() + "|" + parentName.toStdString());
    }
    void audioDeviceNotConnected(AudioIoDevice*) override { ++mNotConnected; }
    void audioDeviceAvailable(AudioIoDevice*) override { ++mAvailable; }

    std::vector<std::string> mListed;
    int mNotConnected = 0;
    int mAvailable = 0;
};

class RecordingAudioIoDevice : public AudioIoDevice {
public:
    void setBlockSizeRange(int32 preferred, int32 min, int32 max, int32 granularity, bool) override {
        // Kept in argument order: preferred, minimum, maximum, granularity. The last argument is
        // dropped.
        mRange = {preferred, min, max, granularity};
    }
    void setSupportedSampleRates(const std::vector<double>& rates) override { mRates = rates; }

    std::vector<int32> mRange;
    std::vector<double> mRates;
};

/// Two fake drivers in a registry file; a selected model device for the first one.
class AsioAudioHostApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureModules();
        char name[] = "/tmp/asio-registry-XXXXXX";
        // mkstemp fills in the X's of the array in place, which is why the name is no string
        // constant. Only the created path is needed, so the descriptor is closed and the file is
        // reopened as a stream.
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        mPath = name;
        // One line per driver, tab-separated: identifier, description, library path. Both entries
        // name the same library, and the second description has 130 characters so that it exceeds
        // the listing's limit.
        std::ofstream(mPath) << kFirstId << "\tFake One\t" << OSTREL_FAKE_ASIO_LIBRARY << "\n"
                             << kSecondId << "\t" << std::string(130, 'd') << "\t" << OSTREL_FAKE_ASIO_LIBRARY << "\n";
        // The variable has to be set before the reload, which would otherwise not see this file.
        setenv(AsioDriverList::kRegistryVariable, mPath.c_str(), 1);
        asioReloadDriverList();
        // Loading a path that is already loaded yields the same object, so the control found here
        // acts on the drivers the host creates from that library.
        void* library = dlopen(OSTREL_FAKE_ASIO_LIBRARY, RTLD_NOW);
        ASSERT_NE(library, nullptr);
        mControl = reinterpret_cast<FakeAsioControlFunction>(dlsym(library, kFakeControlEntry))();
        mControl->configure(mSettings);
        mApi = new RecordingAsioAudioHostApi();
        mApi->bindRelationships();
        mModel = new RecordingAudioIoDevice();
        mModel->bindRelationships();
        mModel->setIdentifier(kFirstId);
        // 256 frames at 48 kHz are the selection tests start from; a test that wants the driver's
        // own values sets both to zero.
        mModel->setSelectedBlockSize(256);
        mModel->setSelectedSampleRate(48000.0);
        mApi->setSelectedAudioDevice(mModel.get());
    }
    void TearDown() override {
        // A test that closes the device itself also clears mDevice, so it is not stopped and
        // closed a second time here.
        if (mDevice != nullptr) {
            mDevice->stop();
            mDevice->close();
        }
        mDevice = nullptr;
        mApi->setSelectedAudioDevice(nullptr);
        asioExit();
        unsetenv(AsioDriverList::kRegistryVariable);
        // Reloaded after the variable is gone, so that no later test sees entries of the deleted
        // file.
        asioReloadDriverList();
        unlink(mPath.c_str());
    }

    /// Creates, opens and starts the device of the selected driver.
    void openDevice() {
        // Applied again because a test may have changed mSettings since SetUp, and the driver must
        // meet the new values when it is created.
        mControl->configure(mSettings);
        // 42 is an arbitrary mark that a test reads back from the driver as lastSysRef.
        base::core::SmartPtr<AudioHostApiIoDevice> device = mApi->createIoDevice(42);
        ASSERT_NE(device, nullptr);
        mDevice = dynamic_cast<ASIOIoDevice*>(device.get());
        ASSERT_NE(mDevice, nullptr);
        mDevice->open();
        mDevice->start();
    }

    // `half` is 0 or 1, and false selects the output side. The cast fits only while the channel's
    // sample type is a 32-bit one.
    int32* output(int32 channel, int32 half) { return static_cast<int32*>(mControl->buffer(false, channel, half)); }

    std::string mPath;
    FakeAsioControl* mControl = nullptr;
    FakeAsioSettings mSettings;
    base::core::SmartPtr<RecordingAsioAudioHostApi> mApi;
    base::core::SmartPtr<RecordingAudioIoDevice> mModel;
    base::core::SmartPtr<ASIOIoDevice> mDevice;
};

TEST_F(AsioAudioHostApiTest, ListsEveryDriverAndCutsLongDescriptions) {
    mApi->listDevices();
    ASSERT_EQ(mApi->mListed.size(), 2u);
    EXPECT_EQ(mApi->mListed[0], std::string("Fake One|") + kFirstId + "|Fake One");
    // 124 characters and three dots make 127. The cut text is expected both as the name and as the
    // parent name.
    const std::string cut = std::string(124, 'd') + "...";
    EXPECT_EQ(mApi->mListed[1], cut + "|" + kSecondId + "|" + cut);
    EXPECT_EQ(mControl->liveDrivers(), 0); // listing instantiates nothing
}

TEST_F(AsioAudioHostApiTest, TheProbePublishesTheDriversCapabilitiesAndReleasesIt) {
    mSettings.mInputs = 4;
    mSettings.mOutputs = 6;
    mSettings.mRates[0] = 48000.0;
    mSettings.mRates[1] = 96000.0;
    // The two latencies differ so that publishing the input one as the output latency would show.
    mSettings.mInputLatency = 100;
    mSettings.mOutputLatency = 200;
    mControl->configure(mSettings);
    mApi->updateDeviceMetadata(mModel.get());
    EXPECT_EQ(mModel->getInputCount(), 4);
    EXPECT_EQ(mModel->getOutputCount(), 6);
    // In ASIO a granularity of -1 means sizes in powers of two, here from 64 to 2048.
    EXPECT_EQ(mModel->mRange, (std::vector<int32>{256, 64, 2048, -1}));
    EXPECT_EQ(mModel->mRates, (std::vector<double>{48000.0, 96000.0}));
    EXPECT_EQ(mModel->getActiveOutputLatency(), 200);
    EXPECT_EQ(mApi->mAvailable, 1);
    EXPECT_EQ(mControl->liveDrivers(), 0);

    // A driver that refuses to initialise is reported as not connected.
    mSettings.mInitSucceeds = false;
    mControl->configure(mSettings);
    mApi->updateDeviceMetadata(mModel.get());
    EXPECT_EQ(mApi->mNotConnected, 1);
    // Still the one from the first probe: a refused driver is not announced as available as well.
    EXPECT_EQ(mApi->mAvailable, 1);
}

TEST_F(AsioAudioHostApiTest, WhileADeviceIsOpenAnotherDriverIsNotProbed) {
    openDevice();
    base::core::SmartPtr<RecordingAudioIoDevice> other = new RecordingAudioIoDevice();
    other->bindRelationships();
    other->setIdentifier(kSecondId);
    mApi->updateDeviceMetadata(other.get());
    EXPECT_EQ(mApi->mAvailable, 0);
    // The second model keeps its initial count, which shows that nothing was published to it, and
    // the running driver goes on.
    EXPECT_EQ(other->getOutputCount(), 0);
    EXPECT_TRUE(mControl->isStarted());
}

// The two failures differ for the caller: no selection throws, while a selected identifier without
// a driver returns null and reports the device once as not connected.
TEST_F(AsioAudioHostApiTest, CreationFailsCleanlyWithoutADriver) {
    mApi->setSelectedAudioDevice(nullptr);
    EXPECT_THROW(mApi->createIoDevice(0), base::core::IOException);
    mModel->setIdentifier("00000000-0000-0000-0000-000000000000");
    mApi->setSelectedAudioDevice(mModel.get());
    EXPECT_EQ(mApi->createIoDevice(0), nullptr);
    EXPECT_EQ(mApi->mNotConnected, 1);
}

TEST_F(AsioAudioHostApiTest, OpenTakesTheDriversFormatAndLatencies) {
    // Zero means no choice, so the block size falls to the driver's preferred 256. The driver's
    // own rate is zero too, which leaves 48000, the one rate it accepts.
    mModel->setSelectedBlockSize(0);
    mModel->setSelectedSampleRate(0.0);
    mSettings.mSampleRate = 0.0;
    mSettings.mRates[0] = 48000.0; // 44,100 is not accepted
    mSettings.mRateCount = 1;
    mSettings.mPreferredBuffer = 256;
    openDevice();
    EXPECT_EQ(mControl->lastSysRef(), 42);
    EXPECT_EQ(mDevice->sampleRate(), 48000.0);
    EXPECT_EQ(mDevice->blockSize(), 256);
    EXPECT_EQ(mDevice->inputLatency(), 512);
    EXPECT_EQ(mDevice->outputLatency(), 512);
    EXPECT_EQ(mModel->getActiveOutputLatency(), 512);
    // open cleared both halves the driver handed over.
    EXPECT_EQ(output(1, 1)[255], 0);
    // The current device is set while one is open and is null again after close.
    EXPECT_EQ(currentAsioDevice(), mDevice.get());
    mDevice->stop();
    mDevice->close();
    EXPECT_EQ(currentAsioDevice(), nullptr);
    EXPECT_EQ(mControl->liveDrivers(), 0);
    mDevice = nullptr;
}

TEST_F(AsioAudioHostApiTest, ARateBelowTwentyKilohertzRefusesToOpen) {
    mModel->setSelectedSampleRate(0.0);
    mSettings.mSampleRate = 11025.0;
    mControl->configure(mSettings);
    // openDevice is not used because open has to throw here. Creation still succeeds: the rate is
    // judged at open.
    base::core::SmartPtr<AudioHostApiIoDevice> device = mApi->createIoDevice(0);
    ASSERT_NE(device, nullptr);
    try {
        device->open();
        FAIL() << "opened";
    } catch (const base::core::IOException& failure) {
        EXPECT_EQ(failure.getMessage(), String("invalid sample-rate in ASIO::open"));
    }
    // close must also cope with a device whose open failed part-way.
    device->close();
}

TEST_F(AsioAudioHostApiTest, WithoutAnEngineEveryHalfIsSilencedAtEachSwitch) {
    openDevice();
    for (int32 half = 0; half < 2; ++half) {
        // A non-zero pattern over the whole half, 256 samples of 4 bytes, so that a zero
        // afterwards can only come from the switch.
        std::memset(output(0, half), 0x33, 256 * 4);
        ASSERT_TRUE(mControl->step());
        EXPECT_EQ(output(0, half)[0], 0);
        EXPECT_EQ(output(0, half)[255], 0);
    }
    EXPECT_EQ(mDevice->framesPlayed(), 512);
    EXPECT_EQ(mControl->outputReadyCalls(), 3); // the open's probe and one per switch
}

TEST_F(AsioAudioHostApiTest, AMisbehavingDriversFirstPositionIsTakenAsItsStart) {
    mSettings.mStartPosition = 48000;
    openDevice();
    ASSERT_TRUE(mControl->step());
    // The start position counts once: 48256 after the first block and 48512 after the second.
    EXPECT_EQ(mDevice->framesPlayed(), 48000 + 256);
    ASSERT_TRUE(mControl->step());
    EXPECT_EQ(mDevice->framesPlayed(), 48000 + 512);
}

TEST_F(AsioAudioHostApiTest, ReadsAndWritesStayInsideTheMapAndTheRun) {
    mSettings.mInputTypes[0] = ASIOSTInt16LSB;
    mSettings.mInputTypes[1] = ASIOSTInt32LSB;
    openDevice();
    // Fetched after openDevice, because the driver's buffers exist only from then on and take the
    // types set above.
    auto* in0 = static_cast<base::core::int16*>(mControl->buffer(true, 0, 0));
    auto* in1 = static_cast<int32*>(mControl->buffer(true, 1, 0));
    for (int32 k = 0; k < 256; ++k) {
        // 0x4000 / 32768 is 0.5 and -0x40000000 / 2^31 is -0.5, so each channel shows which
        // conversion it got.
        in0[k] = 0x4000;
        in1[k] = -0x40000000;
    }
    engine::OwnedAudioBuffer buffer(engine::AudioBuffer::create(256, 2));
    // The map covers one channel only: the second buffer channel stays as it was.
    buffer->setConstant(false);
    for (int32 k = 0; k < 512; ++k)
        buffer->samples()[k] = 7.0f;
    const int32 map[2] = {0, 1};
    // One channel, 128 frames, from frame 128 of the driver's half. The offset applies to the
    // driver's side only: the samples land in buffer frames 0 to 127.
    mDevice->readInputs(*buffer, map, 1, 128, 128);
    EXPECT_EQ(buffer->sample(0, 0), 0.5f);
    EXPECT_EQ(buffer->sample(127, 0), 0.5f);
    EXPECT_EQ(buffer->sample(128, 0), 7.0f);
    EXPECT_EQ(buffer->sample(0, 1), 7.0f);
    mDevice->readInputs(*buffer, map, 2, 16, 0);
    EXPECT_EQ(buffer->sample(0, 1), -0.5f);
    // A run past the half-buffer is refused whole.
    buffer->samples()[0] = 7.0f;
    // 250 + 16 = 266 exceeds 256, and not even the six frames that would fit are copied.
    mDevice->readInputs(*buffer, map, 2, 16, 250);
    EXPECT_EQ(buffer->samples()[0], 7.0f);

    const int32 outputs[2] = {1, 5};
    buffer->fillConstantPair(0.5f, 0.25f);
    mDevice->writeOutputs(*buffer, outputs, 2, 256, 0);
    // Buffer channel 0 goes to driver output 1: 0.5 * 2^31 = 1073741824, over the whole half.
    EXPECT_EQ(output(1, 0)[0], 1073741824);
    EXPECT_EQ(output(1, 0)[255], 1073741824);
}

} // namespace
} // namespace vnl::preferences
