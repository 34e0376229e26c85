// The plug-in self-test: which names are modules, the report's form and its file, the lines a tested plug-in's
// notifications give, and the actions "test-local" and "test" run over a folder of plug-ins by the real program.

#include "base/core/MemoryStreams.h"
#include "base/core/SharedMemory.h"
#include "plugin-host/PluginSelfTest.h"
#include "plugin-host/test/HostRun.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/vst2/Vst2PluginApi.h"
#include "pluginhost/lib/vst3/Vst3PluginApi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;
namespace fs = std::filesystem;

// The SelfTestRun fixture links to this installed module under several names, so those runs load a
// real VST 2 plug-in. Where it is missing they are skipped, not failed; the other tests never
// touch the file.
const char* const kPlainVst2 = "/usr/lib/vst/ZamComp-vst.so";

std::string printed(const PluginTestResults& results) {
    std::vector<base::core::uint8> bytes;
    base::core::VectorOutputStream out(&bytes, base::core::LittleEndian);
    results.print(out);
    return std::string(bytes.begin(), bytes.end());
}

// A file that cannot be opened gives an empty string, so a missing report shows as a failed
// comparison in the test and not as an exception.
std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SelfTestTest, FileNamesNameTheirFormatCaseSensitively) {
    struct Case {
        const char* name;
        PluginApi* api;
    };
    PluginApi* vst2 = &Vst2PluginApi::instance();
    PluginApi* vst3 = &Vst3PluginApi::instance();
    // The null cases cover an extension in the wrong case, names that begin with a dot even though
    // their extension is known, an unknown extension and the empty name.
    for (const Case& c : {Case{"Synth.vst3", vst3}, Case{"Synth.vst", vst2}, Case{"Synth.dll", vst2},
                          Case{"Synth.so", vst2}, Case{"Synth.DLL", nullptr}, Case{".hidden.so", nullptr},
                          Case{".vst3", nullptr}, Case{"notes.txt", nullptr}, Case{"", nullptr}}) {
        EXPECT_EQ(pluginApiForName(String(c.name)), c.api) << c.name;
    }
}

TEST(SelfTestTest, TheReportListsPassedFailedAndMisbehavingDevices) {
    PluginApi* api = &Vst2PluginApi::instance();
    PluginTestResults results;
    results.mPassed.push_back({String("/p/a.so"), String(), api});
    // An entry prints as path, colon, device id. The id is empty here, so the line ends at the
    // colon.
    EXPECT_EQ(printed(results), "Passed plugins:\n\n    /p/a.so:\n\n\nPassed : 1 Failed: 0 Misbehaving: 0\n");
    // A run without a display says that no editor was opened.
    results.mDisplayAvailable = false;
    EXPECT_EQ(printed(results), "Passed plugins:\n\n    /p/a.so:\n\n\nPlugin GUIs not tested: no X display\n"
                                "\n\nPassed : 1 Failed: 0 Misbehaving: 0\n");
    // Switched back so that the next expected text has no line about the display.
    results.mDisplayAvailable = true;

    // Both errors for this entry land in one record with two texts, so b.so and c.vst3 make
    // "Failed: 2" although three texts were added. A failed record's heading is path:id: and an
    // empty id therefore gives "/p/b.so::". A line break inside a text is printed as it stands,
    // without indenting what follows.
    const PluginTestEntry broken{String("/p/b.so"), String(), api};
    results.addError(broken, String("Could not load"));
    results.addError(broken, String("second\ntext"));
    results.addError({String("/p/c.vst3"), String("id2"), api}, String("x"));
    // errorsFor gives the entry's record in the list it is handed and makes one when there is
    // none. The plug-in stays in mPassed, so a.so counts both as passed and as misbehaving.
    PluginTestResults::errorsFor(results.mPassed[0], results.mMisbehaving).mTexts.push_back(String("slow"));
    EXPECT_EQ(printed(results), "Passed plugins:\n\n    /p/a.so:\n"
                                "\n\nFailed plugins:\n\n/p/b.so::\n        Could not load\n        second\ntext\n"
                                "/p/c.vst3:id2:\n        x\n"
                                "\n\nMisbehaving plugins:\n\n/p/a.so::\n        slow\n"
                                "\n\nPassed : 1 Failed: 2 Misbehaving: 1\n");

    // The file goes into the folder, made when it does not exist yet; the failed records are the exit code.
    const fs::path folder = fs::path(::testing::TempDir()) / ("self-test-" + std::to_string(::getpid())) / "new";
    // Removing the parent as well leaves two missing folder levels, which report has to create
    // before it can write.
    fs::remove_all(folder.parent_path());
    // The 2 stands for b.so and c.vst3; the misbehaving a.so does not add to it.
    EXPECT_EQ(results.report(String(folder.string())), 2);
    EXPECT_EQ(readFile(folder / "test-results.txt"), printed(results));
    fs::remove_all(folder.parent_path());
}

