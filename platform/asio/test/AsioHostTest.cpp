/*
 * Checks the ASIO host from both ends: the parser that turns registry text into a driver list, and
 * the host calls that load, initialise and release the current driver. The fixture writes a
 * temporary registry with a missing library at index 0 and the fake driver at index 1, points the
 * environment variable at it and reloads the list. Tests then drive the host through its free
 * functions and watch the driver from inside through the fake library's control object.
 */
#include "platform/asio/AsioHost.h"
#include "platform/asio/FakeAsioControl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace platform::asio {
namespace {

constexpr const char* kFakeId = "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b21";

TEST(AsioDriverListTest, ReadsWellFormedLinesAndSkipsTheRest) {
    const std::string text = "# installed drivers\n"
                             "\n"
                             "{8D2A4C1E-93B7-4F0A-B6C1-0E5F7A9D3B21}\tFake Interface\t/usr/lib/fake.so\r\n"
                             "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b22\tSecond\t/opt/second.so\n"
                             "not-a-guid\tBroken\t/x.so\n"
                             "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b23\tRelative\tlib/x.so\n"
                             "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b24\t\t/x.so\n"
                             "8d2a4c1e-93b7-4f0a-b6c1-0e5f7a9d3b25 only spaces /x.so\n";
    std::vector<std::string> rejected;
    AsioDriverList list = AsioDriverList::parse(text, &rejected);
    // Two of the eight lines are drivers. The comment and the blank line are skipped silently, and
    // the other four are rejected: a bad id, a relative library path, an empty description, and
    // spaces where tabs belong.
    ASSERT_EQ(list.size(), 2);
    // The source line has braces, capitals and a carriage return before the newline, so this and
    // the path check below show that all three are normalised away.
    EXPECT_EQ(list.at(0).mIdentifier, base::core::String(kFakeId));
    EXPECT_EQ(list.at(0).mDescription, base::core::String("Fake Interface"));
    EXPECT_EQ(list.at(0).mLibraryPath, base::core::String("/usr/lib/fake.so"));
    EXPECT_EQ(list.at(1).mDescription, base::core::String("Second"));
    EXPECT_EQ(list.find(base::core::String(kFakeId)), 0);
    EXPECT_EQ(list.find(base::core::String("nothing")), -1);
    ASSERT_EQ(rejected.size(), 4u);
    // The number counts the comment and the blank line too: comment 1, blank 2, the two drivers 3
    // and 4, this one 5.
    EXPECT_EQ(rejected[0], "line 5: not a class id: not-a-guid");
}

TEST(AsioDriverListTest, GuidsNeedEveryDigitAndDash) {
    base::core::Guid guid;
    EXPECT_TRUE(AsioDriverList::parseGuid("00000000-0000-0000-0000-000000000000", guid));
    // Still 36 characters long, but split 7-5 instead of 8-4, so a length check alone would let it
    // through.
    EXPECT_FALSE(AsioDriverList::parseGuid("0000000-00000-0000-0000-000000000000", guid));
    EXPECT_FALSE(AsioDriverList::parseGuid("{00000000-0000-0000-0000-00000000000g}", guid));
    EXPECT_FALSE(AsioDriverList::parseGuid("{00000000-0000-0000-0000-000000000000", guid));
    EXPECT_FALSE(AsioDriverList::parseGuid("", guid));
}

/// A registry file naming the fake library (and one missing library), made current for the host.
class AsioHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/asio-registry-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        mPath = name;
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the reload below reads it.
        std::ofstream(mPath) << "aaaaaaaa-0000-0000-0000-000000000001\tMissing\t/nonexistent/driver.so\n"
                             << kFakeId << "\tFake\t" << OSTREL_FAKE_ASIO_LIBRARY << "\n";
        setenv(AsioDriverList::kRegistryVariable, mPath.c_str(), 1);
        asioReloadDriverList();
        // Opening a library that is already loaded yields the same instance, so the control object
        // sees the drivers the host creates.
        void* library = dlopen(OSTREL_FAKE_ASIO_LIBRARY, RTLD_NOW);
        ASSERT_NE(library, nullptr);
        mControl = reinterpret_cast<FakeAsioControlFunction>(dlsym(library, kFakeControlEntry))();
        // The handle is never closed and the library can outlive a test, so settings left by an
        // earlier test are overwritten here.
        mControl->configure(FakeAsioSettings());
    }
    void TearDown() override {
        asioExit();
        unsetenv(AsioDriverList::kRegistryVariable);
        asioReloadDriverList();
        unlink(mPath.c_str());
    }

    std::string mPath;
    FakeAsioControl* mControl = nullptr;
};

TEST_F(AsioHostTest, WithoutACurrentDriverEveryCallIsNotPresent) {
    int32 a = 0;
    int32 b = 0;
    double rate = 0;
    AsioDriverInfo info;
    EXPECT_EQ(asioInit(info), ASE_NotPresent);
    EXPECT_EQ(asioGetChannels(a, b), ASE_NotPresent);
    EXPECT_EQ(asioGetSampleRate(rate), ASE_NotPresent);
    EXPECT_EQ(asioStart(), ASE_NotPresent);
    EXPECT_EQ(asioCurrentDriverName(), "");
    EXPECT_FALSE(asioInstantiateDriver(0)); // its library is missing
    EXPECT_FALSE(asioInstantiateDriver(7));
    EXPECT_EQ(asioCurrentDriverIndex(), -1);
}

TEST_F(AsioHostTest, TheCurrentDriverInitialisesAndIsReleasedByExit) {
    ASSERT_TRUE(asioInstantiateDriver(1));
    EXPECT_EQ(asioCurrentDriverIndex(), 1);
    EXPECT_EQ(mControl->liveDrivers(), 1);
    AsioDriverInfo info;
    info.mAsioVersion = 2;
    info.mSysRef = 77;
    ASSERT_EQ(asioInit(info), ASE_OK);
    EXPECT_STREQ(info.mName, "Fake ASIO");
    EXPECT_EQ(mControl->lastSysRef(), 77);
    int32 inputs = 0;
    int32 outputs = 0;
    EXPECT_EQ(asioGetChannels(inputs, outputs), ASE_OK);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(asioExit(), ASE_OK);
    EXPECT_EQ(asioCurrentDriverIndex(), -1);
    EXPECT_EQ(mControl->liveDrivers(), 0);
}

TEST_F(AsioHostTest, ARefusedInitReleasesTheDriverAndAnswersNotPresent) {
    FakeAsioSettings settings;
    settings.mInitSucceeds = false;
    // The settings must be in place before the driver is asked to initialise.
    mControl->configure(settings);
    ASSERT_TRUE(asioInstantiateDriver(1));
    AsioDriverInfo info;
    EXPECT_EQ(asioInit(info), ASE_NotPresent);
    EXPECT_STREQ(info.mErrorMessage, "The fake driver refuses to start");
    EXPECT_EQ(asioCurrentDriverIndex(), -1);
    EXPECT_EQ(mControl->liveDrivers(), 0);
}

} // namespace
} // namespace platform::asio
