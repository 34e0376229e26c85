/*
 * Puts each plug-in device found at a path through one hosting cycle and returns how many failed.
 * runPluginTests sets up the audio memory, host and results, collects the entries on the calling
 * thread, then tests them on a second thread while the calling thread runs the message loop. The
 * second thread sends requests through a proxy and blocks in the shared TestReplyHandler for their
 * answers. A third thread renders the device's audio meanwhile, and must be joined before its
 * error text or the done flag is read. Failures gather in PluginTestResults, which also supplies
 * the returned count.
 */
#include "plugin-host/PluginSelfTest.h"

#include "base/core/Exception.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/Log.h"
#include "base/core/Path.h"
#include "base/core/Process.h"
#include "base/core/Thread.h"
#include "pluginhost/lib/LocalPluginHostProxy.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/X11PluginWindow.h"
#include "pluginhost/lib/PluginInstanceState.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "pluginhost/lib/vst2/Vst2PluginApi.h"
#include "pluginhost/lib/vst3/Vst3PluginApi.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace engine {

using base::core::SmartPtr;
using base::core::String;
using protocol::ProtocolReply;

namespace {

constexpr int32 kSampleRate = 44100;
constexpr int32 kBlockSize = 256;
constexpr double kRenderSeconds = 0.5;

void say(const std::string& line) {
    base::core::standardOutputStream().writeLine(String(line));
    // Flushed line by line, so the progress so far is already out if a plug-in hosted in this
    // process brings it down.
    base::core::standardOutputStream().flush();
}

void complain(const std::string& line) {
    base::core::standardErrorStream().writeLine(String(line));
    base::core::standardErrorStream().flush();
}

void sleepMillis(int millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t size = std::strlen(suffix);
    // The size check comes first because the subtraction is unsigned: for "a.so" and ".vst3" it
    // would be 4 - 5 and wrap to a huge position, on which compare throws.
    return text.size() >= size && text.compare(text.size() - size, size, suffix) == 0;
}

// An error reply or a timeout leaves as the PluginException of waitForReply, before the second
// line is printed. A void reply comes back as null, so a caller that expects fields has to check
// for it.
SmartPtr<PluginHostReply> waitForTestReply(TestReplyHandler& replies) {
    say("Waiting for reply...");
    SmartPtr<PluginHostReply> reply = replies.waitForReply();
    const auto* protocolReply = dynamic_cast<const ProtocolReply*>(reply.get());
    say(std::string("Got reply of type ") + (protocolReply != nullptr ? protocolReply->mFields.className() : "void"));
    return reply;
}

/// The test's audio engine: half a second of blocks through one instance's context on slot 0.
class TestAudioThread : public base::core::Thread {
public:
    // `done` refers to a local of testPlugin, so the thread must be joined before that function
    // returns, on its failure path too.
    TestAudioThread(const SmartPtr<PluginAudioContext>& context, bool& done)
        : Thread(String("Test audio thread"), 4), mContext(context), mDone(done) {}

    void run() override {
        render();
        mFinished.store(true);
    }

