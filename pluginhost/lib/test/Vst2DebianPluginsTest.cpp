// The VST 2 adapter against Debian's VST2 plug-ins: each loads through the host, describes itself, processes a test
// signal (an effect bit for bit as the reference host runs it, an instrument making sound from notes) and saves and
// reloads its programs and banks byte for byte. A plug-in that is not installed is skipped.

#include "base/core/RealtimeAllocationTrap.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginLeakCheck.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/PluginMetadata.h"
#include "pluginhost/lib/test/Vst2TestSupport.h"
#include "pluginhost/lib/vst2/Vst2PluginMetadata.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <fstream>
#include <iterator>

namespace engine {
namespace {

/// This binary's leak check runs after its last test, while the plug-ins' modules are mapped.
class PluginLeakCheckEnvironment : public ::testing::Environment {
    void TearDown() override { checkLeaksWhilePluginsAreMapped(); }
};
// The static initialiser registers the environment before main runs; GoogleTest takes ownership of
// the object, so nothing here deletes it. The pointer is kept just to give that call a place to
// run, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const gLeakCheck =
    ::testing::AddGlobalTestEnvironment(new PluginLeakCheckEnvironment);

using base::core::SmartPtr;
using base::core::String;

// One row of the parameter table; the flags choose which checks apply to the plug-in at that path.
struct DebianPlugin {
    const char* mPath;
    // Decides the input and the check: an instrument gets notes and must make sound, an effect can
    // also be compared with the reference host. The metadata must agree with it.
    bool mInstrument;
    /// Two instances fed alike give the same output (the room reverb seeds its modulation per instance).
    bool mDeterministic;
    /// Rewrites the text of its own chunk on the first reload (a blank preset name), stable from then on.
    bool mRewritesChunk;
};

// Each row becomes one instance of every TEST_P of the fixture. The file names must stay distinct
// once reduced to letters and digits, because GoogleTest rejects duplicate parameter names.
const DebianPlugin kPlugins[] = {
    {"/usr/lib/vst/3BandEQ-vst.so", false, true, false},
    {"/usr/lib/vst/MaBitcrush-vst.so", false, true, false},
    {"/usr/lib/vst/Kars-vst.so", true, true, false},
    {"/usr/lib/vst/ZamComp-vst.so", false, true, false},
    {"/usr/lib/vst/ZamDelay-vst.so", false, true, false},
    {"/usr/lib/lxvst/DragonflyRoomReverb-vst.so", false, false, false},
    {"/usr/lib/vst/lsp-plugins/comp-delay-stereo.so", false, true, false},
    {"/usr/lib/vst/amsynth_vst.so", true, true, true},
};

// Long enough for several chords: with a change every 8 blocks, notes go on at blocks 0, 16 and 32
// and off at 8 and 24.
constexpr int32 kBlocks = 40;

// A file that cannot be opened yields an empty vector rather than an error, so callers need a size
// or search check before they trust the result.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Vst2DebianPluginTest : public test::Vst2HostFixture, public ::testing::WithParamInterface<DebianPlugin> {
protected:
    // A skip raised here also keeps the test body from running, so the bodies may assume that the
    // file exists.
    void SetUp() override {
        if (!std::filesystem::exists(GetParam().mPath)) {
            GTEST_SKIP() << GetParam().mPath << " is not installed";
        }
        // LSP's plug-ins load their shared core and unload it again; kept loaded, what it keeps is attributed to it.
        const std::filesystem::path lsp = "/usr/lib/vst/lsp-plugins";
        // Checked first because directory_iterator throws on a missing folder, and the LSP package
        // is optional for the other rows.
        if (std::filesystem::exists(lsp)) {
            for (const auto& entry : std::filesystem::directory_iterator(lsp)) {
                // Searching backwards from position 0 can match only at the start, so this is a
                // prefix test. RTLD_NODELETE keeps the library mapped even after a later dlclose
                // brings its count to zero; repeating the dlopen for each test just raises that
                // count.
                if (entry.path().filename().string().rfind("lsp-plugins-vst2-", 0) == 0) {
                    ::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
                }
            }
        }
    }
};

TEST_P(Vst2DebianPluginTest, LoadsDescribesItselfAndProcesses) {
    const DebianPlugin& plugin = GetParam();
    SmartPtr<Plugin> module = host.loadPlugin(0, String(plugin.mPath));
    ASSERT_TRUE(module);
    std::vector<String> ids;
    // A false result together with exactly one id is the expected answer for a file with a single
    // plug-in. The id itself is checked later against the running effect.
    EXPECT_FALSE(module->listSubPlugins(ids));
    ASSERT_EQ(ids.size(), 1u);
    SmartPtr<PluginMetadata> metadata = module->createMetadata(String());
    // The cast is unchecked; it relies on every path in the table being loaded by the VST 2
    // adapter.
    const auto& described = static_cast<const Vst2PluginMetadata&>(*metadata);
    EXPECT_FALSE(metadata->mName.isEmpty());
    // Kind 1 must be present exactly when the row says instrument, so an effect that lists it
    // fails just as an instrument that lacks it does.
    EXPECT_EQ(std::find(metadata->mDeviceKinds.begin(), metadata->mDeviceKinds.end(), 1) !=
                  metadata->mDeviceKinds.end(),
              plugin.mInstrument)
        << metadata->mCategory.toStdString();
    EXPECT_GT(described.mOutputCount, 0);

    Vst2PluginInstance& instance = start(module->createInstance(1, String()));
    vst2::Effect* effect = instance.effect();
    ASSERT_NE(effect, nullptr);
    // Ties the id found by listing the module to the live effect: it is the effect's unique id
    // written in decimal.
    EXPECT_EQ(std::to_string(effect->mUniqueId), ids[0].toStdString());
    LocalPluginAudioContext& context = contextOf(instance);
    PluginNativeAudioContext& audio = *context.nativeContext();
    const int32 inputs = effect->mInputCount;
    const int32 outputs = effect->mOutputCount;
    // These are fatal checks because the loops below index the host's buffers with the effect's
    // own counts.
    ASSERT_EQ(audio.mInputChannelCount, inputs);
    ASSERT_EQ(audio.mOutputChannelCount, outputs);

    // Loads the same file a second time as an independent instance. Both must see identical input
    // from the first block on, since an effect's state carries over between blocks.
    test::ReferenceHost reference(plugin.mPath);
    ASSERT_NE(reference.effect(), nullptr);
    std::vector<std::vector<float>> refIn(inputs, std::vector<float>(test::kVst2BlockSize));
    std::vector<std::vector<float>> refOut(outputs, std::vector<float>(test::kVst2BlockSize));

    // Both hosts process on this thread while the guard is in force, so neither side's samples
    // differ merely through denormal handling.
    base::core::FlushDenormalsGuard denormals;
    denormals.enable();
    context.start();
    double energy = 0.0;
    std::int64_t differences = 0;
    for (int32 block = 0; block < kBlocks; ++block) {
        for (int32 c = 0; c < inputs; ++c) {
            for (int32 i = 0; i < test::kVst2BlockSize; ++i) {
                // The sample index runs on across blocks, so the signal has no jump at a block
                // boundary. One assignment fills both buffers, which makes the two inputs
                // identical.
                audio.mInputs[c][i] = refIn[c][i] = test::testSignal(c, block * test::kVst2BlockSize + i);
            }
        }
        *audio.mInputEventCount = 0;
        // Blocks between chord changes send no events, as the count was just set to zero.
        if (plugin.mInstrument && block % 8 == 0) {
            // A chord on, then off half a second later.
            int32 count = 0;
            for (std::uint8_t key : {60, 64, 67}) {
                PluginAudioEvent& event = audio.mInputEvents[count++];
                event = {};
                // The count was already raised when the event was picked, so the three keys fall
                // at samples 17, 34 and 51 instead of all at the block's start.
                event.mSampleOffset = static_cast<std::uint16_t>(17 * count);
                // MIDI status bytes: 0x90 is note on and 0x80 note off, both on the first channel.
                // Block 16 gives on, block 24 gives off.
                event.mData[0] = block % 16 == 0 ? 0x90 : 0x80;
                event.mData[1] = key;
                event.mData[2] = 100;
            }
            *audio.mInputEventCount = count;
        }
        EXPECT_NE(context.process(test::kVst2BlockSize, true, true), PluginInstance::kOutputSilent);
        // Instruments are left out because the reference gets no notes, and the non-deterministic
        // reverb because two instances differ by design.
        const bool compare = !plugin.mInstrument && plugin.mDeterministic;
        if (compare) {
            reference.process(refIn, refOut, test::kVst2BlockSize);
        }
        for (int32 c = 0; c < outputs; ++c) {
            for (int32 i = 0; i < test::kVst2BlockSize; ++i) {
                const float sample = audio.mOutputs[c][i];
                ASSERT_TRUE(std::isfinite(sample));
                energy += static_cast<double>(sample) * sample;
                if (compare) {
                    // Compares bits, not values: +0 and -0 count as different here though == calls
                    // them equal. Differences are summed instead of asserted, so a failure reports
                    // how many samples were off.
                    differences += std::memcmp(&sample, &refOut[c][i], sizeof sample) != 0;
                }
            }
        }
    }
    context.stop();
    EXPECT_GT(energy, 1e-3) << "silent output";
    // When nothing was compared the count stays 0, and this check holds trivially; the energy
    // check then carries the test.
    EXPECT_EQ(differences, 0) << "samples differing from the reference host";
}

TEST_P(Vst2DebianPluginTest, ProgramsAndBanksRoundTripByteForByte) {
    Vst2PluginInstance& instance = create(GetParam().mPath);
    // The process id keeps runs that share a temporary directory from overwriting each other's
    // files.
    const std::string base = ::testing::TempDir() + "vst2-debian-" + std::to_string(::getpid());
    for (const char* extension : {".fxp", ".fxb"}) {
        std::vector<std::vector<std::uint8_t>> saves;
        for (int32 round = 0; round < 3; ++round) {
            const std::string path = base + "-" + std::to_string(round) + extension;
            // Each round saves the current state and loads that file straight back, so the save of
            // round 1 shows what survived the load of round 0, and round 2 shows whether the state
            // has settled.
            instance.savePreset(String(path));
            instance.loadPreset(String(path));
            saves.push_back(readAll(path));
            std::remove(path.c_str());
        }
        // Two failed saves would both read back empty and compare equal, so the size is checked
        // before the contents.
        EXPECT_GT(saves[0].size(), 56u) << extension;
        if (!GetParam().mRewritesChunk) {
            EXPECT_EQ(saves[1], saves[0]) << extension;
        }
        // Holds even for a plug-in that rewrites its chunk: the first reload may change the text,
        // the second may not.
        EXPECT_EQ(saves[2], saves[1]) << extension;
    }
}

/// A test name from a plug-in's file name: its letters and digits.
template <typename Case> std::string nameOfPlugin(const ::testing::TestParamInfo<Case>& info) {
    // The stem drops the folders and the last extension, so "/usr/lib/vst/amsynth_vst.so" becomes
    // "amsynth_vst" and then "amsynthvst".
    std::string name = std::filesystem::path(info.param.mPath).stem().string();
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
    return name;
}

INSTANTIATE_TEST_SUITE_P(Debian, Vst2DebianPluginTest, ::testing::ValuesIn(kPlugins), nameOfPlugin<DebianPlugin>);

using Vst2LongTest = test::Vst2HostFixture;
using Vst2ModuleTest = test::Vst2HostFixture;

TEST_F(Vst2ModuleTest, AModuleMissingALibraryItDependsOnSaysSo) {
    const char* path = "/usr/lib/vst/ZamComp-vst.so";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is not installed";
    }
    // The same module asking for a library that does not exist (one letter of a needed name changed).
    std::vector<std::uint8_t> bytes = readAll(path);
    const std::string needed = "libX11.so.6";
    // The assertion below must stop the test when the name is absent, as writing through the end
    // iterator would be out of bounds.
    auto at = std::search(bytes.begin(), bytes.end(), needed.begin(), needed.end());
    ASSERT_NE(at, bytes.end());
    // Turns "libX11.so.6" into "libQ11.so.6". The length is unchanged, so every offset in the ELF
    // file stays valid and only the lookup of the dependency fails.
    at[3] = 'Q';
    const std::string copy = ::testing::TempDir() + "vst2-missing-" + std::to_string(::getpid()) + ".so";
    // The stream is a temporary, destroyed at the end of this statement, so the copy is flushed
    // and closed before the host opens it.
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    try {
        host.loadPlugin(0, String(copy));
        ADD_FAILURE() << "loaded";
    } catch (const PluginException& e) {
        // The whole text is compared, including the path, so a change to the wording in the host
        // must be made here too.
        EXPECT_EQ(e.getMessage().toStdString(),
                  "VST plug-in " + copy +
                      " could not be loaded because a library it depends on is missing.\n\n"
                      "Check that the plug-in is properly installed.");
    }
    std::remove(copy.c_str());
}