TEST(SelfTestTest, EachNotificationOfATestedPlugInGivesItsLine) {
    PluginTestResults results;
    const PluginTestEntry entry{String("/p/a.so"), String("dev"), &Vst2PluginApi::instance()};
    TestingNotificationListener listener(entry, results);
    using N = PluginHostNotification;
    struct Case {
        N::Type type;
        int32 first, second, third;
        bool flag;
        const char* line;
    };
    // One type serves both ends of an edit: mFlag true gives the Begin line and false the End
    // line, hence the two rows that differ only there. The expected lines are compared character
    // by character, including the missing space in "(1,2)" of the menu item action.
    const Case cases[] = {
        {N::kUpdateAllParameters, 0, 0, 0, false, "UpdateAllParameterNotification"},
        {N::kBeginOrEndEditParameter, 4, 0, 0, true, "BeginParameterEditNotification(4)"},
        {N::kBeginOrEndEditParameter, 4, 0, 0, false, "EndParameterEdit(4)"},
        {N::kWindowMoved, 10, -20, 0, false, "PluginWindowMovedNotification(10, -20)"},
        {N::kTransportPlay, 0, 0, 0, false, "TransportPlayRequest()"},
        {N::kShowParameterContextMenu, 1, 2, 3, false, "ShowParameterContextMenuNotification(1, 2, 3)"},
        {N::kInvokeParameterMenuItemAction, 1, 2, 0, false, "InvokeParameterMenuItemActionNotification(1,2)"},
        {N::kSetSelectedRemoteControlsPageIndex, 3, 0, 0, false, "SetSelectedRemoteControlsPageIndexNotification(3)"},
    };
    for (const Case& c : cases) {
        N notification(c.type);
        notification.mPosition = c.first;
        notification.mSecond = c.second;
        notification.mThird = c.third;
        notification.mFlag = c.flag;
        EXPECT_EQ(listener.lineFor(notification).toStdString(), c.line);
    }
    // Parameter updates take their second number from mValue, a field the table above does not
    // fill, so they are checked on their own.
    N update(N::kUpdateParameter);
    update.mPosition = 7;
    update.mValue = 0.25;
    EXPECT_EQ(listener.lineFor(update).toStdString(), "UpdateParameterNotification(7, 0.25)");
    N misbehaving(N::kPluginMisbehaving);
    misbehaving.mText = String("wrote past its buffer");
    // For this type lineFor does more than format: it also records the plug-in as misbehaving in
    // the results the listener was built with. A second call would therefore not be free of
    // effects.
    EXPECT_EQ(listener.lineFor(misbehaving).toStdString(), "PluginMisbehaving(wrote past its buffer)");
    // An assertion that ends the test, because the next line reads element 0. The single record
    // also shows that none of the earlier notifications was taken for misbehaviour.
    ASSERT_EQ(results.mMisbehaving.size(), 1u);
    EXPECT_EQ(results.mMisbehaving[0]->mEntry.mDeviceId.toStdString(), "dev");
    EXPECT_TRUE(results.mFailed.empty());
}