    // A plain string written by the audio thread: read it after join(). finished() is atomic and
    // may be asked while the thread still runs; it tells that rendering ended, not that it
    // succeeded.
    const std::string& error() const { return mError; }
    bool finished() const { return mFinished.load(); }

private:
    void render() {
        say("Running test audio engine");
        PluginAudioContext& context = *mContext;
        // Nothing has been started yet, so a failed bind here only records its text and leaves
        // mDone false.
        if (!context.bindToSlot(0)) {
            mError = "Error rendering audio: slot 0 of the plug-in audio memory cannot be bound";
            return;
        }
        PluginTransportBlock& transport = *context.transport();
        // Slot 0 serves one device after another, so whatever it still holds is cleared before the
        // tempo and time signature are set.
        std::memset(&transport, 0, sizeof transport);
        transport.mSampleRate = kSampleRate;
        transport.mTempo = 120.0;
        transport.mNumerator = 4;
        transport.mDenominator = 4;
        const int32 block = context.blockSize();
        const double blockSeconds = block * (1.0 / kSampleRate);
        // The cast drops the partial block: 256 samples at 44100 Hz last about 5.805 ms, half a
        // second holds 86.13 such blocks, and 86 are rendered, which is 22016 samples.
        const auto blocks = static_cast<int32>(kRenderSeconds / blockSeconds);
        for (int32 c = 0; c < context.inputChannelCount(); ++c) {
            std::memset(context.nativeContext()->mInputs[c], 0, sizeof(float) * static_cast<std::size_t>(block));
        }
        // Ends the binding used for the set-up, because each call below takes its own bind and
        // unbind pair.
        context.unbind();
        try {
            bind();
            context.start();
            // The flag is kept by this caller and not left to start() and stop(), so the failure
            // path below resets it as well.
            context.mStarted = true;
            context.unbind();
            for (int32 b = 0; b < blocks; ++b) {
                bind();
                context.process(block, true, false);
                context.unbind();
                // Moves the transport on for the next block: with 256 samples the blocks start at
                // positions 0, 256, 512 and so on.
                context.transport()->mPlayTime += blockSeconds;
                context.transport()->mPlayTimeSamples += block;
            }
            bind();
            context.stop();
            context.mStarted = false;
            context.unbind();
            // Reached only when start, all blocks and stop went through without an exception;
            // testPlugin takes it as the verdict on the audio.
            mDone = true;
        } catch (const base::core::Exception& failure) {
            mError = "Error rendering audio: " + failure.getMessage().toStdString();
            try {
                // The failure may have struck with the slot bound or not, so it is bound afresh
                // for one attempt at stop(). If that is refused, stop() is skipped.
                if (context.bindToSlot(0)) {
                    context.stop();
                }
            } catch (const base::core::Exception&) {
                // the failure above is the one to report
            }
            context.mStarted = false;
            context.unbind();
        }
    }

    // Turns a refused bind into an exception, so that it reaches the same catch in render as a
    // failing start, process or stop.
    void bind() {
        if (!mContext->bindToSlot(0)) {
            throw PluginException(String("slot 0 of the plug-in audio memory cannot be bound"));
        }
    }

    SmartPtr<PluginAudioContext> mContext;
    bool& mDone;
    std::string mError;
    std::atomic<bool> mFinished{false};
};

/// A device that failed after its creation is destroyed as any other, so that it closes before its host ends.
void destroyAfterFailure(PluginHostProxy& proxy, int32 id, TestReplyHandler& replies) {
    // A negative id means that createPluginInstance never returned one, so there is nothing to
    // destroy.
    if (id < 0) {
        return;
    }
    try {
        protocol::destroyPluginInstance(proxy, id);
        // The destroy request takes no reply handler, so the ping supplies an answer to wait for.
        // An exception here is logged and swallowed, which lets testPlugin go on to shut down a
        // remote host.
        protocol::ping(proxy, SmartPtr<TestReplyHandler>(&replies));
        waitForTestReply(replies);
    } catch (const base::core::Exception& failure) {
        complain("Could not destroy the plug-in instance: " + failure.getMessage().toStdString());
    }
}

String ownProgramPath(const String& fallback) {
    char path[4096];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, hence the string is built from the returned length. A
    // result of -1 or 0 selects the fallback.
    return size > 0 ? String(std::string(path, static_cast<std::size_t>(size))) : fallback;
}

// Searches depth first. A name with a plug-in suffix is loaded as a module even when it is a
// folder, and its contents are not searched: "/p/Foo.vst3" gives entries for that module, not for
// files inside it. Other files are passed over silently, while a folder whose name starts with a
// dot is still searched.
void collectInto(const String& path, PluginHost& host, PluginTestResults& results,
                 std::vector<PluginTestEntry>& entries) {
    const std::string text = path.toStdString();
    const std::size_t slash = text.rfind('/');
    const String name(slash == std::string::npos ? text : text.substr(slash + 1));
    if (PluginApi* api = pluginApiForName(name)) {
        try {
            SmartPtr<Plugin> module = api->loadPlugin(host, path);
            if (!module) {
                throw PluginException(String("No plug-in in the module"));
            }
            std::vector<String> ids;
            module->listSubPlugins(ids);
            // A module that lists no sub plug-ins still gets one entry, with an empty device id.
            if (ids.empty()) {
                entries.push_back({path, String(), api});
            }
            for (const String& id : ids) {
                entries.push_back({path, id, api});
            }
        } catch (const base::core::Exception& failure) {
            // The failure is recorded under an empty device id and the search goes on, so one
            // broken module does not end the run.
            results.addError({path, String(), api}, failure.getMessage());
        }
        return;
    }
    auto& files = base::core::LocalFileSystem::instance();
    const base::core::Path folder = base::core::LocalFileSystem::fromNativePath(path);
    if (!files.isDirectory(folder)) {
        return;
    }
    for (const String& child : files.listNames(folder)) {
        collectInto(String(text + "/" + child.toStdString()), host, results, entries);
    }
}

} // namespace

