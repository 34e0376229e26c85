// The VST 3 adapter against Debian's VST 3 bundles (found by scanning /usr/lib/vst3): their state goes through
// preset files and back, a host that ends with instances still open closes them first, and their editors open on
// a private Xvfb, in this process and in a host process, with the plug-in's window inside, served by the run loop,
// and close again without a trace.
// Bundles that are not installed leave nothing to test.

#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "pluginhost/lib/test/RemoteHostTestSupport.h"
#include "pluginhost/lib/test/TestSupport.h"
#include "pluginhost/lib/vst3/Vst3MemoryStream.h"
#include "pluginhost/lib/vst3/Vst3PluginInstance.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;

std::vector<std::string> installedBundles() {
    std::vector<std::string> bundles;
    const std::filesystem::path folder = "/usr/lib/vst3";
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".vst3") {
                bundles.push_back(entry.path().string());
            }
        }
    }
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

std::string nameOf(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = std::filesystem::path(info.param).stem().string();
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
    return name;
}

TEST(Vst3MemoryStreamTest, ReadsAnswerOkWithTheBytesThereWere) {
    const std::uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        vst3::int64 position;
        vst3::int32 asked;
        vst3::int32 read;
    } const cases[] = {{0, 4, 4}, {8, 4, 2}, {10, 4, 0}, {20, 1, 0}, {3, 0, 0}};
    for (const Case& c : cases) {
        auto* stream = new Vst3MemoryStream(bytes, sizeof bytes);
        ASSERT_EQ(stream->seek(c.position, vst3::IBStream::kIBSeekSet, nullptr), vst3::kResultOk);
        std::uint8_t out[8] = {};
        vst3::int32 read = -1;
        EXPECT_EQ(stream->read(out, c.asked, &read), vst3::kResultOk) << c.position << " " << c.asked;
        EXPECT_EQ(read, c.read) << c.position << " " << c.asked;
        if (c.read > 0) {
            EXPECT_EQ(out[0], bytes[c.position]);
            EXPECT_EQ(out[c.read - 1], bytes[c.position + c.read - 1]);
        }
        stream->release();
    }
}

/// A host with instances made as the create request makes them.
struct Vst3DebianHost {
    explicit Vst3DebianHost(PluginHost& host) : mHost(host) { mHost.setSampleRateAndBlockSize(48000, 256); }
    Vst3PluginInstance& create(const std::string& path, int32 id) {
        SmartPtr<PluginInstance> created = mHost.createPluginInstance(id, 1, String(path), String());
        created->suppressNotifications();
        created->activate();
        created->finishCreation(mHandler);
        created->resumeNotifications();
        created->startNotifying();
        return static_cast<Vst3PluginInstance&>(*created);
    }
    PluginHost& mHost;
    test::RecordingHandler mHandler;
};

class Vst3DebianStateTest : public ::testing::TestWithParam<std::string> {};

std::vector<char> fileBytes(const String& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(Vst3DebianStateTest, StateGoesThroughAPresetFileIntoAFreshInstance) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vst3deb-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const String saved((dir / "first.vstpreset").string());
    const String again((dir / "second.vstpreset").string());
    PluginHost host(false);
    Vst3DebianHost maker(host);
    Vst3PluginInstance& first = maker.create(GetParam(), 1);
    // These controllers have no state of their own and answer "not implemented" for it.
    ASSERT_NO_THROW(first.savePreset(saved));
    // A component that refuses the state it has just given (handed over whole, from its start) fails from any
    // host; there is nothing more to test of it.
    auto* state = new Vst3MemoryStream();
    first.component()->getState(state);
    state->seek(0, vst3::IBStream::kIBSeekSet, nullptr);
    const bool refused = first.component()->setState(state) != vst3::kResultOk;
    state->release();
    if (refused) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "the component refuses its own state";
    }
    // A fresh instance takes the state (the controller reads it in pieces to its end) and gives it back unchanged.
    Vst3PluginInstance& second = maker.create(GetParam(), 2);
    ASSERT_NO_THROW(second.loadPreset(saved));
    ASSERT_NO_THROW(second.savePreset(again));
    EXPECT_EQ(fileBytes(again), fileBytes(saved));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Installed, Vst3DebianStateTest, ::testing::ValuesIn(installedBundles()), nameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Vst3DebianStateTest);