/// A folder of plug-ins to test and a working folder for the run.
class SelfTestRun : public ::testing::Test {
protected:
    // A skip returns before mRoot and mOldFolder are set, and TearDown still runs afterwards, so
    // it has to cope with both being empty.
    void SetUp() override {
        if (!fs::exists(kPlainVst2)) {
            GTEST_SKIP() << kPlainVst2 << " is not installed";
        }
        mRoot = fs::path(::testing::TempDir()) / ("self-test-run-" + std::to_string(::getpid()));
        // Leftovers from an earlier process with the same id must go first, since create_symlink
        // throws when the link already exists.
        fs::remove_all(mRoot);
        // The leading dot matters for files only: Comp.so inside this hidden folder must be found,
        // while .skipped.so beside it must not.
        fs::create_directories(mRoot / "plugins" / ".hidden-folder");
        fs::create_directories(mRoot / "work");
        fs::create_symlink(kPlainVst2, mRoot / "plugins" / ".hidden-folder" / "Comp.so");
        fs::create_symlink(kPlainVst2, mRoot / "plugins" / ".skipped.so");
        fs::create_symlink(kPlainVst2, mRoot / "plugins" / "Upper.DLL");
        // A module of our test format is no VST 2 module: its load fails and is recorded.
        fs::create_symlink(std::string(TEST_PLUGIN_DIR) + "/GainPlugin.so", mRoot / "plugins" / "Gain.so");
        // The tests look for the report and the preset in "work", so the program has to start with
        // that as its current folder. The old folder is saved before the change so that TearDown
        // can return to it.
        mOldFolder = fs::current_path();
        fs::current_path(mRoot / "work");
    }
    void TearDown() override {
        // The process leaves the work folder before it is deleted; otherwise later tests would run
        // in a folder that no longer exists.
        if (!mOldFolder.empty()) {
            fs::current_path(mOldFolder);
        }
        fs::remove_all(mRoot);
    }
    std::string results() const { return readFile(mRoot / "work" / "test-results.txt"); }

    fs::path mRoot;
    fs::path mOldFolder;
};

TEST_F(SelfTestRun, TestLocalRendersEveryModuleInProcessAndWritesTheReport) {
    HostRun run({PLUGIN_HOST_PROGRAM, "test-local", (mRoot / "plugins").string()});
    // The exit code is the number of failed records: Gain.so is the one that does not load.
    EXPECT_EQ(run.waitForExit(), 1) << run.out() << run.err();
    const std::string report = results();
    const std::string comp = (mRoot / "plugins" / ".hidden-folder" / "Comp.so").string();
    const std::string gain = (mRoot / "plugins" / "Gain.so").string();
    // A VST 2 module lists its unique id as its one device id.
    EXPECT_NE(report.find("Passed plugins:\n\n    " + comp + ":"), std::string::npos) << report;
    // The failed load is recorded with an empty device id, hence the two colons after the path.
    EXPECT_NE(report.find("Failed plugins:\n\n" + gain + "::\n        "), std::string::npos) << report;
    // Files that are no modules by name must be absent altogether, not listed as failures.
    EXPECT_EQ(report.find("skipped"), std::string::npos) << report;
    EXPECT_EQ(report.find("Upper"), std::string::npos) << report;
    EXPECT_NE(report.find("Passed : 1 Failed: 1 Misbehaving: "), std::string::npos) << report;
    const std::string out = run.out();
    EXPECT_NE(out.find("Running test audio engine"), std::string::npos);
    EXPECT_NE(out.find(comp + " passed!"), std::string::npos);
    EXPECT_NE(out.find(report), std::string::npos); // the same report on standard output
    EXPECT_TRUE(fs::exists(mRoot / "work" / "test-preset.fxb"));
}

TEST_F(SelfTestRun, TestHostsEachModuleInAChildHostAndLeavesAnEnginesAudioMemoryAlone) {
    // A running engine's section (this process stands in for it) keeps its bytes through the run: the run makes
    // a section of its own.
    const String engineName = pluginAudioMemoryName(::getpid());
    SmartPtr<base::core::SharedMemory> engineMemory = base::core::SharedMemory::createShared(
        engineName, pluginAudioMemorySize(1));
    static_cast<base::core::uint8*>(engineMemory->getData())[100] = 0x5a;
    // Without the module that cannot load, the expected exit code is 0.
    fs::remove(mRoot / "plugins" / "Gain.so");
    HostRun run({PLUGIN_HOST_PROGRAM, "test", (mRoot / "plugins").string()});
    EXPECT_EQ(run.waitForExit(), 0) << run.out() << run.err();
    const std::string report = results();
    EXPECT_NE(report.find("Passed : 1 Failed: 0 Misbehaving: "), std::string::npos) << report;
    // The child host's command line appears in the output, which shows that the module was hosted
    // in a process of its own.
    EXPECT_NE(run.out().find("OstrelPluginHost host PluginTest 44100 256 "), std::string::npos) << run.out();
    // Had the run written over this process's section, the marker set at byte 100 before the start
    // could be gone.
    EXPECT_EQ(static_cast<base::core::uint8*>(engineMemory->getData())[100], 0x5a);
}

} // namespace
} // namespace engine