/// The engine's way in: the manager's in-process proxy creates the instance with a request on the host's main-thread
/// loop; the audio context processes on this thread.
TEST(Vst2ThroughManagerTest, AnEffectIsCreatedThroughTheManagersProxyAndProcesses) {
    const char* path = "/usr/lib/vst/3BandEQ-vst.so";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << path << " is not installed";
    }
    struct Device : PluginHostProxyUser {
        void onPluginHostDied(PluginHostProxy&) override {}
    } device;
    struct Waiter : PluginHostReplyHandler {
        // A null reply and an error both become -1, which can't be mistaken for the expected
        // instance id 7.
        void onReply(const SmartPtr<PluginHostReply>& reply) override { mDone.set_value(reply ? reply->instanceId() : -1); }
        // The text is stored before the promise is fulfilled, so the waiting thread can read it
        // once the future is ready. A promise accepts one value only, so a second callback would
        // throw.
        void onError(const String& text) override { mError = text.toStdString(), mDone.set_value(-1); }
        std::promise<int32> mDone;
        std::string mError;
    };
    std::promise<PluginHost*> ready;
    // The host is created, runs its loop and is destroyed on this thread. The pointer handed out
    // is therefore valid only until the loop ends and the thread winds down.
    std::thread mainThread([&] {
        PluginHost host(false);
        host.setSampleRateAndBlockSize(test::kVst2SampleRate, test::kVst2BlockSize);
        ready.set_value(&host);
        PluginHost::runMessageLoop();
        // Takes the front afresh each time because destroying an instance shrinks the list being
        // walked.
        while (!host.instances().empty()) {
            host.destroyPluginInstance(host.instances().front().get());
        }
        // Runs the work still queued after the instances are gone, while the host still exists.
        host.runDeferred();
    });
    // Blocks until the host is constructed and configured, so the proxy is not requested before
    // there is a host.
    PluginHost* host = ready.get_future().get();
    PluginManager manager;
    SmartPtr<PluginHostProxy> proxy = manager.getProxyProvider(1, false, String("group"), true)->getProxy(device);
    SmartPtr<Waiter> waiter(new Waiter());
    SmartPtr<test::CallRequest> request(new test::CallRequest(
        [path](PluginHost& h, PluginHostProxyHandler& handler) {
            // The id 7 has to agree in four places: here, in the reply, in the request and in the
            // lookup on the host afterwards.
            SmartPtr<PluginInstance> instance = h.createPluginInstance(7, 0, String(path), String());
            instance->activate();
            instance->finishCreation(handler);
            instance->startNotifying();
            return SmartPtr<PluginHostReply>(new test::CreatedReply(7));
        },
        false, 7));
    proxy->sendRequest(request, waiter);
    // Waits for the other thread to finish the creation; only then may the instance be looked up
    // from here.
    ASSERT_EQ(waiter->mDone.get_future().get(), 7) << waiter->mError;
    SmartPtr<PluginInstance> instance = host->getPluginInstance(7);
    ASSERT_TRUE(instance);
    auto& context = static_cast<LocalPluginAudioContext&>(*instance->ioState()->mAudioContext);
    PluginNativeAudioContext& audio = *context.nativeContext();
    base::core::FlushDenormalsGuard denormals;
    denormals.enable();
    context.start();
    double energy = 0.0;
    for (int32 block = 0; block < 4; ++block) {
        for (int32 c = 0; c < audio.mInputChannelCount; ++c) {
            for (int32 i = 0; i < test::kVst2BlockSize; ++i) {
                audio.mInputs[c][i] = test::testSignal(c, block * test::kVst2BlockSize + i);
            }
        }
        context.process(test::kVst2BlockSize, true, true);
        for (int32 c = 0; c < audio.mOutputChannelCount; ++c) {
            for (int32 i = 0; i < test::kVst2BlockSize; ++i) {
                energy += static_cast<double>(audio.mOutputs[c][i]) * audio.mOutputs[c][i];
            }
        }
    }
    context.stop();
    EXPECT_GT(energy, 1e-3);
    // Gives up this thread's reference before the shutdown, so that it does not keep the instance
    // alive while the host thread destroys its instances.
    instance = nullptr;
    // Must precede the join: the host thread leaves its message loop only once it is told to end,
    // and join waits for that.
    manager.shutdownAllProxies();
    mainThread.join();
}