// ---- Providers -------------------------------------------------------------------------------------------------

SmartPtr<PluginHostProxy> LocalTestProxyProvider::getProxy(PluginHost& host) {
    // The host of the first call decides: later calls get the same proxy whatever host they pass.
    if (!mProxy) {
        mProxy = SmartPtr<PluginHostProxy>(new LocalPluginHostProxy(host));
    }
    return mProxy;
}

SmartPtr<PluginHostProxy> SandboxedTestProxyProvider::getProxy(PluginHost&) {
    protocol::RemotePluginHostProxy::Settings settings;
    settings.mExecutable = mProgramPath;
    settings.mSandboxGroup = String("PluginTest");
    settings.mSampleRate = kSampleRate;
    settings.mBlockSize = kBlockSize;
    // Asks the audio memory for its slot count, so initPluginAudioMemory has to run first, as it
    // does in runPluginTests.
    settings.mSlotCount = pluginAudioSlots().count;
    settings.mDpiAware = true;
    settings.mAudioDeviceKind = 0;
    settings.mAudioDeviceText1 = String("Dummy");
    settings.mAudioDeviceText2 = String("Dummy");
    return protocol::RemotePluginHostProxy::create(
        settings, [](protocol::RemotePluginHostProxy&, const String& message, bool onMainThread) {
            // Only prints. Nothing is added to the results here, so testPlugin must learn of the
            // failure through an exception or the done flag.
            complain(std::string("Remote plugin process died ") +
                     (onMainThread ? "on main thread" : "on a different thread to the main thread") + ": " +
                     message.toStdString());
        });
}

// ---- Replies ---------------------------------------------------------------------------------------------------

void TestReplyHandler::onReply(const SmartPtr<PluginHostReply>& reply) {
    {
        // There is room for one answer: a second one arriving before waitForReply would replace
        // the first, so requests with a handler are waited for one by one. The notify follows the
        // release of the lock, so the woken thread need not block on it.
        std::lock_guard lock(mLock);
        mDone = true;
        mReply = reply;
    }
    mSignal.notify_all();
}

void TestReplyHandler::onError(const String& text) {
    {
        std::lock_guard lock(mLock);
        mDone = true;
        mError = true;
        mErrorText = text;
        mReply = nullptr;
    }
    mSignal.notify_all();
}

SmartPtr<PluginHostReply> TestReplyHandler::waitForReply() {
    std::unique_lock lock(mLock);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    if (!mSignal.wait_for(lock, std::chrono::seconds(kReplySeconds), [this] { return mDone; })) {
        throw PluginException(String("No reply within " + std::to_string(kReplySeconds) + " seconds"));
    }
    // The flags are cleared and the reply or text is moved out, so the handler is empty again for
    // the next request.
    mDone = false;
    if (mError) {
        mError = false;
        throw PluginException(std::exchange(mErrorText, String()));
    }
    return std::exchange(mReply, nullptr);
}

// ---- Collection ------------------------------------------------------------------------------------------------

PluginApi* pluginApiForName(const String& name) {
    const std::string text = name.toStdString();
    // A path ending in a slash yields an empty name; null makes collectInto treat that path as a
    // folder.
    if (text.empty() || text[0] == '.') {
        return nullptr;
    }
    if (endsWith(text, ".vst3")) {
        return &Vst3PluginApi::instance();
    }
    if (endsWith(text, ".vst") || endsWith(text, ".dll") || endsWith(text, ".so")) {
        return &Vst2PluginApi::instance();
    }
    return nullptr;
}