class Vst3DebianInstanceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Vst3DebianInstanceTest, AnInstanceLetsGoOfItsViewsContentScaleBeforeTheView) {
    // A view whose content-scale interface is still held when the view itself is released is never deleted
    // (the frame the host gave it stays referenced); the DPF plug-ins say so on stderr.
    testing::internal::CaptureStderr();
    {
        PluginHost host(false);
        Vst3DebianHost maker(host);
        maker.create(GetParam(), 1);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("while content scale still active"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Installed, Vst3DebianInstanceTest, ::testing::ValuesIn(installedBundles()), nameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Vst3DebianInstanceTest);

class Vst3DebianEditorTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test::keepMesaLoaded();
        xvfb = std::make_unique<test::Xvfb>();
        if (!xvfb->started()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        app = XOpenDisplay(nullptr);
        ASSERT_NE(app, nullptr);
    }
    void TearDown() override {
        if (app != nullptr) {
            XCloseDisplay(app);
        }
    }
    /// The windows directly under the root, and the children of `window`.
    std::vector<Window> childrenOf(Window window) {
        XSync(app, False);
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::vector<Window> result;
        if (XQueryTree(app, window, &root, &parent, &children, &count)) {
            result.assign(children, children + count);
        }
        if (children != nullptr) {
            XFree(children);
        }
        return result;
    }
    /// The windows under the root once they are `expected` again, or as they are after a bound that only tells a
    /// window that stays from a slow machine: the requests of the plug-in's own connections reach the server in
    /// their own time, not with ours.
    std::vector<Window> rootChildrenOnceBackTo(const std::vector<Window>& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<Window> children = childrenOf(DefaultRootWindow(app));
        while (children != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            children = childrenOf(DefaultRootWindow(app));
        }
        return children;
    }

    std::unique_ptr<test::Xvfb> xvfb;
    Display* app = nullptr;
};

TEST_P(Vst3DebianEditorTest, OpensWithThePluginWindowInsideServedByTheRunLoopAndClosesWithoutATrace) {
    const std::vector<Window> before = childrenOf(DefaultRootWindow(app));
    {
        PluginHost host(false);
        Vst3DebianHost maker(host);
        Vst3PluginInstance& instance = maker.create(GetParam(), 1);
        ASSERT_TRUE(instance.hasEditor());
        instance.openEditor(0, String("Editor"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280, 1024);
        PluginWindow* window = instance.editorWindow();
        ASSERT_NE(window, nullptr) << "the view did not attach";
        EXPECT_GE(childrenOf(window->getHandle()).size(), 1u) << "the plug-in's window";
        // The plug-in's timers fire on this thread as the host loop serves its event sources; the bound only
        // tells a timer that never fires from a slow machine.
        ASSERT_GE(instance.runLoop()->registrationCount(), 1u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (instance.runLoop()->timerCalls() == 0 && std::chrono::steady_clock::now() < deadline) {
            host.dispatchEventSources();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(instance.runLoop()->timerCalls(), 0u);
        instance.closeEditor();
        EXPECT_EQ(instance.editorWindow(), nullptr);
        EXPECT_EQ(instance.runLoop()->registrationCount(), 0u) << "the view unregistered what it registered";
        EXPECT_EQ(rootChildrenOnceBackTo(before), before);
        // The host ends with the instance still there: it is closed before it goes.
    }
    EXPECT_EQ(rootChildrenOnceBackTo(before), before);
}

/// The calling process's standard output redirected into a file, for the children it starts; put back by restore.
class StandardOutputFile {
public:
    StandardOutputFile() {
        char name[] = "/tmp/host-output-XXXXXX";
        mFile = ::mkstemp(name);
        mPath = name;
        std::fflush(stdout);
        mSaved = ::dup(STDOUT_FILENO);
        ::dup2(mFile, STDOUT_FILENO);
    }
    ~StandardOutputFile() {
        restore();
        ::close(mFile);
        std::filesystem::remove(mPath);
    }
    void restore() {
        if (mSaved >= 0) {
            std::fflush(stdout);
            ::dup2(mSaved, STDOUT_FILENO);
            ::close(std::exchange(mSaved, -1));
        }
    }
    /// Everything written so far, by this process and its children.
    std::string text() const {
        std::ifstream in(mPath);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    int mFile = -1;
    int mSaved = -1;
    std::string mPath;
};

TEST_P(Vst3DebianEditorTest, InAHostProcessOpensWithThePluginWindowInsideServedByTheRunLoopAndClosesWithoutATrace) {
    const Window root = DefaultRootWindow(app);
    const std::vector<Window> before = childrenOf(root);
    protocol::RemotePluginHostProxy::Settings settings;
    settings.mExecutable = String(PLUGIN_HOST_PROGRAM);
    settings.mSandboxGroup = String("tests");
    settings.mSampleRate = 48000;
    settings.mBlockSize = 256;
    // Traced, the host says when the plug-in's first run loop timer fires; it writes to our standard output.
    settings.mTrace = true;
    StandardOutputFile output;
    std::atomic<int32> deaths{0};
    SmartPtr<protocol::RemotePluginHostProxy> proxy = protocol::RemotePluginHostProxy::create(
        settings, [&](protocol::RemotePluginHostProxy&, const String&, bool) { ++deaths; });
    output.restore();
    SmartPtr<test::Answers> answers(new test::Answers());
    SmartPtr<test::Listener> listener(new test::Listener());
    const int32 id =
        protocol::createPluginInstance(*proxy, 1, String(GetParam()), String(), String(), answers, listener);
    ASSERT_TRUE(answers->waitFor(1));
    ASSERT_EQ(answers->texts()[0], "CreatePluginInstanceReply");
    protocol::openGUI(*proxy, id, 0, String("Editor"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1280, 1024);

    // The editor window is the host's new top-level window, the plug-in's window inside it. The bounds only tell
    // a window or a timer that never comes from a slow machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool inside = false;
    bool timerFired = false;
    while ((!inside || !timerFired) && std::chrono::steady_clock::now() < deadline) {
        for (Window window : childrenOf(root)) {
            inside = inside ||
                     (std::find(before.begin(), before.end(), window) == before.end() && !childrenOf(window).empty());
        }
        timerFired = output.text().find("PluginHost: first run loop timer call") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(inside) << "no editor window with the plug-in's window inside";
    EXPECT_TRUE(timerFired) << output.text();

    protocol::closeGUI(*proxy, id);
    protocol::ping(*proxy, answers);
    ASSERT_TRUE(answers->waitFor(2));
    EXPECT_EQ(rootChildrenOnceBackTo(before), before) << "a window is left";
    protocol::destroyPluginInstance(*proxy, id);
    protocol::ping(*proxy, answers);
    ASSERT_TRUE(answers->waitFor(3));
    proxy->shutdown();
    EXPECT_EQ(proxy->exitCode(), 0) << output.text();
    EXPECT_EQ(deaths.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Installed, Vst3DebianEditorTest, ::testing::ValuesIn(installedBundles()), nameOf);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Vst3DebianEditorTest);

} // namespace
} // namespace engine