struct AudioThreadHeapCase {
    const char* mPath;
    /// The blocks' length; another than the host's makes the audio thread send "set block size".
    int32 mFrames;
    /// The heap allocations expected in its process calls: at least this many, none when 0.
    uint64 mLeastProcessAllocations;
    /// Allocates in the calls that start, stop or set up processing (here: the change of block size).
    bool mControlAllocates;
};

// Also the least number of allocations for the plug-in that allocates in every block: 16 blocks,
// at least 16 allocations.
constexpr int32 kHeapBlocks = 16;

// The rows cover the combinations of interest: allocating in every block, in the first block only,
// in control calls only, and not at all. The last two use half blocks, so the change of block size
// is exercised with and without an allocation.
const AudioThreadHeapCase kHeapCases[] = {
    {"/usr/lib/lxvst/DragonflyHallReverb-vst.so", test::kVst2BlockSize, kHeapBlocks, false}, // every block
    {"/usr/lib/vst/amsynth_vst.so", test::kVst2BlockSize, 1, false},                         // the first block
    {"/usr/lib/vst/lsp-plugins/compressor-stereo.so", test::kVst2BlockSize / 2, 0, true},
    {"/usr/lib/vst/3BandEQ-vst.so", test::kVst2BlockSize / 2, 0, false},
};