std::vector<PluginTestEntry> collectPluginTests(const String& path, PluginHost& host, PluginTestResults& results) {
    std::vector<PluginTestEntry> entries;
    collectInto(path, host, results, entries);
    return entries;
}

// ---- One device ------------------------------------------------------------------------------------------------

void testPlugin(const PluginTestEntry& entry, TestProxyProvider& provider, PluginHost& host,
                const String& workingFolder, PluginTestResults& results, TestReplyHandler& replies) {
    say("\n\n--------------------------------------------------------------------\n");
    say("Testing plugin " + entry.mPath.toStdString());
    SmartPtr<PluginHostProxy> proxy;
    try {
        proxy = provider.getProxy(host);
    } catch (const base::core::Exception& failure) {
        results.addError(entry, String("Could not create a plugin host proxy: " + failure.getMessage().toStdString()));
        return;
    }
    // Declared outside the try so that the catch can join the thread and destroy the instance.
    SmartPtr<TestAudioThread> audio;
    bool done = false;
    int32 id = -1;
    try {
        say("Creating plug-in instance");
        SmartPtr<TestingNotificationListener> listener(new TestingNotificationListener(entry, results));
        SmartPtr<TestReplyHandler> handler(&replies);
        // The id is known before the host has answered, so a creation answered with an error still
        // leads to a destroy in the catch.
        id = protocol::createPluginInstance(*proxy, entry.mApi->formatNumber(), entry.mPath, String(), String(),
                                            handler, listener);
        SmartPtr<PluginHostReply> reply = waitForTestReply(replies);
        const auto* created = dynamic_cast<const ProtocolReply*>(reply.get());
        // A void reply stays null through the cast, so it is rejected here before any field is
        // read.
        if (created == nullptr || created->getType() != protocol::kCreatePluginInstanceReply) {
            throw PluginException(String("The host did not answer with a created instance"));
        }
        say("Successfully created plug-in instance");
        say(created->toString().toStdString());
        const bool hasEditor = created->mFields.boolAt(2);
        const SmartPtr<PluginInstanceState> state = created->mFields.recordAt<PluginInstanceState>(3);
        SmartPtr<PluginIOState> io = created->mFields.recordAt<PluginIOState>(4);
        // createAudioContext is handed a dereferenced record, so an absent one is replaced by an
        // empty one.
        if (!io) {
            io = SmartPtr<PluginIOState>(new PluginIOState());
        }
        SmartPtr<PluginAudioContext> context = proxy->createAudioContext(id, *io);
        if (!context) {
            throw PluginException(String("The host proxy gave no audio context for the instance"));
        }
        audio = SmartPtr<TestAudioThread>(new TestAudioThread(context, done));
        // From here until the join, rendering can overlap with the editor, preset and program
        // steps.
        audio->start();

        const bool openEditor = hasEditor && results.mDisplayAvailable;
        if (hasEditor && !openEditor) {
            say("Not opening plug-in GUI: no X display");
        }
        if (openEditor) {
            say("Opening plug-in GUI");
            protocol::openGUI(*proxy, id, 0, String("Test"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 1024, 1024);
            sleepMillis(500);
        }
        const String preset(workingFolder.toStdString() + "/test-preset." +
                            entry.mApi->presetFileExtension().toStdString());
        sleepMillis(100);
        say("Saving preset");
        protocol::savePreset(*proxy, id, preset, handler);
        waitForTestReply(replies);
        // The notifications of the opening arrive before that reply: an editor that could not be opened is
        // closed again at once.
        if (openEditor) {
            if (listener->windowClosed()) {
                throw PluginException(String("The plug-in GUI could not be opened"));
            }
            say("Plugin GUI is open");
        }
        // A reply without a state counts as zero programs. Each program costs a pause of 50 ms, so
        // 100 of them add at least 5 seconds.
        const std::size_t programs = state ? state->mPrograms.size() : 0;
        for (std::size_t i = 0; i < programs; ++i) {
            sleepMillis(50);
            say("Setting current program number " + std::to_string(i));
            protocol::setCurrentProgram(*proxy, id, static_cast<int32>(i));
        }
        // Joined before error() and `done` are read and before the instance is destroyed under a
        // running block. Clearing `audio` afterwards keeps the catch from joining it again if a
        // later step throws.
        audio->join();
        const std::string audioError = audio->error();
        audio = nullptr;
        if (openEditor) {
            say("Closing plug-in GUI");
            protocol::closeGUI(*proxy, id);
            say("Plugin GUI is closed");
        }
        say("Destroying plug-in instance");
        protocol::destroyPluginInstance(*proxy, id);
        protocol::ping(*proxy, handler);
        waitForTestReply(replies);
        say("Plugin instance destroyed");
        // Misbehaviour noted by the listener does not count here, so a device can pass and still
        // be listed as misbehaving.
        if (done) {
            results.mPassed.push_back(entry);
            say(entry.mPath.toStdString() + " passed!");
        } else {
            PluginTestResults::errorsFor(entry, results.mFailed)
                .mTexts.push_back(String("Error rendering audio :" + audioError));
        }
    } catch (const base::core::Exception& failure) {
        if (audio && !audio->finished()) {
            say("Test failed waiting for test audio engine to complete");
        }
        // Joined whatever its state, since the thread still refers to `done` in this frame and the
        // instance is destroyed just below.
        if (audio) {
            audio->join();
        }
        complain("Could not test plug-in: " + failure.getMessage().toStdString());
        results.addError(entry, failure.getMessage());
        destroyAfterFailure(*proxy, id, replies);
    }
    // A host process of "test" ends with its device.
    if (auto* remote = dynamic_cast<protocol::RemotePluginHostProxy*>(proxy.get())) {
        // Reached after success and failure alike. The in-process proxy does not match the cast
        // and stays in use for the next device.
        remote->shutdown();
    }
}

// ---- The run ---------------------------------------------------------------------------------------------------

int32 runPluginTests(TestProxyProvider& provider, const String& path) {
    initPluginAudioMemory(pluginAudioMemoryName(base::core::getCurrentProcessId()), 1, true);
    // Declared before the other locals, the guard is destroyed after them, and it also runs when a
    // later step throws.
    struct ReleaseMemory {
        ~ReleaseMemory() { releasePluginAudioMemory(); }
    } releaseMemory;
    PluginTestResults results;
    SmartPtr<PluginHost> host(new PluginHost(false));
    host->setSampleRateAndBlockSize(kSampleRate, kBlockSize);
    char folder[4096];
    if (::getcwd(folder, sizeof folder) == nullptr) {
        throw base::core::IOException(String("Could not determine the current working directory"));
    }
    const String workingFolder(folder);
    results.mDisplayAvailable = x11DisplayAvailable();
    std::vector<PluginTestEntry> entries = collectPluginTests(path, *host, results);
    SmartPtr<TestReplyHandler> replies(new TestReplyHandler());
    // The tests block in waits and sleeps, so they run apart from the thread that serves the
    // message loop. The lambda borrows the locals by reference, which the join below makes valid.
    // quit() follows the last entry, or comes at once when there are none.
    SmartPtr<base::core::Thread> run(new base::core::LambdaThread(
        [&] {
            for (const PluginTestEntry& entry : entries) {
                testPlugin(entry, provider, *host, workingFolder, results, *replies);
            }
            host->quit();
        },
        String("Test run thread"), 4));
    run->start();
    PluginHost::runMessageLoop();
    run->join();
    // The count includes modules that failed to load during collection.
    return results.report(workingFolder);
}

int32 runLocalPluginTests(const String& path) {
    LocalTestProxyProvider provider;
    return runPluginTests(provider, path);
}

int32 runSandboxedPluginTests(const String& programPath, const String& path) {
    // `programPath` is used only when /proc/self/exe cannot be read.
    SandboxedTestProxyProvider provider(ownProgramPath(programPath));
    return runPluginTests(provider, path);
}

} // namespace engine