class Vst2AudioThreadHeapTest : public test::Vst2HostFixture,
                                public ::testing::WithParamInterface<AudioThreadHeapCase> {};

TEST_P(Vst2AudioThreadHeapTest, HeapUseInsideThePluginsCallsIsCountedAndLoggedOncePerKindNeverAnAbort) {
    const AudioThreadHeapCase& plugin = GetParam();
    if (!base::core::kRealtimeMallocTrapEnabled) {
        GTEST_SKIP() << "heap use is counted only in builds with the allocation trap";
    }
    if (!std::filesystem::exists(plugin.mPath)) {
        GTEST_SKIP() << plugin.mPath << " is not installed";
    }
    Vst2PluginInstance& instance = create(plugin.mPath);
    LocalPluginAudioContext& context = contextOf(instance);
    PluginNativeAudioContext& audio = *context.nativeContext();
    // Capturing starts before the first audio call and ends after the deferred work, so a message
    // logged at either stage is counted.
    testing::internal::CaptureStderr();
    {
        base::core::FlushDenormalsGuard denormals;
        denormals.enable();
        // The audio thread's side: start, blocks, stop. Our own code stays trapped throughout.
        base::core::RealtimeScope audioThread;
        context.start();
        for (int32 block = 0; block < kHeapBlocks; ++block) {
            for (int32 c = 0; c < audio.mInputChannelCount; ++c) {
                for (int32 i = 0; i < plugin.mFrames; ++i) {
                    // Steps by the case's own length, so the signal stays continuous when half
                    // blocks are used.
                    audio.mInputs[c][i] = test::testSignal(c, block * plugin.mFrames + i);
                }
            }
            context.process(plugin.mFrames, true, true);
        }
        context.stop();
    }
    // Runs after the block above has closed the real-time scope, so delivering the messages is not
    // itself trapped, and before the captured log is read.
    instance.flushDeferredMessages();
    instance.flushDeferredMessages();
    host.runDeferred();
    const std::string log = testing::internal::GetCapturedStderr();

    const uint64 processing = instance.audioThreadAllocations(PluginInstance::kProcessCall);
    const uint64 control = instance.audioThreadAllocations(PluginInstance::kControlCall);
    if (plugin.mLeastProcessAllocations > 0) {
        EXPECT_GE(processing, plugin.mLeastProcessAllocations);
    } else {
        EXPECT_EQ(processing, 0u);
    }
    // Checks both ways: an unexpected allocation in a control call fails, and so does a missing
    // expected one.
    EXPECT_EQ(control > 0, plugin.mControlAllocates) << control;
    EXPECT_EQ(instance.audioThreadAllocations(PluginInstance::kParameterCall), 0u);
    // One line per kind that allocated, however often it did, naming the plug-in.
    const std::string prefix = instance.getName().toStdString() + " is misbehaving: Allocates heap memory on the "
                                                                  "audio thread ";
    // Counts occurrences, moving one character past each hit; npos ends the loop, so text that
    // never appears gives 0.
    const auto lines = [&log](const std::string& text) {
        int32 count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(lines(prefix + "while processing"), processing > 0 ? 1 : 0) << log;
    EXPECT_EQ(lines(prefix + "in its calls to start, stop or set up processing"), control > 0 ? 1 : 0) << log;
    // Leaves out the plug-in's name to catch stray lines of another kind or under another name.
    // With 16 allocations while processing and none in control calls the sum is 1 + 0, so exactly
    // one line may appear.
    EXPECT_EQ(lines("heap memory on the audio thread"), (processing > 0) + (control > 0)) << log;
}

INSTANTIATE_TEST_SUITE_P(Debian, Vst2AudioThreadHeapTest, ::testing::ValuesIn(kHeapCases),
                         nameOfPlugin<AudioThreadHeapCase>);

/// The long test (LONG_TESTS=1): every VST2 file of the packages loads, describes itself and processes a block.
TEST_F(Vst2LongTest, EveryInstalledPluginFileLoadsAndProcesses) {
    // Only the variable's presence counts: LONG_TESTS=0 runs the test as well.
    if (std::getenv("LONG_TESTS") == nullptr) {
        GTEST_SKIP() << "set LONG_TESTS=1 to run";
    }
    int32 loaded = 0;
    // Raised for each creation, so no two instances in the run share an id.
    int32 id = 100;
    for (const char* folder : {"/usr/lib/vst", "/usr/lib/lxvst"}) {
        if (!std::filesystem::exists(folder)) {
            continue;
        }
        // Recursive because some packages, such as LSP's, keep their plug-ins in a subfolder.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".so") {
                continue;
            }
            // Adds the file's path to any failure below, which would otherwise not say which
            // plug-in caused it.
            SCOPED_TRACE(entry.path().string());
            try {
                SmartPtr<Plugin> module = host.loadPlugin(0, String(entry.path().string()));
                SmartPtr<PluginMetadata> metadata = module->createMetadata(String());
                EXPECT_FALSE(metadata->mName.isEmpty());
                Vst2PluginInstance& instance = start(module->createInstance(id++, String()));
                LocalPluginAudioContext& context = contextOf(instance);
                base::core::FlushDenormalsGuard denormals;
                denormals.enable();
                context.start();
                // Neither the input nor the output is looked at; the point is that a block goes
                // through without an exception.
                context.process(test::kVst2BlockSize, true, true);
                context.stop();
                ++loaded;
            } catch (const NotAPluginException&) {
                // A library the plug-ins share (LSP's core): no entry, rightly refused.
            } catch (const base::core::Exception& e) {
                ADD_FAILURE() << e.getMessage().toStdString();
            }
            // Stands outside the try, so an instance left by a failed step is also destroyed
            // before the next file is loaded.
            destroyInstances();
        }
    }
    // Without this, a machine with no plug-ins, or one where every file is refused, would pass
    // without testing anything.
    EXPECT_GT(loaded, 0);
}

} // namespace
} // namespace engine
