// The plug-in conversation of a plug-in device's contents, driven against a scripted host proxy: what reaches the
// host, and which answers (with which request ids) reach the application.

#include "base/core/MemoryStreams.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/Value.h"
#include "base/core/Thread.h"
#include "engine/core/core/Engine.h"
#include "engine/slave/PluginAudioMemory.h"
#include "engine/slave/model/chain/NestedDeviceChainSlot.h"
#include "engine/slave/model/plugin/PluginDeviceContents.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/plugin/NoteToMidiConverter.h"
#include "engine/slave/model/plugin/PluginDeviceContentsNode.h"
#include "engine/slave/model/plugin/PluginDevice.h"
#include "schema/vantel_core/Vst2PluginDeviceBase.h"
#include "engine/slave/model/plugin/PluginDeviceParameterAtom.h"
#include "engine/slave/model/plugin/PluginDeviceParameterAtomNode.h"
#include "engine/slave/model/plugin/PluginOutputChains.h"
#include "engine/slave/model/plugin/PluginRootGenericModule.h"
#include "engine/slave/model/routing/NoteDestinationNodes.h"
#include "engine/slave/model/routing/NoteDestinations.h"
#include "engine/slave/model/routing/NoteSourceNodes.h"
#include "engine/slave/model/routing/NoteSources.h"
#include "engine/slave/model/routing/PluginAudioSidechainRoutingComponent.h"
#include "engine/slave/model/transport/TransportNode.h"
#include "schema/vantel_core/Enums.h"
#include "testing/vst3-kit/Vst3KitPlugin.h"
#include "schema/vantel_core/Vst2PluginDeviceParameterAtomBase.h"
#include "schema/vantel_core/Vst3PluginDeviceParameterAtomBase.h"
#include "engine/core/test/ProcessorTestSupport.h"
#include "engine/core/include/engine/event/EventBuffer.h"
#include "engine/slave/model/plugin/Vst2PluginDeviceContents.h"
#include "engine/slave/model/plugin/Vst3PluginDeviceContents.h"
#include "engine/slave/test/DeviceTestSupport.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginAudioMemory.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/protocol/RemotePluginHostProxy.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"
#include "pluginhost/lib/vst2/Vst2Abi.h"
#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/ObjectManager.h"
#include "solvane/lib/core/ObjectManagerAction.h"
#include "solvane/lib/core/OperationDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include <csignal>
#include <dlfcn.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace vnl::core::test {
namespace {

using base::core::String;
using engine::protocol::ProtocolReply;
using engine::protocol::ProtocolRequest;
namespace protocol = engine::protocol;

/// Queues posted actions until the test runs them, as the "Object Manager" thread would.
class QueueObjectManager : public solvane::core::ObjectManager {
public:
    // Takes ownership of the action and points it at this manager first, because `run()` is later
    // called without any argument that could name the manager. The push happens under the lock:
    // some tests give the host's answer on a thread of their own while the test's thread drains
    // the queue.
    void postAction(std::unique_ptr<solvane::core::ObjectManagerAction> action) override {
        action->setObjectManager(this);
        std::lock_guard<std::mutex> guard(mLock);
        mQueue.push_back(std::move(action));
    }
    // Answers true whichever thread asks, so the test's own thread can play the object-manager
    // thread without one being started.
    bool isOnManagerThread() override { return true; }
    // Runs actions first in, first out until the queue is empty, including those that a running
    // action posts. The lock covers the queue access and is released before `run()`: an action
    // that posts another would otherwise lock the non-recursive mutex a second time and hang.
    void processPendingActions() override {
        for (;;) {
            std::unique_ptr<solvane::core::ObjectManagerAction> action;
            {
                std::lock_guard<std::mutex> guard(mLock);
                if (mQueue.empty()) {
                    return;
                }
                // The action is moved into the local before its slot is popped, so it lives
                // through its run and is destroyed at the end of this turn of the loop, outside
                // the lock.
                action = std::move(mQueue.front());
                mQueue.pop_front();
            }
            action->run();
        }
    }
    std::mutex mLock;
    std::deque<std::unique_ptr<solvane::core::ObjectManagerAction>> mQueue;
};

/// Records the operations sent to the application as "name(arg, arg)".
class OperationLog final : public solvane::core::ChangeRecorder {
public:
    // Changes of attributes, arrays and pointers leave no line in the log. A test that expects
    // `mLines` to be empty therefore says nothing about attributes; those are checked through the
    // getters.
    void setBoolValue(solvane::core::ModelObject*, const solvane::core::BoolAttributeDefinition*, bool) override {}
    void setInt32Value(solvane::core::ModelObject*, const solvane::core::Int32AttributeDefinition*, int32) override {}
    void setInt64Value(solvane::core::ModelObject*, const solvane::core::Int64AttributeDefinition*, int64) override {}
    void setFloatValue(solvane::core::ModelObject*, const solvane::core::FloatAttributeDefinition*, float) override {}
    void setDoubleValue(solvane::core::ModelObject*, const solvane::core::DoubleAttributeDefinition*,
                        double) override {}
    void setStringValue(solvane::core::ModelObject*, const solvane::core::StringAttributeDefinition*,
                        const String&) override {}
    void recordUUIDValueChange(solvane::core::ModelObject*, const solvane::core::UUIDAttributeDefinition*,
                               const base::core::UUID&) override {}
    void recordByteArrayValueChange(solvane::core::ModelObject*, const solvane::core::ByteArrayAttributeDefinition*,
                                    const std::vector<base::core::uint8>&) override {}
    void recordInt32ArrayValueChange(solvane::core::ModelObject*, const solvane::core::Int32ArrayAttributeDefinition*,
                                     const std::vector<int32>&) override {}
    void recordFloatArrayValueChange(solvane::core::ModelObject*, const solvane::core::FloatArrayAttributeDefinition*,
                                     const std::vector<float>&) override {}
    void recordEnumValueChange(solvane::core::ModelObject*, const solvane::core::EnumAttributeDefinition*,
                               solvane::core::EnumValue*) override {}
    void recordPointerChange(solvane::core::OneToOneRelationship*, solvane::core::ModelObject*) override {}
    // Turns one operation into one line in call order, for example `engine_loaded_plugin(7)`.
    // String values are written as their bare text and other objects through `toString()`, so
    // expected lines in the tests contain no quotes around text.
    void invokeOperation(solvane::core::ModelObject*, const solvane::core::OperationDefinition* operation,
                         const std::vector<SmartPtr<base::core::Object>>& arguments) override {
        std::string line = operation->getName().toStdString() + "(";
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            line += (i == 0 ? "" : ", ");
            // The cast of a null argument gives null as well, so a missing argument reaches the
            // else branch and is written as "null" instead of being dereferenced.
            if (auto* text = dynamic_cast<const base::core::Value<String>*>(arguments[i].get())) {
                line += text->getValue().toStdString();
            } else {
                line += arguments[i] != nullptr ? arguments[i]->toString().toStdString() : "null";
            }
        }
        mLines.push_back(line + ")");
    }
    /// The lines whose operation name is `name`.
    std::vector<std::string> named(const std::string& name) const {
        std::vector<std::string> found;
        for (const std::string& line : mLines) {
            // `rfind` with start position 0 can match only at the beginning of the line. The added
            // "(" makes it a match of the full name: asking for `define_parameter` must not find
            // lines of a longer name that starts the same way.
            if (line.rfind(name + "(", 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Grows for the whole test. Tests clear it after the loading phase so that exact comparisons
    // cover only what follows.
    std::vector<std::string> mLines;
};

/// One request the contents sent, with its answer handler.
struct SentRequest {
    // Null when the request was not a `ProtocolRequest`, since it comes from a cast. `ofType`
    // dereferences it without a check, so the tests depend on the contents sending protocol
    // requests.
    SmartPtr<ProtocolRequest> request;
    // The test plays the host by calling `onReply` or `onError` on this. Holding it also holds the
    // contents it answers to, which is why the fixture empties the list before it lets the
    // contents go.
    SmartPtr<engine::PluginHostReplyHandler> handler;
};

/// A host proxy that records requests; the test answers them.
class ScriptedProxy : public engine::PluginHostProxy {
public:
    // Records the request and returns null, meaning no answer yet. The answer comes when the test
    // calls the stored handler, at a time and in an order of its choosing, which is how late and
    // swapped answers are produced.
    SmartPtr<engine::PluginHostReply> sendRequest(const SmartPtr<engine::PluginHostRequest>& request,
                                                  const SmartPtr<engine::PluginHostReplyHandler>& handler) override {
        auto* message = dynamic_cast<ProtocolRequest*>(request.get());
        // The refusal is thrown before the request is recorded, so a refused request does not show
        // up in `mSent`.
        if (message != nullptr && message->getType() == mFailingType) {
            throw engine::PluginException(String("The host refused the request"));
        }
        mSent.push_back({SmartPtr<ProtocolRequest>(message), handler});
        return nullptr;
    }
    void detachInstance(int32 id) override { mDetached.push_back(id); }
    void shutdown() override { ++mShutdowns; }
    // Gives no audio context unless a test or fixture has set `mMakeContext`. The plain contents
    // fixture leaves it unset, so its tests cover the conversation alone, with `audioContext()`
    // staying null.
    SmartPtr<engine::PluginAudioContext> createAudioContext(int32, engine::PluginIOState& state) override {
        return mMakeContext ? mMakeContext(state) : nullptr;
    }
    std::function<SmartPtr<engine::PluginAudioContext>(engine::PluginIOState&)> mMakeContext;

    /// The requests of `type`, in order.
    std::vector<SentRequest> ofType(int32 type) const {
        // Returns copies of the entries, so a result stays usable when later requests make `mSent`
        // grow. An index into the result counts requests of this type only, not all requests sent.
        std::vector<SentRequest> found;
        for (const SentRequest& sent : mSent) {
            if (sent.request->getType() == type) {
                found.push_back(sent);
            }
        }
        return found;
    }

    std::vector<SentRequest> mSent;
    // The ids of instances that the contents let go of by detaching. This is a separate path from
    // a destroy request, which would appear in `mSent`.
    std::vector<int32> mDetached;
    int mShutdowns = 0;
    // The request type that `sendRequest` refuses by throwing. Tests that want their requests to
    // go through leave it at -1.
    int32 mFailingType = -1;
};

/// An instance that doubles its inputs into its outputs (as many as both have), counting starts and stops.
class DoublingContext : public engine::PluginAudioContext {
public:
    DoublingContext(const engine::PluginIOState& state, int32 blockSize)
        : PluginAudioContext(state, blockSize, true) {}
    // Counts instead of setting a flag, so a test can tell one start from a repeated one. The same
    // goes for `stop()`.
    void start() override { ++mStarts; }
    // An output channel with a matching input carries twice that input: 0.25 and -0.5 come out as
    // 0.5 and -1.0. An output beyond the inputs holds 0.125, a value that doubling the tests'
    // inputs does not give, so extra outputs can be recognised. It runs on the audio thread and
    // uses fixed storage only.
    int32 process(int32 frames, bool, bool) override {
        engine::PluginNativeAudioContext* native = nativeContext();
        for (int32 c = 0; c < outputChannelCount(); ++c) {
            for (int32 f = 0; f < frames; ++f) {
                native->mOutputs[c][f] = c < inputChannelCount() ? 2.0F * native->mInputs[c][f] : 0.125F;
            }
        }
        // Read anew in each block, so a block without changes puts it back to 0. That is how tests
        // prove that a value was sent once. A context without a change counter counts as having
        // none.
        mLastChanges = native->mParameterChangeCount != nullptr ? *native->mParameterChangeCount : 0;
        // Copies no more records than `mChanges` can hold. Changes past the sixteenth still count
        // in `mLastChanges` but their contents are not kept.
        for (int32 i = 0; i < std::min<int32>(mLastChanges, static_cast<int32>(mChanges.size())); ++i) {
            mChanges[static_cast<std::size_t>(i)] = native->mParameterChanges[i];
        }
        ++mBlocks;
        return 0;
    }
    void stop() override { ++mStops; }
    int mStarts = 0;
    int mStops = 0;
    int mBlocks = 0;
    // May be larger than the number of records in `mChanges`; whoever reads the records has to
    // limit the loop by both, as `receivedChanges` does.
    int32 mLastChanges = 0;
    /// The first parameter changes of the last block.
    std::array<engine::PluginParameterChange, 16> mChanges{};
};

/// A two-in, two-out layout.
SmartPtr<engine::PluginIOState> stereoIo(int32 latency = 0, int32 inputBuses = 1) {
    // Bus number b starts at channel 2b and is two channels wide: the main input has channels 0
    // and 1, and with `inputBuses` of 2 the side input has channels 2 and 3. The single output bus
    // has channels 0 and 1.
    SmartPtr<engine::PluginIOState> io(new engine::PluginIOState());
    for (int32 bus = 0; bus < inputBuses; ++bus) {
        io->mInputs.push_back(SmartPtr<engine::PluginAudioBus>(
            new engine::PluginAudioBus(String(bus == 0 ? "Main In" : "Side In"), bus * 2, 2)));
    }
    io->mOutputs.push_back(SmartPtr<engine::PluginAudioBus>(new engine::PluginAudioBus(String("Main Out"), 0, 2)));
    io->mLatency = latency;
    return io;
}

/// An instance state with `parameters` parameters and two programs.
SmartPtr<engine::PluginInstanceState> stateWith(int32 parameters) {
    // Parameter i gets index i and id 100 + i, so the first appears in the log as
    // `define_parameter(100, 0, ...)`. The current value 0.25 and the 0.5 passed to `assign`
    // differ on purpose of telling them apart: they land in different places of that line.
    SmartPtr<engine::PluginInstanceState> state(new engine::PluginInstanceState());
    for (int32 i = 0; i < parameters; ++i) {
        SmartPtr<engine::PluginParameterInfo> info(new engine::PluginParameterInfo(nullptr, i, 100 + i));
        info->assign(String("Gain"), String("G"), String("Main"), String("dB"), false, true, false, false, 0, 0,
                     0.5);
        state->mParameters.push_back(
            SmartPtr<engine::PluginParameterState>(new engine::PluginParameterState(0.25, String("-6 dB"), info)));
    }
    state->mPrograms = {String("Init"), String("Bright")};
    return state;
}

// Builds the answer to a creation request. The latency is taken from `io`, so the reply and its
// layout cannot disagree, and `io` must not be null. `instanceId` has to come from the request
// being answered, because the tests of overlapping loads depend on each answer belonging to its
// own instance.
SmartPtr<engine::PluginHostReply> createdReply(int32 instanceId, SmartPtr<engine::PluginInstanceState> state,
                                               SmartPtr<engine::PluginIOState> io) {
    return SmartPtr<engine::PluginHostReply>(ProtocolReply::make(protocol::kCreatePluginInstanceReply, instanceId,
                                                                 io->mLatency, true, state, io).get());
}

class PluginDeviceContentsTest : public ::testing::Test {
protected:
    // Replaces the real host by the scripted one, then makes the contents and registers it twice
    // under the same root: with the queue, which receives its posted actions, and with the log,
    // which receives its operations. Nothing is loaded yet.
    void SetUp() override {
        ensureModules();
        mProxy = new ScriptedProxy();
        // Hands out the same proxy at each call, so the requests of a test end up in one list
        // whatever load caused them. The manager is a singleton that outlives the test while the
        // function captures this fixture, so TearDown has to take the function back.
        engine::PluginManager::getInstance().setRemoteProxyFactory(
            [this](engine::RemotePluginHostProxyProvider&, const engine::RemoteHostSpec&) {
                ++mProxiesMade;
                return SmartPtr<engine::PluginHostProxy>(mProxy.get());
            });
        mContents = make<Vst2PluginDeviceContents>();
        // The id inside the module. It reaches the host as text, which the first test checks as
        // "1234".
        mContents->getClassDefinition()->getVstDeviceIdDefinition()->set(mContents.get(), 1234);
        mManager = new QueueObjectManager();
        mManager->setRoot(mContents.get());
        solvane::core::ChangeRecorder::registerRoot(mContents.get(), &mLog);
    }
    // The order matters. The log and the manager are taken off the contents first, then the stored
    // handlers are dropped, then the contents itself. The manager still has its proxy at that
    // point, so the contents can send its last requests. Only then are the proxies shut down and
    // the factory removed.
    void TearDown() override {
        solvane::core::ChangeRecorder::unregisterRoot(mContents.get());
        mManager->setRoot(nullptr);
        // Unanswered requests keep their handlers, which hold the contents: a real proxy cancels them.
        mProxy->mSent.clear();
        mContents = nullptr;
        engine::PluginManager::getInstance().shutdownAllProxies();
        // Ends the factory's capture of this fixture; the next user of the singleton manager would
        // otherwise call into a destroyed object.
        engine::PluginManager::getInstance().setRemoteProxyFactory({});
    }

    /// Loads in a host process (so through the scripted proxy).
    void load(int32 requestId) {
        // The final `false` asks for a host process; `loadInProcess` passes true there to stay in
        // the engine's process. The group name is the one `provider()` looks up, so device counts
        // are read from the provider this load uses.
        mContents->askEngineToLoadPlugin(requestId, String("/plugins/gain.so"), false, false, String(""),
                                         String("group"), false);
    }
    /// Loads and answers the creation with `state` and `io`.
    void loadAndCreate(int32 requestId, SmartPtr<engine::PluginInstanceState> state = stateWith(1),
                       SmartPtr<engine::PluginIOState> io = stereoIo()) {
        // Sends the load, answers the newest creation request and runs the action that the answer
        // posted. Taking the last request lets a test call this again for a second load. With a
        // node in a graph it has to be called inside `change()`, so that the node learns of the
        // result with the change set.
        load(requestId);
        const SentRequest created = mProxy->ofType(protocol::kCreatePluginInstance).back();
        created.handler->onReply(createdReply(created.request->instanceId(), state, io));
        run();
    }
    // Stands in for one turn of the object-manager thread. Until it is called, an answer given
    // through a handler has been queued but not handled.
    void run() { mManager->processPendingActions(); }
    // Looks up the provider with the same group as `load()`. Its `deviceCount()` is how the tests
    // see whether the contents still holds on to the host: 1 while in use, 0 after release.
    engine::PluginHostProxyProvider& provider() {
        return *engine::PluginManager::getInstance().getOrCreateRemoteProvider(0, false, String("group"));
    }

    SmartPtr<ScriptedProxy> mProxy;
    // Number of times the manager asked for a new proxy. It staying at 1 over two loads shows that
    // the host was kept instead of being restarted.
    int mProxiesMade = 0;
    SmartPtr<Vst2PluginDeviceContents> mContents;
    SmartPtr<QueueObjectManager> mManager;
    OperationLog mLog;
};

// Follows one load through its three steps: the request goes out at once, the host's reply only
// queues an action, and `run()` turns it into operations. The order of the lines is part of the
// check. The latency appears twice, before the bus definitions and after them, both times 64 from
// the layout.
TEST_F(PluginDeviceContentsTest, LoadAsksTheHostAndAnswersWithTheDefinitionsInOrder) {
    load(7);
    ASSERT_EQ(mProxy->ofType(protocol::kCreatePluginInstance).size(), 1u);
    const ProtocolRequest& create = *mProxy->ofType(protocol::kCreatePluginInstance)[0].request;
    EXPECT_EQ(create.mFields.intAt(1), 0);                             // VST 2
    EXPECT_EQ(create.mFields.textAt(2).toStdString(), "/plugins/gain.so");
    EXPECT_EQ(create.mFields.textAt(3).toStdString(), "1234");         // the id inside the module
    EXPECT_TRUE(mLog.mLines.empty()) << "nothing is answered before the host created the instance";

    mProxy->ofType(protocol::kCreatePluginInstance)[0].handler->onReply(
        createdReply(create.instanceId(), stateWith(1), stereoIo(64)));
    EXPECT_TRUE(mLog.mLines.empty()) << "the reply is handled on the object-manager thread";
    run();

    const std::vector<std::string> expected = {
        "set_has_editor(true)",
        "set_plugin_latency(64)",
        "begin_define_io(1, 1, 0, 0)",
        "define_audio_input_bus(Main In, ?)",
        "define_audio_output_bus(Main Out, ?)",
        "end_define_io()",
        "set_plugin_latency(64)",
        "begin_define_parameters(7, 1)",
        "define_parameter(100, 0, Gain, 0.25, -6 dB, dB, true, Main, G, false, false, 0, 0, 0.5)",
        "end_define_parameters(7, false)",
        "begin_define_programs(2)",
        "set_program_name(0, Init)",
        "set_program_name(1, Bright)",
        "end_define_programs()",
        "set_key_names(false, )",
        "engine_loaded_plugin(7)",
    };
    // Works on a copy, because the channel lists are cut out of the bus lines before comparing.
    std::vector<std::string> lines = mLog.mLines;
    for (std::string& line : lines) {
        // Channel lists print as objects; their content is checked through the IO state below.
        if (line.rfind("define_audio_", 0) == 0) {
            // Keeps the text up to and including the first ", ", so `define_audio_input_bus(Main
            // In, ...)` becomes `define_audio_input_bus(Main In, ?)`. A bus name containing ", "
            // would be cut too early.
            line = line.substr(0, line.find(", ") + 2) + "?)";
        }
    }
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(mContents->isConnected());
    EXPECT_EQ(mContents->instanceId(), create.instanceId());
    ASSERT_NE(mContents->ioState(), nullptr);
    // The main bus was described as first channel 0 and width 2; the list is what that expands to.
    EXPECT_EQ(mContents->ioState()->mInputs[0]->mChannels, (std::vector<int32>{0, 1}));
}

// A request made without an instance must still be answered exactly once under its own id, so the
// application is not left waiting. Unload, preset and save have a failure operation; a ping is
// answered with the ordinary one. The host must not be contacted in any of the four cases.
TEST_F(PluginDeviceContentsTest, RequestsWhileNotConnectedAreAnsweredWithTheirRequestId) {
    struct Case {
        const char* name;
        std::function<void(PluginDeviceContents&)> request;
        const char* answer;
    };
    const std::string reason = PluginDeviceContents::kNotConnectedReason;
    const std::vector<Case> cases = {
        {"unload", [](PluginDeviceContents& c) { c.askEngineToUnloadPlugin(21); },
         "engine_failed_to_unload_plugin(21, "},
        {"preset", [](PluginDeviceContents& c) { c.askEngineToLoadPluginPreset(22, String("/p.fxp")); },
         "engine_failed_to_load_preset(22, "},
        {"save", [](PluginDeviceContents& c) { c.askEngineToSavePluginState(23, String("/s.fxp")); },
         "engine_failed_to_save_plugin_state(23, "},
        {"ping", [](PluginDeviceContents& c) { c.askEngineToPingPluginHost(24); }, "engine_pinged_plugin_host(24"},
    };
    for (const Case& c : cases) {
        mLog.mLines.clear();
        c.request(*mContents);
        run();
        ASSERT_EQ(mLog.mLines.size(), 1u) << c.name;
        // Compares the beginning only, operation name and request id, and leaves the reason text
        // open.
        EXPECT_EQ(mLog.mLines[0].rfind(c.answer, 0), 0u) << c.name << ": " << mLog.mLines[0];
    }
    EXPECT_TRUE(mProxy->mSent.empty());
}

// Here the request itself throws, so there is no handler to call and no answer to wait for. The
// load has to turn the exception into the failure operation with the exception's text, and undo
// what it had already taken: the connection and its use of the provider.
TEST_F(PluginDeviceContentsTest, AThrowingInstanceCreationIsAnsweredAsAFailedLoad) {
    mProxy->mFailingType = protocol::kCreatePluginInstance;
    load(5);
    run();
    EXPECT_EQ(mLog.named("engine_failed_to_load_plugin"),
              (std::vector<std::string>{"engine_failed_to_load_plugin(5, The host refused the request)"}));
    EXPECT_FALSE(mContents->isConnected());
    EXPECT_EQ(provider().deviceCount(), 0u) << "the proxy is released";
    EXPECT_TRUE(mProxy->ofType(protocol::kDestroyPluginInstance).empty()) << "the host never made an instance";
}

// The other way a load can fail: the request was accepted and the host answers later with an
// error. The result for the application is the same single operation, with the host's own words as
// the reason.
TEST_F(PluginDeviceContentsTest, AFailedCreationReleasesTheProxyAndAnswersWithTheHostsText) {
    load(6);
    mProxy->ofType(protocol::kCreatePluginInstance)[0].handler->onError(String("Could not create plugin instance"));
    run();
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{"engine_failed_to_load_plugin(6, Could not create plugin "
                                                     "instance)"}));
    EXPECT_FALSE(mContents->isConnected());
    EXPECT_EQ(provider().deviceCount(), 0u);
}

// The second load arrives while the first creation is unanswered. The first instance is destroyed
// by its id at once, its request is answered as replaced, and the provider still counts one
// device. Each answer is matched to its own load, so the late first one neither completes load 2
// nor changes the instance id.
TEST_F(PluginDeviceContentsTest, ASecondLoadReleasesThePreviousInstanceAndAnswersBothLoads) {
    load(1);
    const SentRequest first = mProxy->ofType(protocol::kCreatePluginInstance)[0];
    load(2);
    const SentRequest second = mProxy->ofType(protocol::kCreatePluginInstance)[1];
    ASSERT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance).size(), 1u);
    EXPECT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance)[0].request->mFields.intAt(0),
              first.request->instanceId());
    EXPECT_EQ(provider().deviceCount(), 1u) << "one device, one use of the proxy";

    // The first creation's answer arrives late: it must not be taken for the second.
    first.handler->onReply(createdReply(first.request->instanceId(), stateWith(1), stereoIo()));
    second.handler->onReply(createdReply(second.request->instanceId(), stateWith(1), stereoIo()));
    run();
    EXPECT_EQ(mLog.named("engine_failed_to_load_plugin"),
              (std::vector<std::string>{std::string("engine_failed_to_load_plugin(1, ") +
                                        PluginDeviceContents::kReplacedReason + ")"}));
    EXPECT_EQ(mLog.named("engine_loaded_plugin"), (std::vector<std::string>{"engine_loaded_plugin(2)"}));
    EXPECT_EQ(mContents->instanceId(), second.request->instanceId());
}

// Four requests are open at the same time, two of them of the same type. Each answer has to carry
// the id of the request its handler was made for, so the log follows the order of answering: 14,
// 13, 12, 11.
TEST_F(PluginDeviceContentsTest, AsynchronousAnswersKeepTheirRequestIds) {
    loadAndCreate(1);
    mLog.mLines.clear();
    mContents->askEngineToLoadPluginPreset(11, String("/presets/a.fxp"));
    mContents->askEngineToSavePluginState(12, String("/state/b.fxp"));
    mContents->askEngineToLoadPluginPreset(13, String("/presets/c.fxp"));
    mContents->askEngineToPingPluginHost(14);
    const auto presets = mProxy->ofType(protocol::kLoadPreset);
    const auto saves = mProxy->ofType(protocol::kSavePreset);
    // This ping is going to be answered with an error. The application still gets
    // `engine_pinged_plugin_host(14)`, for a ping has no failure operation here.
    const auto pings = mProxy->ofType(protocol::kPing);
    ASSERT_EQ(presets.size(), 2u);
    ASSERT_EQ(saves.size(), 1u);
    ASSERT_EQ(pings.size(), 1u);
    // Answered in another order than asked.
    pings[0].handler->onError(String("Timed out"));
    presets[1].handler->onError(String("Bad preset"));
    saves[0].handler->onReply(SmartPtr<engine::PluginHostReply>(
        ProtocolReply::make(protocol::kSavePresetReply, mContents->instanceId(), String("/state/b.fxp")).get()));
    presets[0].handler->onReply(SmartPtr<engine::PluginHostReply>(
        ProtocolReply::make(protocol::kLoadPresetReply, mContents->instanceId(), String("/presets/a.fxp")).get()));
    run();
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{
                               "engine_pinged_plugin_host(14)",
                               "engine_failed_to_load_preset(13, Bad preset)",
                               "engine_saved_plugin_state(12, /state/b.fxp)",
                               "engine_loaded_preset(11, /presets/a.fxp)",
                           }));
}

// Unloading is a state of its own between connected and released. The contents no longer counts as
// connected, so new requests are refused, but it keeps using the provider, because the host still
// has to answer. Both flags and the device count are checked before and after that answer.
TEST_F(PluginDeviceContentsTest, UnloadReleasesTheProxyOnlyWhenTheHostAnswered) {
    loadAndCreate(1);
    const int32 instance = mContents->instanceId();
    mLog.mLines.clear();
    mContents->askEngineToUnloadPlugin(31);
    ASSERT_EQ(mProxy->ofType(protocol::kUnloadPlugin).size(), 1u);
    EXPECT_EQ(mProxy->ofType(protocol::kUnloadPlugin)[0].request->mFields.intAt(0), instance);
    EXPECT_FALSE(mContents->isConnected());
    EXPECT_TRUE(mContents->isUnloading());
    EXPECT_EQ(provider().deviceCount(), 1u);
    // A second unload while the first is in flight is refused, not lost.
    mContents->askEngineToUnloadPlugin(32);
    // A null reply is enough: the unload handler must treat the arrival of an answer as success
    // and not look into it.
    mProxy->ofType(protocol::kUnloadPlugin)[0].handler->onReply(nullptr);
    run();
    // The refusal of request 32 comes first in the log because it needs no host, while request 31
    // is finished only when the host has answered.
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{
                               std::string("engine_failed_to_unload_plugin(32, ") +
                                   PluginDeviceContents::kNotConnectedReason + ")",
                               "engine_unloaded_plugin(31)",
                           }));
    EXPECT_FALSE(mContents->isUnloading());
    EXPECT_EQ(provider().deviceCount(), 0u);
}

// The crash operation carries 41, the id of the load that made the instance, since no request of
// the application is open at that moment. The log is read without `run()`, so the report is made
// inside `onProxyDied` itself. A ping afterwards is answered at once, as for contents that never
// had an instance.
TEST_F(PluginDeviceContentsTest, AHostCrashIsReportedWithTheLoadRequestIdAndLeavesNoInstance) {
    loadAndCreate(41);
    mLog.mLines.clear();
    provider().onProxyDied(*mProxy);
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{"plugin_host_crashed(41)"}));
    EXPECT_FALSE(mContents->isConnected());
    mLog.mLines.clear();
    mContents->askEngineToPingPluginHost(42);
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{"engine_pinged_plugin_host(42)"}));
}

// Detaching gives the instance up through the proxy's `detachInstance`, not by a destroy request.
// From then on the contents is no longer interested in that host, so its death must leave the log
// empty.
TEST_F(PluginDeviceContentsTest, ADetachedInstanceIsLetGoAndItsCrashIsNotReported) {
    loadAndCreate(43);
    const int32 instance = mContents->instanceId();
    SmartPtr<VantelDocument> document = make<VantelDocument>();
    mContents->onDetachedFromAncestor(document.get(), true);
    EXPECT_TRUE(mContents->isDetached());
    EXPECT_EQ(mProxy->mDetached, (std::vector<int32>{instance}));
    mLog.mLines.clear();
    provider().onProxyDied(*mProxy);
    EXPECT_TRUE(mLog.mLines.empty()) << ::testing::PrintToString(mLog.mLines);
}

TEST_F(PluginDeviceContentsTest, EditorProgramAndTitleRequestsReachTheHostOnlyWhenConnected) {
    // Called twice, first without and then with an instance, so that the same calls are seen to be
    // dropped in one state and forwarded in the other.
    auto requests = [&] {
        mContents->askEngineToOpenPluginWindow(77, String("Gain"), true, 10, 20, true, 640, 480, 1.5, 0, 0, 1920,
                                               1080);
        mContents->askEngineToShowPluginWindow();
        mContents->askEngineToHidePluginWindow();
        mContents->askEngineToClosePluginWindow();
        // One more than the current index each time, because an unchanged program is not sent. A
        // fixed index would be a change in the first call and none in the second.
        mContents->setSelectedProgramIndex(mContents->getSelectedProgramIndex() + 1);
        mContents->setPluginWindowTitle(String("Gain 2"));
    };
    requests();
    EXPECT_TRUE(mProxy->mSent.empty()) << "no instance";
    loadAndCreate(1);
    // Skips what the load itself sent, so the comparison covers just the six requests below.
    const std::size_t before = mProxy->mSent.size();
    requests();
    std::vector<int32> types;
    for (std::size_t i = before; i < mProxy->mSent.size(); ++i) {
        types.push_back(mProxy->mSent[i].request->getType());
        EXPECT_EQ(mProxy->mSent[i].request->mFields.intAt(0), mContents->instanceId());
    }
    EXPECT_EQ(types, (std::vector<int32>{protocol::kOpenGUI, protocol::kShowGUI, protocol::kHideGUI,
                                         protocol::kCloseGUI, protocol::kSetCurrentProgram,
                                         protocol::kSetWindowTitle}));
    const ProtocolRequest& open = *mProxy->mSent[before].request;
    // The arguments follow the instance id in order, so argument n is found in field n: the first,
    // 77, in field 1 and the seventh, 640, in field 7.
    EXPECT_EQ(open.mFields.longAt(1), 77);
    EXPECT_EQ(open.mFields.intAt(7), 640);
    mContents->setSelectedProgramIndex(mContents->getSelectedProgramIndex());
    EXPECT_EQ(mProxy->ofType(protocol::kSetCurrentProgram).size(), 1u) << "an unchanged program is not sent";
}

// One batch with many kinds of notification must produce the operations in the order of the batch.
// The general fields `mPosition`, `mSecond` and `mFlag` mean something different for each type,
// for example x and y for a move, width and height for a size, or the index of a parameter or
// page.
TEST_F(PluginDeviceContentsTest, NotificationsBecomeOperations) {
    loadAndCreate(1);
    mLog.mLines.clear();
    using N = engine::PluginHostNotification;
    std::vector<SmartPtr<N>> batch;
    // Returns a plain pointer for filling in the fields. It stays valid while `batch` grows, since
    // the vector moves its smart pointers and not the notifications they hold.
    auto add = [&](N::Type type) {
        batch.push_back(SmartPtr<N>(new N(type)));
        return batch.back().get();
    };
    N* moved = add(N::kWindowMoved);
    moved->mPosition = 10;
    moved->mSecond = 20;
    N* sized = add(N::kWindowSized);
    sized->mPosition = 800;
    sized->mSecond = 600;
    sized->mFlag = true;
    add(N::kWindowRaisedByUser);
    add(N::kWindowClosed);
    add(N::kPluginModified);
    add(N::kPluginMisbehaving)->mText = String("Slow");
    N* edit = add(N::kBeginOrEndEditParameter);
    edit->mPosition = 3;
    edit->mFlag = true;
    N* renamed = add(N::kBusNamesChanged);
    // Bus 0 exists and takes the new name; bus 5 does not exist and must be passed over without
    // disturbing the rest. A rename is told to the application by defining the whole layout again,
    // so the unchanged output bus appears too.
    renamed->mRenamedInputs = {{0, String("Left+Right")}, {5, String("Nowhere")}};
    add(N::kSetSelectedRemoteControlsPageIndex)->mPosition = 2;
    mContents->handleNotifications(engine::PluginNotifications(mContents->instanceId(), batch));

    std::vector<std::string> lines = mLog.mLines;
    for (std::string& line : lines) {
        // Drops everything after the bus name, as the channel lists print as objects.
        if (line.rfind("define_audio_", 0) == 0) {
            line = line.substr(0, line.find(", ")) + ")";
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "plugin_window_moved(10, 20)",
                         "plugin_window_sized(800, 600, true)",
                         "plugin_window_raised_by_user()",
                         "plugin_window_closed()",
                         "mark_as_modified()",
                         "plugin_is_misbehaving(Slow)",
                         "begin_parameter_edit(3)",
                         "begin_define_io(1, 1, 0, 0)",
                         "define_audio_input_bus(Left+Right)",
                         "define_audio_output_bus(Main Out)",
                         "end_define_io()",
                         "set_selected_remote_controls_page_index(2)",
                     }));
}

// The restart in steps: the host requests it, the contents says it is ready, and the host answers
// with a new state and layout. The parameters are defined first, under the id of the original load
// (1), with true as the second argument. The new layout is held back until the application has
// rebuilt its parameters and calls again.
TEST_F(PluginDeviceContentsTest, RestartWithANewStateWaitsForTheApplicationBeforeTheIoIsApplied) {
    loadAndCreate(1);
    mLog.mLines.clear();
    using N = engine::PluginHostNotification;
    mContents->handleNotifications(engine::PluginNotifications(
        mContents->instanceId(), {SmartPtr<N>(new N(N::kRequestRestartProcessing))}));
    // Without a node in a graph there is nothing to stop, so the contents reports ready
    // immediately. The node tests below show the longer way.
    const auto ready = mProxy->ofType(protocol::kReadyToRestartProcessing);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(mContents->audioContext(), nullptr);
    ready[0].handler->onReply(SmartPtr<engine::PluginHostReply>(
        ProtocolReply::make(protocol::kReadyToRestartProcessingReply, mContents->instanceId(), true, stateWith(2),
                            stereoIo(128))
            .get()));
    run();
    EXPECT_EQ(mLog.named("end_define_parameters"),
              (std::vector<std::string>{"end_define_parameters(1, true)"}));
    EXPECT_TRUE(mLog.named("begin_define_io").empty()) << "the IO waits for the application";
    EXPECT_TRUE(mContents->hasPendingIoState());

    // The application's call releases the waiting layout: it is defined exactly once, its latency
    // of 128 follows, and nothing is pending afterwards.
    mContents->askEngineToRestartProcessingAfterParametersUpdated();
    EXPECT_EQ(mLog.named("begin_define_io").size(), 1u);
    EXPECT_EQ(mLog.named("set_plugin_latency").back(), "set_plugin_latency(128)");
    EXPECT_FALSE(mContents->hasPendingIoState());
}

// Without a new state there is nothing for the application to rebuild, so the layout is applied as
// soon as the answer is handled. In the second half an unload is under way, and a restart request
// of the host must not be acknowledged any more: the count of ready requests stays at 1.
TEST_F(PluginDeviceContentsTest, RestartWithoutStateAppliesTheIoAtOnceAndIsIgnoredWhileUnloading) {
    loadAndCreate(1);
    using N = engine::PluginHostNotification;
    mLog.mLines.clear();
    mContents->handleNotifications(engine::PluginNotifications(
        mContents->instanceId(), {SmartPtr<N>(new N(N::kRequestRestartProcessing))}));
    mProxy->ofType(protocol::kReadyToRestartProcessing)[0].handler->onReply(SmartPtr<engine::PluginHostReply>(
        ProtocolReply::make(protocol::kReadyToRestartProcessingReply, mContents->instanceId(), false,
                            SmartPtr<engine::PluginInstanceState>(), stereoIo(32))
            .get()));
    run();
    EXPECT_TRUE(mLog.named("begin_define_parameters").empty());
    EXPECT_EQ(mLog.named("set_plugin_latency").back(), "set_plugin_latency(32)");

    mContents->askEngineToUnloadPlugin(9);
    mContents->handleNotifications(engine::PluginNotifications(
        mContents->instanceId(), {SmartPtr<N>(new N(N::kRequestRestartProcessing))}));
    EXPECT_EQ(mProxy->ofType(protocol::kReadyToRestartProcessing).size(), 1u);
}

/// A render holds the model thread: the restart's answer and the application's redefinition cannot wait for it.
TEST_F(PluginDeviceContentsTest, ARenderAppliesARestartWithoutWaitingForItsActionOrTheApplication) {
    using N = engine::PluginHostNotification;
    // Each reply brings a new state, so outside a render its layout would have to wait for the
    // application. The latency is different in each phase and shows which reply was applied.
    const auto restartReply = [this](int32 latency) {
        return SmartPtr<engine::PluginHostReply>(ProtocolReply::make(protocol::kReadyToRestartProcessingReply,
                                                                     mContents->instanceId(), true, stateWith(2),
                                                                     stereoIo(latency))
                                                     .get());
    };
    const auto requestRestart = [this] {
        mContents->handleNotifications(
            engine::PluginNotifications(mContents->instanceId(), {SmartPtr<N>(new N(N::kRequestRestartProcessing))}));
    };
    loadAndCreate(1);

    // Answered while a render runs: the definitions and the IO at once.
    mLog.mLines.clear();
    requestRestart();
    mProxy->ofType(protocol::kReadyToRestartProcessing).back().handler->onReply(restartReply(128));
    // Called before `run()`, so the action posted by the reply is still in the queue. The render
    // takes the answer itself and applies both parts, without the queue or the application.
    PluginDeviceContents::serveRestartsDuringRender(false);
    EXPECT_EQ(mLog.named("end_define_parameters"), (std::vector<std::string>{"end_define_parameters(1, true)"}));
    EXPECT_EQ(mLog.named("set_plugin_latency"), (std::vector<std::string>{"set_plugin_latency(128)"}));
    EXPECT_FALSE(mContents->hasPendingIoState());
    // The queued action and the application's call come late here. Both have to notice that the
    // restart is finished; otherwise the layout would be defined a second time.
    run();
    mContents->askEngineToRestartProcessingAfterParametersUpdated();
    EXPECT_EQ(mLog.named("begin_define_io").size(), 1u) << "the action and the application's call find nothing left";

    // Waiting for the application when a render starts: the render applies the IO.
    mLog.mLines.clear();
    requestRestart();
    mProxy->ofType(protocol::kReadyToRestartProcessing).back().handler->onReply(restartReply(256));
    // This time the action runs before the render, which leaves the restart in its second waiting
    // state: parameters defined, layout pending.
    run();
    ASSERT_TRUE(mContents->hasPendingIoState());
    EXPECT_TRUE(mLog.named("begin_define_io").empty());
    PluginDeviceContents::serveRestartsDuringRender(false);
    EXPECT_EQ(mLog.named("set_plugin_latency"), (std::vector<std::string>{"set_plugin_latency(256)"}));
    EXPECT_FALSE(mContents->hasPendingIoState());

    // An offline render waits for an answer its host has yet to give.
    mLog.mLines.clear();
    requestRestart();
    // Taken out before the thread starts, so that the thread touches only the handler and the
    // finished reply and not the proxy's list, which has no lock.
    SmartPtr<engine::PluginHostReplyHandler> handler =
        mProxy->ofType(protocol::kReadyToRestartProcessing).back().handler;
    const SmartPtr<engine::PluginHostReply> late = restartReply(512);
    // The pause of 50 ms makes it likely that the render is already waiting when the answer comes
    // from the other thread.
    std::thread host([handler, late] {
        base::core::Thread::sleep(0.05);
        handler->onReply(late);
    });
    // With true the call waits for an answer that is still open; with false, as above, it takes
    // only what has already arrived. Returning too early here would leave the latency of 512
    // missing from the log.
    PluginDeviceContents::serveRestartsDuringRender(true);
    host.join();
    EXPECT_EQ(mLog.named("set_plugin_latency"), (std::vector<std::string>{"set_plugin_latency(512)"}));
    // Runs the action that the reply may have queued, so none is left over when the fixture goes.
    run();
}

/// The contents with its node in a test graph: the audio thread runs the node, the model thread its messages.
class PluginDeviceContentsNodeTest : public PluginDeviceContentsTest {
protected:
    // Adds a node and an input to the contents made by the base. The context maker has to be in
    // place before the first load. `setRoot` makes the node, so it can be fetched only after that
    // call.
    void SetUp() override {
        PluginDeviceContentsTest::SetUp();
        mWorld = std::make_unique<TestWorld>();
        mProxy->mMakeContext = [this](engine::PluginIOState& state) {
            // `mContext` follows the newest context. A test that wants to look at an earlier one
            // after a reload or restart has to keep its own reference.
            mContext = new DoublingContext(state, kFrames);
            return SmartPtr<engine::PluginAudioContext>(mContext.get());
        };
        mWorld->setRoot(mContents.get());
        mNode = static_cast<PluginDeviceContentsNode*>(mContents->getNode());
        // A constant buffer holds one value per channel instead of one per frame, so the next two
        // lines set left to 0.25 and right to -0.5 for the whole block. With the doubling instance
        // the expected output is 0.5 and -1.0.
        mInput.buffer()->setConstant(true);
        mInput.buffer()->samples()[0] = 0.25F;
        mInput.buffer()->samples()[1] = -0.5F;
        mNode->connectInput(0, &mInput);
    }
    // Ticks let nodes and messages that are still on their way come back before the graph is
    // deleted. Tests that have already given up the graph leave `mRootNode` null, and deleting
    // null does nothing, so the same order serves them too.
    void TearDown() override {
        mWorld->tick();
        mContext = nullptr;
        mWorld->mRoot = nullptr;
        mWorld->tick();
        // The graph goes first, so the contents still goes with the fixture's hold, while its host runs.
        delete mWorld->mRootNode;
        mWorld->mRootNode = nullptr;
        PluginDeviceContentsTest::TearDown();
        mWorld = nullptr;
    }
    /// One model-thread change set, then its actions.
    void change(const std::function<void()>& work) {
        // The work and the actions it queues run inside one change set, so the audio thread gets
        // their effects together at its next block and not half of them.
        mWorld->change([&] {
            work();
            run();
        });
    }
    /// Blocks on the audio thread, then the model thread's tick and actions.
    void blocks(int count) {
        // Blocks first, then the tick that delivers what the node sent back, then the actions this
        // led to. A host request that depends on the node having stopped therefore shows up after
        // `blocks()` and not before.
        mWorld->runBlocks(count);
        mWorld->tick();
        mWorld->change([this] { run(); });
    }

    std::unique_ptr<TestWorld> mWorld;
    PluginDeviceContentsNode* mNode = nullptr;
    SmartPtr<DoublingContext> mContext;
    engine::AudioOutport mInput{2, kFrames};
};

// With two output channels the sides are 2 * 0.25 = 0.5 and 2 * -0.5 = -1.0. With one channel both
// sides of the device get it, 0.5 each. The second round loads over the first instance, so
// `mContext` is a new one whose counters begin at 0.
TEST_F(PluginDeviceContentsNodeTest, TheInstanceProcessesTheDeviceInputIntoTheOutport) {
    struct Case {
        int32 outputChannels;
        float left;
        float right;
    };
    for (const Case& c : {Case{2, 0.5F, -1.0F}, Case{1, 0.5F, 0.5F}}) {
        SmartPtr<engine::PluginIOState> io = stereoIo();
        io->mOutputs[0] = new engine::PluginAudioBus(String("Out"), 0, c.outputChannels);
        change([&] { loadAndCreate(1, stateWith(0), io); });
        blocks(2);
        ASSERT_NE(mContext, nullptr);
        EXPECT_EQ(mContext->mStarts, 1) << c.outputChannels;
        EXPECT_EQ(mContext->mBlocks, 2);
        EXPECT_TRUE(mNode->isProcessing());
        EXPECT_FLOAT_EQ(mNode->output().sample(17, 0), c.left) << c.outputChannels;
        EXPECT_FLOAT_EQ(mNode->output().sample(17, 1), c.right) << c.outputChannels;
    }
}

// Looks for the bus that feeds the sidechain. A bus sharing channels with the main input must not
// be chosen: the silent sidechain would then be written over the device's own sound.
TEST_F(PluginDeviceContentsNodeTest, ASidechainBusOnTheMainBusChannelsIsPassedOverForOneOfItsOwn) {
    // Three inputs as a VST 2 plug-in without pin properties lays them out: the pair, then each channel singly.
    SmartPtr<engine::PluginIOState> io = stereoIo();
    // Adds Mono In 1 on channel 0, Mono In 2 on channel 1 and Mono In 3 on channel 2. The main
    // pair uses 0 and 1, so only the last has a channel of its own.
    for (int32 c = 0; c < 3; ++c) {
        io->mInputs.push_back(SmartPtr<engine::PluginAudioBus>(
            new engine::PluginAudioBus(String("Mono In " + std::to_string(c + 1)), c, 1)));
    }
    // Three outputs, so that the doubling instance shows what arrived on each of the three input
    // channels.
    io->mOutputs[0] = new engine::PluginAudioBus(String("Out"), 0, 3);
    change([&] { loadAndCreate(1, stateWith(0), io); });
    blocks(2);
    ASSERT_NE(mContext, nullptr);
    // Both sides of the device's input reach the main pair; the silent sidechain feeds the third channel only.
    EXPECT_FLOAT_EQ(mContext->nativeContext()->mOutputs[0][17], 0.5F);
    EXPECT_FLOAT_EQ(mContext->nativeContext()->mOutputs[1][17], -1.0F);
    EXPECT_FLOAT_EQ(mContext->nativeContext()->mOutputs[2][17], 0.0F);
}

// A playing instance has to be faded out and stopped on the audio thread before the host may be
// told that it can rebuild. The test looks at each stage: after the request, during the fade,
// after it, and again when the new context fades in.
TEST_F(PluginDeviceContentsNodeTest, RestartStopsTheInstanceBeforeTheHostIsTold) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    using N = engine::PluginHostNotification;
    change([&] {
        mContents->handleNotifications(engine::PluginNotifications(
            mContents->instanceId(), {SmartPtr<N>(new N(N::kRequestRestartProcessing))}));
    });
    EXPECT_TRUE(mProxy->ofType(protocol::kReadyToRestartProcessing).empty()) << "the node has not stopped yet";
    // Keeps the old context alive and reachable, since the restart will put another one into
    // `mContext`.
    SmartPtr<DoublingContext> first = mContext;
    blocks(1);
    EXPECT_EQ(first->mStops, 0) << "fading out";
    EXPECT_LT(mNode->output().sample(kFrames - 1, 0), mNode->output().sample(0, 0));
    EXPECT_TRUE(mProxy->ofType(protocol::kReadyToRestartProcessing).empty());
    // The fade is 960 frames, 7.5 blocks of 128. With the one block already run, eight more are
    // enough to finish it and to let the ready request go out.
    blocks(8); // 20 ms at 48 kHz
    EXPECT_EQ(first->mStops, 1);
    EXPECT_FALSE(mNode->isProcessing());
    // The node has let go of the context too. The host may change its layout now, and the old
    // context's channels would no longer fit.
    EXPECT_EQ(mNode->audioContext(), nullptr);
    EXPECT_TRUE(mNode->output().isConstantZero()) << "no instance, no sound";
    ASSERT_EQ(mProxy->ofType(protocol::kReadyToRestartProcessing).size(), 1u);

    mProxy->ofType(protocol::kReadyToRestartProcessing)[0].handler->onReply(SmartPtr<engine::PluginHostReply>(
        ProtocolReply::make(protocol::kReadyToRestartProcessingReply, mContents->instanceId(), false,
                            SmartPtr<engine::PluginInstanceState>(), stereoIo())
            .get()));
    // An empty change set whose purpose is to run the queued answer; it gives the node the new
    // context.
    change([] {});
    blocks(1);
    EXPECT_NE(mContext, first) << "a new context for the new layout";
    EXPECT_EQ(mContext->mStarts, 1);
    EXPECT_LT(mNode->output().sample(0, 0), 0.01F) << "fading in";
    blocks(8);
    EXPECT_FLOAT_EQ(mNode->output().sample(0, 0), 0.5F);
}

// Measures the shape of the fade in both directions, frame by frame. The gain runs in a straight
// line and the sound follows a smooth curve of it, so the level at a quarter of the way is not a
// quarter.
TEST_F(PluginDeviceContentsNodeTest, ARestartFadesOutAndTheNewContextBackInAlongAnSCurve) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    using N = engine::PluginHostNotification;
    change([&] {
        mContents->handleNotifications(engine::PluginNotifications(
            mContents->instanceId(), {SmartPtr<N>(new N(N::kRequestRestartProcessing))}));
    });
    // The left input (0.25) comes out doubled: each frame's level relative to 0.5 is the fade's factor.
    auto collect = [&] {
        std::vector<float> levels;
        // Nine blocks of 128 frames are 1152 frames, enough to contain the whole fade of 960 and
        // the check at frame 970 behind it.
        for (int block = 0; block < 9; ++block) {
            blocks(1);
            for (int32 f = 0; f < kFrames; ++f) {
                // The settled output on the left is 2 * 0.25 = 0.5, so the division gives the
                // factor of the fade between 0 and 1.
                levels.push_back(mNode->output().sample(f, 0) / 0.5F);
            }
        }
        return levels;
    };
    const std::vector<float> out = collect();
    ASSERT_EQ(mProxy->ofType(protocol::kReadyToRestartProcessing).size(), 1u);
    mProxy->ofType(protocol::kReadyToRestartProcessing)[0].handler->onReply(SmartPtr<engine::PluginHostReply>(
        ProtocolReply::make(protocol::kReadyToRestartProcessingReply, mContents->instanceId(), false,
                            SmartPtr<engine::PluginInstanceState>(), stereoIo())
            .get()));
    change([] {});
    const std::vector<float> in = collect();

    // The gain moves 1/960 per frame at 48 kHz (20 ms); the sound is scaled by 3g^2 - 2g^3.
    const double step = 49.999996 / 48000.0;
    struct Case {
        const char* fade;
        int frame; // 1 = the first frame of the fade
        double gain;
    };
    // At frame 480 the gain is half way, 0.5, and the curve gives 3 * 0.25 - 2 * 0.125 = 0.5. At
    // frame 240 of the fade-out the gain is 0.75 and the curve gives 1.6875 - 0.84375 = 0.84375.
    // Frame 970 lies behind the end, where the gain has to rest at exactly 0 or 1.
    for (const Case& c : {Case{"out", 1, 1.0 - step}, Case{"out", 240, 1.0 - 240 * step},
                          Case{"out", 480, 1.0 - 480 * step}, Case{"out", 720, 1.0 - 720 * step},
                          Case{"out", 970, 0.0}, Case{"in", 1, step}, Case{"in", 240, 240 * step},
                          Case{"in", 720, 720 * step}, Case{"in", 970, 1.0}}) {
        const std::vector<float>& levels = std::string(c.fade) == "out" ? out : in;
        const double expected = 3 * c.gain * c.gain - 2 * c.gain * c.gain * c.gain;
        // Frames are counted from 1 in the table and from 0 in the vector, hence the subtraction.
        EXPECT_NEAR(levels[static_cast<std::size_t>(c.frame - 1)], expected, 1e-4) << c.fade << " " << c.frame;
    }
}

// Puts the contents inside a device with an on/off switch, because it is the device that decides
// whether its contents run. It therefore builds its own world around the device and does not use
// the node fixture, whose root is the contents itself.
TEST_F(PluginDeviceContentsTest, ADisabledPluginDeviceStopsItsInstanceAndEnablingStartsItAgain) {
    SmartPtr<DoublingContext> context;
    mProxy->mMakeContext = [&](engine::PluginIOState& state) {
        context = new DoublingContext(state, kFrames);
        return SmartPtr<engine::PluginAudioContext>(context.get());
    };
    SmartPtr<Vst2PluginDevice> device = make<Vst2PluginDevice>();
    SmartPtr<DeviceEnabledValueAtom> enabled = make<DeviceEnabledValueAtom>();
    enabled->setValue(true);
    // The switch has to belong to the device before the node is made, and starts as on.
    storeFixedTarget(device->getEnabledRelationship(), device.get(), enabled.get());
    device->setHasAudioOutput(true);
    device->setEffectiveActive(true);
    device->setDeviceContents(mContents.get());
    engine::AudioOutport input(2, kFrames);
    input.buffer()->setConstant(true);
    input.buffer()->samples()[0] = 0.25F;
    input.buffer()->samples()[1] = 0.25F;
    {
        // The world lives in an inner scope, so it is gone before the fixture's TearDown releases
        // the contents and shuts the host down.
        TestWorld world;
        world.setRoot(device.get());
        world.mRootNode->attachSettingsNode();
        auto* node = static_cast<DeviceNode*>(device->getNode());
        node->connectInput(0, &input);
        world.mRootNode->updateProcessCallback();
        auto* contents = static_cast<PluginDeviceContentsNode*>(mContents->getNode());
        ASSERT_EQ(node->contentsNode(), contents);
        // Reads at the end of the outport's chain, where the device's result is after the switch
        // has mixed dry and processed sound.
        auto output = [&] { return static_cast<engine::AudioOutport*>(node->getOutport(0))->chainEndAudioBuffer(); };

        world.change([&] { loadAndCreate(1); });
        world.runBlocks(10); // past the switch's fade
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->mStarts, 1);
        EXPECT_FLOAT_EQ(output()->sample(5, 0), 0.5F) << "the instance's sound";

        // Switching off fades to the dry input, 0.25 instead of 0.5. The instance has to keep
        // running until that fade has settled and is stopped once after it; stopping it earlier
        // would cut into the sound.
        world.change([&] { enabled->setValue(false); });
        world.runBlocks(10);
        EXPECT_EQ(context->mStops, 1) << "a disabled device stops its instance once its switch has settled";
        EXPECT_FALSE(contents->isProcessing());
        EXPECT_FLOAT_EQ(output()->sample(5, 0), 0.25F) << "the dry input";
        // Comparing the block counter over three further blocks proves that a disabled device does
        // not call its instance at all, and not just that its output is ignored.
        const int blocks = context->mBlocks;
        world.runBlocks(3);
        EXPECT_EQ(context->mBlocks, blocks) << "nothing runs the instance while the device is disabled";

        world.change([&] { enabled->setValue(true); });
        world.runBlocks(10);
        // The same context is started a second time. No new one is made, as the count includes the
        // first start.
        EXPECT_EQ(context->mStarts, 2) << "started again, once";
        EXPECT_EQ(context->mStops, 1);
        EXPECT_TRUE(contents->isProcessing());
        EXPECT_FLOAT_EQ(output()->sample(5, 0), 0.5F);

        // Gives everything back before the graph is deleted: a tick for messages on their way,
        // then the references of the test, a second tick, and the graph last. The contents is
        // still held by the fixture.
        world.tick();
        context = nullptr;
        world.mRoot = nullptr;
        device = nullptr;
        world.tick();
        delete world.mRootNode;
        world.mRootNode = nullptr;
    }
}

// The context has been made but no block has run, so nothing is sounding. The node needs one block
// to see the request and can answer it in that block; waiting for a fade would delay the host for
// no sound.
TEST_F(PluginDeviceContentsNodeTest, ARestartBeforeTheFirstBlockIsAnsweredAtOnce) {
    change([&] { loadAndCreate(1); });
    using N = engine::PluginHostNotification;
    change([&] {
        mContents->handleNotifications(engine::PluginNotifications(
            mContents->instanceId(), {SmartPtr<N>(new N(N::kRequestRestartProcessing))}));
    });
    blocks(1);
    EXPECT_EQ(mProxy->ofType(protocol::kReadyToRestartProcessing).size(), 1u);
    EXPECT_EQ(mContext->mStarts, 0) << "never started, nothing to fade";
}

// Releases the model object inside an open batch, so the node manager takes the node over. The
// audio thread may be using the node and its instance until it has run a block, so the host may be
// told to destroy the instance only after that block and the tick that brings the node back.
TEST_F(PluginDeviceContentsNodeTest, ReleasingTheDeviceInABatchDestroysTheInstanceOnceTheNodeIsBack) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    const int32 instance = mContents->instanceId();
    // The log refers to the contents by its address, so it is taken off before the contents is
    // released within the batch.
    solvane::core::ChangeRecorder::unregisterRoot(mContents.get());
    mWorld->change([&] {
        mManager->setRoot(nullptr);
        mWorld->mRoot = nullptr;
        mWorld->mRootNode = nullptr; // the node manager deletes it now
        mContents = nullptr;
    });
    EXPECT_TRUE(mProxy->ofType(protocol::kDestroyPluginInstance).empty()) << "the node may still run the instance";
    mWorld->runBlocks(1);
    mWorld->tick();
    // The provider must have forgotten the device as well; a pointer left there would be followed
    // at the next host crash.
    ASSERT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance).size(), 1u);
    EXPECT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance)[0].request->mFields.intAt(0), instance);
    EXPECT_EQ(provider().deviceCount(), 0u) << "no provider keeps a pointer to the released device";
}

// Unlike a restart, an unload does not fade: one block is enough to stop the instance. The request
// to the host still has to wait for that block.
TEST_F(PluginDeviceContentsNodeTest, UnloadStopsTheInstanceThenAsksTheHost) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    change([&] { mContents->askEngineToUnloadPlugin(8); });
    EXPECT_TRUE(mProxy->ofType(protocol::kUnloadPlugin).empty());
    blocks(1);
    EXPECT_EQ(mContext->mStops, 1);
    ASSERT_EQ(mProxy->ofType(protocol::kUnloadPlugin).size(), 1u);
    // The host refuses. The application hears of it under id 8, but the proxy is released all the
    // same, so a failing unload does not keep the host in use.
    mProxy->ofType(protocol::kUnloadPlugin)[0].handler->onError(String("Host busy"));
    change([] {});
    EXPECT_EQ(mLog.named("engine_failed_to_unload_plugin"),
              (std::vector<std::string>{"engine_failed_to_unload_plugin(8, Host busy)"}));
    EXPECT_EQ(provider().deviceCount(), 0u);
}

// The first instance is put aside as retiring when the second load starts. It is destroyed after
// the audio thread has let go of it, while the second load is already on its way through the same
// provider.
TEST_F(PluginDeviceContentsNodeTest, ASecondLoadDestroysTheFirstInstanceOnlyAfterTheNodeLetGoOfIt) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    SmartPtr<DoublingContext> first = mContext;
    const int32 firstInstance = mContents->instanceId();
    // Only sent, not answered, so there is a stretch in which the old instance retires and the new
    // one does not exist yet. The node has no context then.
    change([&] { load(2); });
    EXPECT_TRUE(mProxy->ofType(protocol::kDestroyPluginInstance).empty()) << "the node may still run the instance";
    EXPECT_EQ(mContents->retiringInstanceCount(), 1u);
    blocks(1);
    EXPECT_EQ(first->mStops, 1) << "stopped on the audio thread before its instance goes";
    EXPECT_EQ(mNode->audioContext(), nullptr);
    ASSERT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance).size(), 1u);
    EXPECT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance)[0].request->mFields.intAt(0), firstInstance);
    EXPECT_EQ(mContents->retiringInstanceCount(), 0u);
    EXPECT_EQ(provider().deviceCount(), 1u) << "the second load still uses the provider";
    EXPECT_EQ(mProxiesMade, 1) << "the host was kept for the second load";

    // The newest creation request is the one of the second load; the first was answered long ago.
    const SentRequest second = mProxy->ofType(protocol::kCreatePluginInstance).back();
    second.handler->onReply(createdReply(second.request->instanceId(), stateWith(1), stereoIo()));
    change([] {});
    blocks(2);
    EXPECT_NE(mContext, first);
    EXPECT_FLOAT_EQ(mNode->output().sample(3, 0), 0.5F) << "the second instance plays";
}

// No block runs between the second load and the release, so at that moment one instance is
// retiring and the other is live. The release has to take care of both.
TEST_F(PluginDeviceContentsNodeTest, ADeviceReleasedWhileAnInstanceRetiresDestroysBoth) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    const int32 firstInstance = mContents->instanceId();
    change([&] { loadAndCreate(2); });
    const int32 secondInstance = mContents->instanceId();
    solvane::core::ChangeRecorder::unregisterRoot(mContents.get());
    mWorld->change([&] {
        mManager->setRoot(nullptr);
        mWorld->mRoot = nullptr;
        mWorld->mRootNode = nullptr;
        mContents = nullptr;
    });
    mWorld->runBlocks(1);
    mWorld->tick();
    std::vector<int32> destroyed;
    for (const SentRequest& sent : mProxy->ofType(protocol::kDestroyPluginInstance)) {
        destroyed.push_back(sent.request->mFields.intAt(0));
    }
    // The order in which the two are destroyed is left open, so the ids are sorted before they are
    // compared.
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<int32>{std::min(firstInstance, secondInstance),
                                             std::max(firstInstance, secondInstance)}));
    EXPECT_EQ(provider().deviceCount(), 0u);
}

// Without an open batch nobody takes the node out of the graph when the model object dies. The
// node then owns the rest of the instance's life: it keeps running it for further blocks and has
// to stop and destroy it when it is deleted itself.
TEST_F(PluginDeviceContentsNodeTest, ADeviceReleasedWithoutABatchKeepsItsInstanceUntilItsNodeIsDeleted) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    const int32 instance = mContents->instanceId();
    solvane::core::ChangeRecorder::unregisterRoot(mContents.get());
    mManager->setRoot(nullptr);
    // No batch is open: the world keeps the node in its graph.
    mWorld->mRoot = nullptr;
    mContents = nullptr;
    EXPECT_TRUE(mProxy->ofType(protocol::kDestroyPluginInstance).empty()) << "the node still runs the instance";
    // The counter has to go up by exactly the two blocks run, although the contents is already
    // gone.
    const int before = mContext->mBlocks;
    mWorld->runBlocks(2);
    EXPECT_EQ(mContext->mBlocks, before + 2);
    EXPECT_EQ(mContext->mStops, 0);
    EXPECT_TRUE(mProxy->ofType(protocol::kDestroyPluginInstance).empty());

    // Deleting the graph deletes the node. It has to stop the context before the host is asked to
    // destroy the instance, as the checks below show.
    delete mWorld->mRootNode;
    mWorld->mRootNode = nullptr;
    EXPECT_EQ(mContext->mStops, 1) << "stopped before its instance goes";
    ASSERT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance).size(), 1u);
    EXPECT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance)[0].request->mFields.intAt(0), instance);
    EXPECT_EQ(provider().deviceCount(), 0u) << "no provider keeps a pointer to the deleted device";
}

// The reverse of the previous case: the node dies before the model object. With no node left there
// is no audio thread to wait for, so the destroy request goes out as soon as the contents is
// released, without a block or a tick.
TEST_F(PluginDeviceContentsNodeTest, ADeviceReleasedAfterItsGraphWasDeletedDestroysItsInstanceAtOnce) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    const int32 instance = mContents->instanceId();
    // As a closing project: the engine deletes the graph before the model lets go of the device.
    delete mWorld->mRootNode;
    mWorld->mRootNode = nullptr;
    EXPECT_EQ(mContents->getNode(), nullptr) << "the deleted node is forgotten";
    EXPECT_TRUE(mProxy->ofType(protocol::kDestroyPluginInstance).empty());
    solvane::core::ChangeRecorder::unregisterRoot(mContents.get());
    mManager->setRoot(nullptr);
    mWorld->mRoot = nullptr;
    mContents = nullptr;
    ASSERT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance).size(), 1u);
    EXPECT_EQ(mProxy->ofType(protocol::kDestroyPluginInstance)[0].request->mFields.intAt(0), instance);
    EXPECT_EQ(provider().deviceCount(), 0u);
}

// Three reports for two parameters arrive before a block runs. They are merged by index, the later
// value replacing the earlier: index 3 ends with 0.9 and index 4 with 0.2, which makes two
// changes. In the block after that there are none.
TEST_F(PluginDeviceContentsNodeTest, LaterNotAutomatableValuesWinAndReachTheInstanceOnce) {
    change([&] { loadAndCreate(1); });
    using N = engine::PluginHostNotification;
    auto value = [](int32 index, double v) {
        SmartPtr<N> n(new N(N::kUpdateNotAutomatableParameterValue));
        n->mPosition = index;
        n->mValue = v;
        return n;
    };
    change([&] {
        mContents->handleNotifications(engine::PluginNotifications(1, {value(3, 0.1), value(4, 0.2)}));
        mContents->handleNotifications(engine::PluginNotifications(1, {value(3, 0.9)}));
    });
    EXPECT_TRUE(mContents->notAutomatableValues().empty()) << "handed to the node";
    blocks(1);
    EXPECT_EQ(mContext->mLastChanges, 2) << "index 3 once, with the later value; index 4";
    blocks(1);
    EXPECT_EQ(mContext->mLastChanges, 0);
}

/// A note record's payload: channel, key, velocity.
std::vector<std::uint8_t> notePayload(std::uint16_t channel, std::uint16_t key, float velocity) {
    // Eight bytes in the machine's own byte order: the channel in bytes 0 and 1, the key in 2 and
    // 3, the velocity as a float in 4 to 7. Sixteen-bit keys allow values that MIDI does not have,
    // such as 200, which the test below uses.
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), &channel, 2);
    std::memcpy(bytes.data() + 2, &key, 2);
    std::memcpy(bytes.data() + 4, &velocity, 4);
    return bytes;
}

/// An instance that sends the events `mScript` writes, every block.
class MidiSendingContext : public DoublingContext {
public:
    using DoublingContext::DoublingContext;
    // Doubles the audio first and then lets the script write its events, within the same block.
    // The script runs on the audio thread, so it must not use the heap; its data has to be
    // prepared beforehand.
    int32 process(int32 frames, bool inputActive, bool realTime) override {
        DoublingContext::process(frames, inputActive, realTime);
        if (mScript) {
            mScript(*this);
        }
        return 0;
    }
    std::function<void(engine::PluginAudioContext&)> mScript;
};

TEST_F(PluginDeviceContentsNodeTest, TheInstancesMidiOutputBecomesNoteEventsAndKeysOutsideMidiAreDropped) {
    SmartPtr<MidiSendingContext> sending;
    mProxy->mMakeContext = [&](engine::PluginIOState& state) {
        sending = new MidiSendingContext(state, kFrames);
        return SmartPtr<engine::PluginAudioContext>(sending.get());
    };
    SmartPtr<engine::PluginIOState> io = stereoIo();
    // Tells the context that the instance sends events. Without it there is no room for them, as
    // the next test shows.
    io->mHasNoteOutput = true;
    change([&] { loadAndCreate(1, stateWith(0), io); });
    ASSERT_NE(sending, nullptr);
    EXPECT_EQ(sending->outputEventCapacity(), engine::PluginNativeAudioContext::kMaxEvents);
    // Made here: the script runs on the audio thread.
    std::vector<engine::PluginAudioEvent> records;
    // Adds one prepared record. In this test kind 2 is a note on and 3 a note off, both with the
    // payload of `notePayload`, and kind 0 is a short MIDI message of three bytes.
    const auto raw = [&](std::int16_t kind, int32 frame, const std::vector<std::uint8_t>& bytes) {
        engine::PluginAudioEvent event{};
        event.mKind = kind;
        event.mSampleOffset = static_cast<std::uint16_t>(frame);
        std::copy(bytes.begin(), bytes.end(), event.mData);
        records.push_back(event);
    };
    raw(2, 4, notePayload(0, 60, 0.5F));  // note on, key 60
    raw(2, 5, notePayload(0, 200, 1.0F)); // a key outside MIDI: dropped
    raw(0, 6, {0x91, 0xC8, 0x40});        // short note on whose key byte is not MIDI: dropped
    raw(0, 7, {0x91, 64, 100});           // short note on, channel 1, key 64
    raw(3, 2, notePayload(0, 60, 0.0F));  // an earlier offset: kept at frame 7, after the note on
    // Captures the records by reference and copies them one by one, so the script allocates
    // nothing while it runs. `addOutputEvent` gives null when there is no room, hence the check.
    sending->mScript = [&records](engine::PluginAudioContext& context) {
        for (const engine::PluginAudioEvent& record : records) {
            if (engine::PluginAudioEvent* event = context.addOutputEvent()) {
                *event = record;
            }
        }
    };
    mWorld->runBlocks(1);
    const auto& buffer = static_cast<const engine::EventBuffer<engine::NoteEvent>&>(*mNode->noteOutput().buffer());
    std::vector<std::string> seen;
    for (engine::uint32 i = 0; i < buffer.count(); ++i) {
        const engine::NoteEvent& e = buffer[i];
        // Writes an event as type/channel/key@frame. Event times count 256ths of a frame, so
        // shifting right by 8 gives the frame.
        seen.push_back(std::to_string(e.getEventType()) + "/" + std::to_string(e.getChannel()) + "/" +
                       std::to_string(e.getKey()) + "@" + std::to_string(e.getTime() >> 8));
    }
    // Type 0 is note on and 1 is note off. The status byte 0x91 means a note on for channel 1. The
    // note off was sent with offset 2 after an event at 7 and is moved up to 7, so the times in
    // the stream do not run backwards.
    EXPECT_EQ(seen, (std::vector<std::string>{"0/0/60@4", "0/1/64@7", "1/0/60@7"}));

    // With the script gone the next block must come out empty, which shows that the events of a
    // block do not stay in the outport.
    sending->mScript = nullptr;
    mWorld->runBlocks(1);
    EXPECT_EQ(mNode->noteOutput().buffer()->count(), 0u) << "no events, no notes";
}

// The layout has no event output, so the context is made with a capacity of 0 and no event memory.
// Asking for a record must give null and not write anywhere, and the node has to cope with the
// missing array.
TEST_F(PluginDeviceContentsNodeTest, AnInstanceWithoutEventOutputsHasNoRoomForThem) {
    change([&] { loadAndCreate(1, stateWith(0), stereoIo()); });
    ASSERT_NE(mContext, nullptr);
    EXPECT_EQ(mContext->outputEventCapacity(), 0);
    EXPECT_EQ(mContext->nativeContext()->mOutputEvents, nullptr);
    EXPECT_EQ(mContext->addOutputEvent(), nullptr);
    EXPECT_EQ(mContext->outputEventCount(), 0);
    blocks(1);
    EXPECT_EQ(mNode->noteOutput().buffer()->count(), 0u);
}

TEST(PluginDeviceIoState, AnInstanceLayoutBeyondTheContextsChannelsIsRefusedWithItsCount) {
    struct Case {
        bool input;
        int32 channels;
        bool refused;
    };
    // Past the slot's 128 channels a context has buffers of its own, up to its limit.
    constexpr int32 kLimit = engine::PluginNativeAudioContext::kMaxChannels;
    // Covers both directions at the edges: exactly the limit is accepted and one channel more is
    // refused.
    for (const Case& c : {Case{true, 128, false}, Case{true, 130, false}, Case{false, kLimit, false},
                          Case{true, kLimit + 1, true}, Case{false, kLimit + 2, true}}) {
        engine::PluginIOState io;
        auto& buses = c.input ? io.mInputs : io.mOutputs;
        buses.push_back(SmartPtr<engine::PluginAudioBus>(new engine::PluginAudioBus(String("Many"), 0, c.channels)));
        if (!c.refused) {
            EXPECT_NO_THROW(io.checkChannelLimits()) << c.channels;
            continue;
        }
        // The text of the refusal has to name the count and the direction, such as a channel count
        // followed by " audio input", so that a user can tell what was too large. An accepted
        // layout reaches `ADD_FAILURE` instead of the handler.
        try {
            io.checkChannelLimits();
            ADD_FAILURE() << c.channels << " channels were accepted";
        } catch (const engine::PluginException& refusal) {
            const std::string text = refusal.getMessage().toStdString();
            EXPECT_NE(text.find(std::to_string(c.channels) + " audio " + (c.input ? "input" : "output")),
                      std::string::npos)
                << text;
        }
    }
}

// A layout read from the host's bytes is used to index channel memory, so a bad channel number has
// to be refused while reading. The numbers tried are one below the range, the first one above it
// and one far outside.
TEST(PluginDeviceIoState, AHostsLayoutWithAChannelOutsideTheSlotIsRefused) {
    for (const int32 channel : {-1, engine::PluginNativeAudioContext::kMaxChannels, 1 << 30}) {
        SmartPtr<engine::PluginIOState> io = stereoIo();
        io->mOutputs[0]->mChannels = {0, channel};
        std::vector<base::core::uint8> bytes;
        base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
        io->write(out);
        base::core::VectorInputStream in(&bytes);
        EXPECT_THROW(engine::PluginIOState::read(in), base::core::IOException) << channel;
    }
    // The same round trip with an unchanged layout has to succeed. It shows that the refusals
    // above come from the channel number and not from the way the bytes are written or read.
    SmartPtr<engine::PluginIOState> io = stereoIo();
    std::vector<base::core::uint8> bytes;
    base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
    io->write(out);
    base::core::VectorInputStream in(&bytes);
    EXPECT_EQ(engine::PluginIOState::read(in)->mOutputs[0]->mChannels, (std::vector<int32>{0, 1}));
}

/// The MIDI records one block of notes gives, as "status data1 data2 @frame".
class NoteToMidiTest : public ::testing::Test {
protected:
    // The context is made from a plain stereo layout. It serves only as the place where the
    // converter puts its records; no instance processes anything here.
    NoteToMidiTest() : mContext(*stereoIo(), kFrames) { mProcess.setFrames(kFrames); }

    // Converts one block and returns its records as text. The converter keeps its state between
    // calls, so calls in a row are blocks in a row, and `block({})` shows what the earlier ones
    // left to be sent.
    std::vector<std::string> block(const std::vector<engine::NoteEvent>& events) {
        mNotes.clear();
        for (const engine::NoteEvent& event : events) {
            mNotes.pushEvent(event);
        }
        mInput.connect(&mNotes);
        // Emptied by hand, as no instance consumes the events here. Records of the previous block
        // would otherwise appear again.
        mContext.clearInputEvents();
        // Only the conversion runs under the real-time rules; collecting the events before it and
        // formatting the text after it may use the heap.
        engine::test::runRealtime([&] { mConverter.convert(mInput, mContext, mProcess); });
        std::vector<std::string> records;
        const int32 count = *mContext.nativeContext()->mInputEventCount;
        for (int32 i = 0; i < count; ++i) {
            const engine::PluginAudioEvent& e = mContext.nativeContext()->mInputEvents[i];
            char text[64];
            // A record of kind 1 is system exclusive: the bytes of the message come first and
            // their number is in byte 16. It is printed as "SX" and the bytes in hexadecimal.
            if (e.mKind == 1) {
                std::string bytes;
                for (int32 b = 0; b < e.mData[16]; ++b) {
                    std::snprintf(text, sizeof text, " %02X", e.mData[b]);
                    bytes += text;
                }
                std::snprintf(text, sizeof text, " @%d", e.mSampleOffset);
                records.push_back("SX" + bytes + text);
                continue;
            }
            // A record of kind 4 is a note expression. Channel, key and value lie as in a note
            // payload and byte 8 says which expression it is. The fields are copied out because
            // the data is a plain byte array.
            if (e.mKind == 4) {
                std::uint16_t channel = 0;
                std::uint16_t key = 0;
                float value = 0.0F;
                std::memcpy(&channel, e.mData, 2);
                std::memcpy(&key, e.mData + 2, 2);
                std::memcpy(&value, e.mData + 4, 4);
                std::snprintf(text, sizeof text, "NE %d %d type %d %g @%d", channel, key, e.mData[8], value,
                              e.mSampleOffset);
                records.emplace_back(text);
                continue;
            }
            // The other kinds are printed as three MIDI bytes, the status in hexadecimal and the
            // two data bytes in decimal.
            std::snprintf(text, sizeof text, "%02X %d %d @%d", e.mData[0], e.mData[1], e.mData[2], e.mSampleOffset);
            records.emplace_back(text);
        }
        return records;
    }
    // Takes whole frames and shifts them by 8, since event times count 256ths of a frame.
    static engine::NoteEvent note(int32 frame, int32 channel, int32 key, int32 type, float value) {
        return engine::NoteEvent(frame << 8, channel, key, type, value, 0);
    }

    DoublingContext mContext;
    engine::ProcessContext mProcess;
    engine::EventOutport mNotes{engine::kNoteEventCode, 64};
    engine::EventInport mInput;
    NoteToMidiConverter mConverter;
};

// Velocities map to 1 to 127: 0.0 becomes 1, 0.5 becomes 64 and 1.0 becomes 127. A note on must
// not carry 0, which MIDI reads as a note off. The second note on for key 60 first ends the one
// still held. Records are grouped by channel, so frame 10 of channel 0 stands before frame 9 of
// channel 2.
TEST_F(NoteToMidiTest, PlainNotesCarryTheirVelocityAndARepeatedNoteOnEndsTheFirst) {
    EXPECT_EQ(block({note(3, 0, 60, engine::NOTE_ON, 0.0F), note(3, 0, 60, engine::NOTE_ON, 1.0F),
                     note(9, 2, 64, engine::NOTE_ON, 0.5F), note(10, 0, 60, engine::NOTE_OFF, 0.0F)}),
              (std::vector<std::string>{"90 60 1 @3", "80 60 0 @3", "90 60 127 @3", "80 60 1 @10", "92 64 64 @9"}));
    EXPECT_FALSE(mConverter.heldKeys(0).test(60));
    EXPECT_TRUE(mConverter.heldKeys(2).test(64));
}

TEST_F(NoteToMidiTest, WrappedMidiIsWrittenBeforeTheNotesOfItsFrame) {
    // The bytes are packed with the status lowest: 0xB3 is a controller message for channel 3,
    // then 0x40 = 64 and 0x7F = 127. The event's own channel 1 replaces the 3, which gives "B1 64
    // 127".
    engine::NoteEvent midi = engine::NoteEvent::wrappedMidi(5 << 8, 0x7F40B3);
    midi.setChannel(1);
    EXPECT_EQ(block({note(5, 1, 60, engine::NOTE_ON, 1.0F), midi}),
              (std::vector<std::string>{"B1 64 127 @5", "91 60 127 @5"}))
        << "the channel nibble becomes the event's channel";
}

// Pressure is not written where it happens but collected, and goes out at frame 0 of the following
// block. 0.5 * 127 = 63.5 is rounded to 64. An unchanged value is not repeated in the block after
// that.
TEST_F(NoteToMidiTest, PlainPressureBecomesPolyphonicAftertouchOfHeldKeysNextBlock) {
    block({note(0, 0, 60, engine::NOTE_ON, 1.0F), note(4, 0, 60, engine::PRESSURE, 0.5F)});
    EXPECT_EQ(block({}), (std::vector<std::string>{"A0 60 64 @0"}));
    EXPECT_EQ(block({}), (std::vector<std::string>{})) << "sent once";
}

// In MPE mode each sounding note gets a channel to itself, so that bend and pressure can differ
// from note to note. Channel 0 is left for the set-up messages.
TEST_F(NoteToMidiTest, MpeConfiguresThenGivesEveryNoteItsMemberChannel) {
    mConverter.setMpeMode(true);
    mConverter.setPitchBendRange(48);
    const std::vector<std::string> first =
        block({note(0, 0, 60, engine::NOTE_ON, 1.0F), note(0, 0, 64, engine::NOTE_ON, 1.0F)});
    // Twelve set-up records stand before the two notes. They announce 15 member channels (record
    // 2) and a bend range of 48 semitones, first on channel 0 (record 6) and then on the member
    // channels (record 10). Both notes came in on channel 0 and leave on channels 1 and 2.
    ASSERT_EQ(first.size(), 14u);
    EXPECT_EQ(first[0], "B0 100 6 @0");
    EXPECT_EQ(first[2], "B0 6 15 @0");
    EXPECT_EQ(first[6], "B0 6 48 @0");
    EXPECT_EQ(first[10], "B1 6 48 @0");
    EXPECT_EQ(first[12], "91 60 127 @0");
    EXPECT_EQ(first[13], "92 64 127 @0");

    // Pitch +48 semitones at range 48 is the top bend; then the note ends and its channel forgets what it sent.
    block({note(0, 0, 60, engine::TRANSPOSE, 48.0F)});
    // The bend is a 14-bit number sent low seven bits first: the top, 16383, is 127 and 127. It
    // goes out at frame 0, before the note off at frame 2, because it was waiting since the
    // previous block.
    EXPECT_EQ(block({note(2, 0, 60, engine::NOTE_OFF, 0.0F)}),
              (std::vector<std::string>{"E1 127 127 @0", "81 60 1 @2"}));
    // Channel 1 is free again and is reused. It still has the bend of the old note, so bend (8192,
    // sent as 0 and 64), controller 74 (64) and pressure (0) are sent before the note on; the new
    // note would otherwise start 48 semitones too high.
    EXPECT_EQ(block({note(1, 0, 67, engine::NOTE_ON, 1.0F)}),
              (std::vector<std::string>{"E1 0 64 @1", "B1 74 64 @1", "D1 0 0 @1", "91 67 127 @1"}))
        << "the freed channel starts again from the centre";
}

TEST_F(NoteToMidiTest, ExpressionRampsReachTheInstanceBlockByBlock) {
    // A ramp of s frames moves by (target - start) / (s + 1) per frame and lands on its target at frame s + 1: two
    // blocks bring pressure 1.0 to within a step of the top, the third onto it.
    auto ramped = [](int32 frame, int32 key, int32 type, float value, int32 frames) {
        // The same as `note()` with the number of frames over which the value is to be reached.
        engine::NoteEvent event(frame << 8, 0, key, type, value, 0);
        event.setRampFrames(frames);
        return event;
    };
    const int32 ramp = 2 * kFrames;
    // Two blocks of 128 make a ramp of 256 frames, that is 257 steps. After the first block 128 of
    // them are done: 127 * 128 / 257 = 63.25, so 63 is expected.
    const auto half = static_cast<int32>(std::lround(127.0 * kFrames / (ramp + 1)));
    block({note(0, 0, 60, engine::NOTE_ON, 1.0F), ramped(0, 60, engine::PRESSURE, 1.0F, ramp)});
    EXPECT_EQ(block({}), (std::vector<std::string>{"A0 60 " + std::to_string(half) + " @0"}));
    // After 256 of 257 steps the pressure is 127 * 256 / 257 = 126.5, which already rounds to 127.
    // The last step then changes nothing that could be sent, and the next block stays empty.
    EXPECT_EQ(block({}), (std::vector<std::string>{"A0 60 127 @0"}));
    EXPECT_EQ(block({}), (std::vector<std::string>{})) << "a finished ramp sends nothing more";

    // MPE: the member channel's pitch follows its ramp the same way, towards the bottom bend at -48 semitones.
    mConverter.setMpeMode(true);
    mConverter.setPitchBendRange(48);
    // Uses up the set-up records and the note on, so that the blocks below contain only the bend.
    block({note(0, 0, 64, engine::NOTE_ON, 1.0F)}); // the set-up, the note on member channel 1
    block({ramped(0, 64, engine::TRANSPOSE, -48.0F, ramp)});
    const std::vector<std::string> first = block({});
    ASSERT_EQ(first.size(), 1u);
    // Half way down, one step short of the bottom, then on it: 8192 - 8192 * 128 / 257 = 4112, 8192 / 257 = 32, 0.
    EXPECT_EQ(first[0], "E1 16 32 @0");
    // The values printed are the low and then the high seven bits: 16 and 32 above are 32 * 128 +
    // 16 = 4112, and 32 and 0 are 32. The bend has 14 bits, so the last step of the ramp is
    // visible and a third message goes out, unlike for the pressure.
    EXPECT_EQ(block({}), (std::vector<std::string>{"E1 32 0 @0"}));
    EXPECT_EQ(block({}), (std::vector<std::string>{"E1 0 0 @0"}));
    EXPECT_EQ(block({}), (std::vector<std::string>{})) << "a landed ramp sends nothing more";
}

// A note that already comes on a member channel nobody uses keeps it: channel 5 goes in and 0x95
// comes out. The first, empty block takes the set-up messages out of the comparison.
TEST_F(NoteToMidiTest, MpeKeepsANoteOnItsOwnFreeSourceChannel) {
    mConverter.setMpeMode(true);
    block({});
    EXPECT_EQ(block({note(0, 5, 60, engine::NOTE_ON, 1.0F)}), (std::vector<std::string>{"95 60 127 @0"}));
}

TEST_F(NoteToMidiTest, ShortSystemExclusiveGoesOutAsItIsBeforeTheNotesOfItsFrame) {
    const std::uint8_t bytes[16] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto sysex = [&](int32 frame, int32 length) {
        // Builds a valid message of six bytes and then overwrites the length inside the finished
        // event, at byte 28 of the record. This gives lengths that the factory function was not
        // asked for, and it has to be adapted if the layout of the event changes.
        engine::NoteEvent event = engine::NoteEvent::shortSysex(frame << 8, bytes, 6);
        // The length field as a record from outside may carry it.
        std::memcpy(reinterpret_cast<char*>(&event) + 28, &length, sizeof length);
        return event;
    };
    // The system exclusive message was added after the note but leaves before it, as both belong
    // to frame 2.
    EXPECT_EQ(block({note(2, 0, 60, engine::NOTE_ON, 1.0F), sysex(2, 6)}),
              (std::vector<std::string>{"SX F0 7E 7F 06 01 F7 @2", "90 60 127 @2"}));
    struct Case {
        int32 length;
        std::size_t records;
    };
    // Lengths from 1 to 15 can be sent; 15 is the longest tried here that gives a record. 16, 0
    // and the negative values must give none, since the length decides how many bytes are copied.
    for (const Case& c : {Case{15, 1}, Case{16, 0}, Case{0, 0}, Case{-1, 0}, Case{-100000, 0}}) {
        EXPECT_EQ(block({sysex(0, c.length)}).size(), c.records) << "length " << c.length;
    }
}

// In this mode pitch, gain, pan, timbre and pressure are sent per key as note expressions instead
// of MIDI messages. The converter needs tables for it that it does not make itself, so the mode
// stays off until a set has been handed over.
TEST_F(NoteToMidiTest, NoteExpressionModeSendsEachHeldKeysChangedExpressionsNextBlock) {
    mConverter.setNoteExpressionMode(true);
    EXPECT_FALSE(mConverter.isNoteExpressionMode()) << "not without tables";
    ASSERT_TRUE(mConverter.adoptExpressionTables(new NoteToMidiConverter::ExpressionTables()));
    // Ownership depends on the answer: true means that the converter keeps the tables, false that
    // they still belong to the caller, which is why the second set is deleted here.
    auto* second = new NoteToMidiConverter::ExpressionTables();
    EXPECT_FALSE(mConverter.adoptExpressionTables(second)) << "a second set stays with the caller";
    delete second;
    mConverter.setNoteExpressionMode(true);
    ASSERT_TRUE(mConverter.isNoteExpressionMode());

    // Five expressions arrive at frame 1 of the block. The note goes out at once, while the
    // expressions are stored by channel and key and sent at frame 0 of the next block, in a fixed
    // order that begins with the pitch.
    EXPECT_EQ(block({note(0, 3, 60, engine::NOTE_ON, 1.0F), note(1, 3, 60, engine::TRANSPOSE, 2.0F),
                     note(1, 3, 60, engine::GAIN, 0.5F), note(1, 3, 60, engine::PAN, -0.5F),
                     note(1, 3, 60, engine::TIMBRE, 0.25F), note(1, 3, 60, engine::PRESSURE, 0.75F)}),
              (std::vector<std::string>{"93 60 127 @0"}))
        << "plain notes; the expressions wait for the next block";
    EXPECT_EQ(block({}), (std::vector<std::string>{"NE 3 60 type 2 2 @0", "NE 3 60 type 0 0.5 @0",
                                                   "NE 3 60 type 1 -0.5 @0", "NE 3 60 type 3 0.25 @0",
                                                   "NE 3 60 type 4 0.75 @0"}));
    EXPECT_EQ(block({}), (std::vector<std::string>{})) << "sent once";
    // A note off puts the key back to neutral: the next note on that key starts there.
    block({note(0, 3, 60, engine::NOTE_OFF, 0.0F)});
    // The key had values away from neutral before its note off. If they had been kept, they would
    // be sent again now; the empty block after this one shows that the key starts from neutral and
    // has nothing to report.
    block({note(0, 3, 60, engine::NOTE_ON, 1.0F)});
    EXPECT_EQ(block({}), (std::vector<std::string>{}));
}

// A source attached to the device's MIDI input takes over its channel. The converter has to mix it
// with the ordinary note input, and to end the keys that the source still holds when it is
// exchanged or falls silent, or they would sound on.
TEST_F(NoteToMidiTest, ASourceOfTheDevicesMidiInputFeedsItsChannelAndAChangedChannelEndsItsKeys) {
    SmartPtr<SelectableNoteSource> source = make<SelectableNoteSource>();
    source->setMidiChannel(9);
    std::unique_ptr<EngineObjectNode> sourceNode(source->getOrCreateNode());
    engine::EventOutport stream(engine::kNoteEventCode, 16);
    static_cast<SelectableNoteSourceNode*>(sourceNode.get())->setPulledOutport(&stream);
    SmartPtr<EngineDeviceMidiNoteDestination> destination = make<EngineDeviceMidiNoteDestination>();
    std::unique_ptr<EngineObjectNode> owned(destination->getOrCreateNode());
    auto& input = *static_cast<EngineDeviceMidiNoteDestinationNode*>(owned.get());
    // Attaches the source node the way a message from the model does: the position in the list and
    // the node's pointer, passed as arguments under the key for an inserted source.
    std::unique_ptr<engine::Arguments> inserted(new engine::Arguments());
    inserted->pushInt(0);
    inserted->pushPointer(sourceNode.get());
    input.setArguments(DestinationIoBus::kSourceInsertedKey, inserted.get());
    mConverter.setDestination(&input);

    // The source's notes go out on its channel whatever theirs; the note input's on channel 9 are not heard.
    stream.pushEvent(note(1, 0, 62, engine::NOTE_ON, 1.0F));
    // Key 40 arrives on channel 9 of the note input and is dropped, for that channel belongs to
    // the source. Key 50 on channel 2 passes. Key 62 was pushed on channel 0 by the source and
    // leaves on 9, the source's channel.
    EXPECT_EQ(block({note(0, 9, 40, engine::NOTE_ON, 1.0F), note(0, 2, 50, engine::NOTE_ON, 1.0F)}),
              (std::vector<std::string>{"92 50 127 @0", "99 62 127 @1"}));
    EXPECT_EQ(input.changedChannels(), 0) << "read once per block";
    stream.clear();
    // Marks the channel as if its source had been changed. The next conversion ends what is held
    // there, with a release velocity of 64, and takes the mark away.
    input.markChannelChanged(9);
    EXPECT_EQ(block({}), (std::vector<std::string>{"89 62 64 @0"})) << "what the old source held ends";
    EXPECT_FALSE(mConverter.heldKeys(9).test(62));
    EXPECT_TRUE(mConverter.heldKeys(2).test(50)) << "other channels keep their keys";
    // The source's stream ends (its track stops): what it held ends once, in the next block.
    stream.pushEvent(note(2, 0, 63, engine::NOTE_ON, 1.0F));
    EXPECT_EQ(block({}), (std::vector<std::string>{"99 63 127 @2"}));
    // Without an outport the source has no stream at all, which is different from a stream without
    // events. The change from one to the other is what ends the held key, and it happens once.
    static_cast<SelectableNoteSourceNode*>(sourceNode.get())->setPulledOutport(nullptr);
    EXPECT_EQ(block({}), (std::vector<std::string>{"89 63 64 @0"})) << "the block the stream ends";
    EXPECT_EQ(block({}), (std::vector<std::string>{})) << "once";
    // The converter belongs to the fixture and outlives the node, which is a local of this test,
    // so the pointer has to be taken back before the test ends.
    mConverter.setDestination(nullptr);
    source = nullptr;
    destination = nullptr;
}

// Declared here because the in-process tests use it before its definition further down. The
// default value can stand in one place only, so the definition does not repeat it.
SmartPtr<Vst2PluginDeviceParameterAtom> addParameter(PluginDeviceContents& contents, int32 nativeIndex,
                                                     double guiValue = 0.0);

/// The engine's own host on a thread of its own running its main-thread loop, as the engine's main thread does.
class InProcessPluginTest : public PluginDeviceContentsNodeTest {
protected:
    static constexpr const char* kPlugin = "/usr/lib/vst/3BandEQ-vst.so";

    // Starts the host on its own thread and waits until it is set up; a load sent earlier would
    // find no host. When the plug-in is not installed the function returns before the thread and
    // the base fixture exist, and TearDown has to recognise that.
    void SetUp() override {
        if (!std::filesystem::exists(kPlugin)) {
            GTEST_SKIP() << "Debian's dpf-plugins-vst is not installed";
        }
        std::promise<void> ready;
        mMainThread = std::thread([&] {
            engine::PluginHost host(false);
            host.setSampleRateAndBlockSize(48000, kFrames);
            ready.set_value();
            engine::PluginHost::runMessageLoop();
            // Destroys what is left after the loop has ended, on the thread that owns the host.
            // The first entry is fetched anew each time, because destroying an instance shortens
            // the list. Deferred work runs last, while the host still exists.
            while (!host.instances().empty()) {
                host.destroyPluginInstance(host.instances().front().get());
            }
            host.runDeferred();
        });
        ready.get_future().get();
        PluginDeviceContentsNodeTest::SetUp();
    }
    void TearDown() override {
        // A skipped test has no thread, and then the base was not set up either, so its TearDown
        // must not run.
        if (!mMainThread.joinable()) {
            return;
        }
        // Comes before the join: shutting the proxies down is what lets the message loop end, and
        // joining first would wait for it without end.
        PluginDeviceContentsNodeTest::TearDown();
        mMainThread.join();
    }
    /// Runs the posted answers until `name` was sent or two seconds passed.
    bool waitFor(const std::string& name) {
        // 200 turns with 10 ms of sleep make the two seconds. The empty change set runs the
        // answers that the host's thread has queued. Lines from earlier in the test count as well,
        // so a test that waits for the same operation twice has to clear the log in between.
        for (int i = 0; i < 200; ++i) {
            change([] {});
            if (!mLog.named(name).empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void loadInProcess(int32 requestId, const String& state = String("")) {
        change([&] {
            // The last argument, true, keeps the plug-in in the engine's process, and `state`
            // names a saved state to load with it, empty for none.
            mContents->askEngineToLoadPlugin(requestId, String(kPlugin), true, false, state, String("group"), true);
        });
    }

    std::thread mMainThread;
};

TEST_F(InProcessPluginTest, ADebianEffectLoadsProcessesSavesAndUnloadsInTheEngineProcess) {
    loadInProcess(3);
    ASSERT_TRUE(waitFor("engine_loaded_plugin")) << ::testing::PrintToString(mLog.mLines);
    EXPECT_EQ(mLog.named("engine_loaded_plugin"), (std::vector<std::string>{"engine_loaded_plugin(3)"}));
    EXPECT_FALSE(mLog.named("define_parameter").empty());
    // The proxy in use must be the one of the local provider. The scripted proxy installed by the
    // base fixture would otherwise go unnoticed.
    EXPECT_EQ(mContents->hostProxy().get(), engine::PluginManager::getInstance().localProvider()->currentProxy().get());
    ASSERT_NE(mContents->audioContext(), nullptr) << "the in-process host made the instance's context";

    blocks(4);
    EXPECT_EQ(mNode->audioContext(), mContents->audioContext().get());
    EXPECT_TRUE(mNode->isProcessing());
    const float left = mNode->output().sample(100, 0);
    EXPECT_TRUE(std::isfinite(left));
    EXPECT_NEAR(left, 0.25F, 0.05F) << "an equaliser at its defaults passes the input";

    const std::string file = (std::filesystem::temp_directory_path() / "plugdev-3bandeq-state.fxp").string();
    change([&] { mContents->askEngineToSavePluginState(4, String(file)); });
    ASSERT_TRUE(waitFor("engine_saved_plugin_state")) << ::testing::PrintToString(mLog.mLines);
    EXPECT_EQ(mLog.named("engine_saved_plugin_state")[0].rfind("engine_saved_plugin_state(4, ", 0), 0u);

    change([&] { mContents->askEngineToUnloadPlugin(5); });
    // The unload request leaves for the host only after the node has stopped the instance, and
    // that takes a block. Without this line the wait below would run out.
    blocks(1);
    ASSERT_TRUE(waitFor("engine_unloaded_plugin")) << ::testing::PrintToString(mLog.mLines);
    EXPECT_EQ(mLog.named("engine_unloaded_plugin"), (std::vector<std::string>{"engine_unloaded_plugin(5)"}));
    EXPECT_FALSE(mNode->isProcessing());
    std::filesystem::remove(file);
}

// Checks that a value set by automation is part of the saved state. The comparison is made on the
// sound and not on the parameter, so it covers the instance itself.
TEST_F(InProcessPluginTest, AnAutomatedParameterSurvivesSavingAndReloadingTheState) {
    loadInProcess(1);
    ASSERT_TRUE(waitFor("engine_loaded_plugin")) << ::testing::PrintToString(mLog.mLines);
    blocks(20);
    const float untouched = mNode->output().sample(100, 0);
    SmartPtr<Vst2PluginDeviceParameterAtom> low;
    // The parameter is made with 0.5 in one change set and moved to 0 in the next. A value that a
    // parameter is made with is taken as already known to the plug-in; it is the later change that
    // is sent.
    change([&] { low = addParameter(*mContents, 0, 0.5); });
    change([&] { low->setGuiValue(0.0); }); // the low band all the way down
    blocks(40);
    const float automated = mNode->output().sample(100, 0);
    // Guards the comparison at the end. If the change had not altered the sound, a reload to the
    // default state would pass as well.
    ASSERT_GT(std::fabs(automated - untouched), 0.05F) << "the parameter change reached the instance";

    const std::string file = (std::filesystem::temp_directory_path() / "plugdev-3bandeq-automated.fxp").string();
    change([&] { mContents->askEngineToSavePluginState(2, String(file)); });
    ASSERT_TRUE(waitFor("engine_saved_plugin_state"));
    change([&] { mContents->askEngineToUnloadPlugin(3); });
    blocks(1);
    ASSERT_TRUE(waitFor("engine_unloaded_plugin"));

    // The log still has the line of the first load, and waiting for the second would return at
    // once.
    mLog.mLines.clear();
    loadInProcess(4, String(file));
    ASSERT_TRUE(waitFor("engine_loaded_plugin")) << ::testing::PrintToString(mLog.mLines);
    blocks(40);
    EXPECT_NEAR(mNode->output().sample(100, 0), automated, 1e-4F) << "the reloaded state renders the same";
    std::filesystem::remove(file);
}

TEST_F(InProcessPluginTest, AnOwnVst3TestPluginLoadsAndProcessesInTheEngineProcess) {
    // A VST 3 contents in place of the fixture's VST 2 one.
    SmartPtr<Vst3PluginDeviceContents> vst3 = make<Vst3PluginDeviceContents>();
    solvane::core::ChangeRecorder::registerRoot(vst3.get(), &mLog);
    // The fixture's queue and graph belong to its own contents, so this one gets a manager and a
    // world of its own. The log is shared, which lets the same helpers read the answers.
    SmartPtr<QueueObjectManager> manager(new QueueObjectManager());
    manager->setRoot(vst3.get());
    TestWorld world;
    world.setRoot(vst3.get());
    auto* node = static_cast<PluginDeviceContentsNode*>(vst3->getNode());
    node->connectInput(0, &mInput);
    const std::string bundle = std::string(TEST_VST3_DIR) + "/KitGain.vst3";
    world.change([&] {
        vst3->askEngineToLoadPlugin(9, String(bundle), true, false, String(""), String("group"), true);
    });
    bool loaded = false;
    // Does what `waitFor` does, but on this test's world and manager. It also ends on a failed
    // load, so that the check below prints the reason without waiting the full two seconds.
    for (int i = 0; i < 200 && !loaded; ++i) {
        world.change([&] { manager->processPendingActions(); });
        loaded = !mLog.named("engine_loaded_plugin").empty() || !mLog.named("engine_failed_to_load_plugin").empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(mLog.named("engine_loaded_plugin"), (std::vector<std::string>{"engine_loaded_plugin(9)"}))
        << ::testing::PrintToString(mLog.mLines);
    world.runBlocks(4);
    EXPECT_TRUE(node->isProcessing());
    EXPECT_TRUE(std::isfinite(node->output().sample(10, 0)));
    EXPECT_FALSE(node->output().isConstantZero()) << "the gain plug-in passes the input on";
    // The log and the manager are taken off before the contents and the local world go, as both
    // would otherwise keep the address of a released object.
    solvane::core::ChangeRecorder::unregisterRoot(vst3.get());
    manager->setRoot(nullptr);
    world.tick();
}

TEST_F(InProcessPluginTest, TheOwnVst3SynthHearsNotesSystemExclusiveNoteExpressionsAndTheTransport) {
    SmartPtr<Vst3PluginDeviceContents> vst3 = make<Vst3PluginDeviceContents>();
    solvane::core::ChangeRecorder::registerRoot(vst3.get(), &mLog);
    SmartPtr<QueueObjectManager> manager(new QueueObjectManager());
    manager->setRoot(vst3.get());
    TestWorld world;
    world.setRoot(vst3.get());
    auto* node = static_cast<PluginDeviceContentsNode*>(vst3->getNode());
    engine::EventOutport notes(engine::kNoteEventCode, 16);
    // Input 1 of the node is the note input; input 0 is the audio.
    node->connectInput(1, &notes);
    const std::string bundle = std::string(TEST_VST3_DIR) + "/KitSynth.vst3";
    world.change([&] {
        vst3->askEngineToLoadPlugin(4, String(bundle), true, false, String(""), String("group"), true);
    });
    bool loaded = false;
    for (int i = 0; i < 200 && !loaded; ++i) {
        world.change([&] { manager->processPendingActions(); });
        loaded = !mLog.named("engine_loaded_plugin").empty() || !mLog.named("engine_failed_to_load_plugin").empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(mLog.named("engine_loaded_plugin"), (std::vector<std::string>{"engine_loaded_plugin(4)"}))
        << ::testing::PrintToString(mLog.mLines);
    // `RTLD_NOLOAD` opens nothing new: it gives a handle to the module that the host has already
    // loaded, or null. The probe read below is therefore the one the running instance writes to.
    // The handle counts as a use and is closed at the end.
    void* module = dlopen((bundle + "/Contents/x86_64-linux/KitSynth.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto probeOf = reinterpret_cast<vst3kit::KitProbe* (*)()>(dlsym(module, "kitProbe"));
    ASSERT_NE(probeOf, nullptr);
    // A reference into the module's own memory. It shows the state after the last block each time
    // it is read, so the values are checked right after the block they belong to.
    const vst3kit::KitProbe& probe = *probeOf();
    // The kit has no note expressions of its own; the device is told it has, as the application may.
    world.change([&] { vst3->setSupportsVst3NoteExpressionsAndPublish(true); });

    const std::uint8_t sysex[] = {0xF0, 0x43, 0x10, 0xF7};
    // Note and message share frame 3. They arrive in the instance as different kinds of event, and
    // the probe counts them apart.
    notes.pushEvent(engine::NoteEvent(3 << 8, 0, 64, engine::NOTE_ON, 1.0F, 0));
    notes.pushEvent(engine::NoteEvent::shortSysex(3 << 8, sysex, 4));
    world.runBlocks(1);
    EXPECT_TRUE(node->isProcessing());
    ASSERT_EQ(probe.eventCount, 1);
    EXPECT_EQ(probe.eventPitches[0], 64);
    EXPECT_EQ(probe.eventOffsets[0], 3);
    ASSERT_EQ(probe.otherEventCount, 1);
    EXPECT_EQ(probe.otherEventTypes[0], vst3::Event::kDataEvent);
    EXPECT_EQ(probe.otherEventDetails[0], 4u) << "the message's four bytes";
    EXPECT_EQ(probe.otherEventValues[0], 0xF0);

    notes.clear();
    notes.pushEvent(engine::NoteEvent(5 << 8, 0, 64, engine::TRANSPOSE, 12.0F, 0));
    world.runBlocks(1);
    notes.clear();
    world.runBlocks(1); // the expression goes out with the block after it
    ASSERT_EQ(probe.otherEventCount, 1);
    EXPECT_EQ(probe.otherEventTypes[0], vst3::Event::kNoteExpressionValueEvent);
    EXPECT_EQ(probe.otherEventDetails[0], vst3::kTuningTypeID);
    // Tuning runs from 0 to 1 with 0.5 for no change and covers 240 semitones in all, so 12
    // semitones up are 0.5 + 0.05 = 0.55.
    EXPECT_NEAR(probe.otherEventValues[0], 0.5 + 12.0 / 240.0, 1e-6);

    // The transport block reaches the instance: 3/4 and the loop.
    std::array<TimeSignature, kFrames> signatures{};
    signatures.fill(TimeSignature{0, GridCode::make(4, false, 2, 3)});
    TransportBlockState transport;
    transport.mLoopEnabled = true;
    // Positions are fixed-point beats with 32 fractional bits. The loop goes from beat 2 to beat
    // 6, and the instance has to see 6.0 as its end.
    transport.mLoopStart = BeatTime{2} << 32;
    transport.mLoopEnd = BeatTime{6} << 32;
    transport.mTimeSignaturePerFrame = signatures.data();
    node->setTransportForTest(&transport);
    world.runBlocks(1);
    EXPECT_EQ(probe.context.timeSigNumerator, 3);
    EXPECT_EQ(probe.context.timeSigDenominator, 4);
    EXPECT_NE(probe.context.state & vst3::ProcessContext::kCycleActive, 0u);
    EXPECT_DOUBLE_EQ(probe.context.cycleEndMusic, 6.0);
    // The node holds a pointer to a local of this test, which in turn points to the local array,
    // so it is taken back before either goes out of scope.
    node->setTransportForTest(nullptr);
    solvane::core::ChangeRecorder::unregisterRoot(vst3.get());
    manager->setRoot(nullptr);
    world.tick();
    dlclose(module);
}

TEST_F(InProcessPluginTest, TheOwnVst2EffectHearsTheLoopRecordingAndMeterOfTheTransport) {
    const std::string plugin = std::string(TEST_PLUGIN_DIR) + "/GainVst2Plugin.so";
    change([&] {
        mContents->askEngineToLoadPlugin(6, String(plugin), true, false, String(""), String("group"), true);
    });
    ASSERT_TRUE(waitFor("engine_loaded_plugin")) << ::testing::PrintToString(mLog.mLines);
    void* module = dlopen(plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    // Asks the plug-in for the time information that it was given last. This shows what crossed
    // the plug-in interface, not what the engine meant to send.
    auto lastTime = reinterpret_cast<const engine::vst2::TimeInfo* (*)()>(dlsym(module, "gainVst2LastTime"));
    ASSERT_NE(lastTime, nullptr);

    std::array<TimeSignature, kFrames> signatures{};
    signatures.fill(TimeSignature{0, GridCode::make(4, false, 2, 3)}); // 3/4 in sixteenths
    TransportBlockState transport;
    transport.mLoopEnabled = true;
    transport.mRecording = true;
    transport.mWritingArrangerAutomation = true;
    transport.mLoopStart = BeatTime{2} << 32;
    transport.mLoopEnd = BeatTime{6} << 32;
    transport.mTimeSignaturePerFrame = signatures.data();
    mNode->setTransportForTest(&transport);
    mWorld->runBlocks(2);
    // A copy, since the plug-in may overwrite its record in the next block.
    const engine::vst2::TimeInfo info = *lastTime();
    EXPECT_EQ(info.mTimeSignatureNumerator, 3);
    EXPECT_EQ(info.mTimeSignatureDenominator, 4);
    EXPECT_DOUBLE_EQ(info.mCycleStart, 2.0);
    EXPECT_DOUBLE_EQ(info.mCycleEnd, 6.0);
    EXPECT_NE(info.mFlags & engine::vst2::kTimeCycleActive, 0);
    EXPECT_NE(info.mFlags & engine::vst2::kTimeRecording, 0);
    EXPECT_NE(info.mFlags & engine::vst2::kTimeAutomationWriting, 0);
    mNode->setTransportForTest(nullptr);
    mWorld->runBlocks(1);
    // Without a transport the loop and record flags must be gone and the meter is 4/4 again.
    // Nothing of the previous blocks may remain in the plug-in's view.
    EXPECT_EQ(lastTime()->mFlags & (engine::vst2::kTimeCycleActive | engine::vst2::kTimeRecording), 0);
    EXPECT_EQ(lastTime()->mTimeSignatureNumerator, 4);
    dlclose(module);
}

/// The same through a host process: the real host program, this process's plug-in audio memory, and the host's
/// death reported through the manager's model-thread poster.
class HostProcessPluginTest : public InProcessPluginTest {
protected:
    // Calls the node fixture directly and passes over the in-process one, because no host thread
    // is wanted in this process. The shared audio memory has to exist before a host starts, and
    // its name contains the process id so that test processes running side by side do not share
    // it.
    void SetUp() override {
        if (!std::filesystem::exists(kPlugin)) {
            GTEST_SKIP() << "Debian's dpf-plugins-vst is not installed";
        }
        engine::initPluginAudioMemory(engine::pluginAudioMemoryName(::getpid()), 2, true);
        PluginDeviceContentsNodeTest::SetUp();
        engine::PluginManager& manager = engine::PluginManager::getInstance();
        manager.setHostExecutables(String(""), String(PLUGIN_HOST_PROGRAM));
        // Replaces the scripted factory that the base has just installed, so `mProxy` takes no
        // part in these tests. The settings are asked for when a proxy is made.
        engine::protocol::installRemoteProxyFactory(manager, [] {
            engine::protocol::RemotePluginHostProxy::Settings settings;
            settings.mSampleRate = 48000;
            settings.mBlockSize = kFrames;
            return settings;
        });
        // The death of a host is noticed on a thread of its own making, so its report is queued
        // like any other action and handled in `waitFor`. Returning true says that the work was
        // accepted.
        manager.setModelThreadPoster([this](std::function<void()> work) {
            mManager->postFunction([work = std::move(work)](solvane::core::ObjectManager*) { work(); });
            return true;
        });
    }
    void TearDown() override {
        // The manager is made in the base's SetUp; null means that the test was skipped before it.
        if (mManager == nullptr) {
            return;
        }
        PluginDeviceContentsNodeTest::TearDown();
        // The poster refers to this fixture and is taken back after the base has shut the proxies
        // down, for the shutdown may still post. The audio memory goes last, when no host uses it
        // any more.
        engine::PluginManager::getInstance().setModelThreadPoster({});
        engine::releasePluginAudioMemory();
    }
    void loadInHostProcess(int32 requestId) {
        change([&] {
            mContents->askEngineToLoadPlugin(requestId, String(kPlugin), true, false, String(""), String("tests"),
                                             false);
        });
    }
};

TEST_F(HostProcessPluginTest, ADebianEffectRunsInAHostProcessAndItsCrashIsReported) {
    loadInHostProcess(6);
    ASSERT_TRUE(waitFor("engine_loaded_plugin")) << ::testing::PrintToString(mLog.mLines);
    auto* remote = dynamic_cast<engine::protocol::RemotePluginHostProxy*>(mContents->hostProxy().get());
    // This cast tells the two kinds of proxy apart. Null would mean that the plug-in had been
    // loaded without a separate process.
    ASSERT_NE(remote, nullptr) << "not in the engine process";
    blocks(4);
    EXPECT_TRUE(mNode->isProcessing());
    EXPECT_NEAR(mNode->output().sample(100, 0), 0.25F, 0.05F);

    change([&] { mContents->askEngineToPingPluginHost(7); });
    ASSERT_TRUE(waitFor("engine_pinged_plugin_host"));
    EXPECT_EQ(mLog.named("engine_pinged_plugin_host"), (std::vector<std::string>{"engine_pinged_plugin_host(7)"}));

    const int32 pid = remote->hostProcessId();
    // The signal below must have a real process as its target: 0 would reach the whole process
    // group of the test, and -1 every process it may signal.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    // Blocks that meet the dead host before its death is reported, on a trapped thread as the engine's audio
    // thread is: the worker pipe's failure is a result, and only its report uses the heap.
    for (int i = 0; i < 3; ++i) {
        {
            // Makes any use of the heap inside this scope fail the test. A block that meets a dead
            // host has to treat that as an ordinary result, without allocating for an error
            // message or an exception.
            const base::core::RealtimeScope audioThread;
            mNode->process(mWorld->mContext);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(mNode->output().isConstantZero());
    // The crash is reported under 6, the id of the load, in the same way as with the scripted
    // host.
    ASSERT_TRUE(waitFor("plugin_host_crashed")) << ::testing::PrintToString(mLog.mLines);
    EXPECT_EQ(mLog.named("plugin_host_crashed"), (std::vector<std::string>{"plugin_host_crashed(6)"}));
    EXPECT_FALSE(mContents->isConnected());
    blocks(2);
    EXPECT_TRUE(mNode->output().isConstantZero()) << "the device goes silent and the graph keeps running";
}

/// A parameter at native index `nativeIndex` in `contents`' list.
/// A parameter at native index `nativeIndex` in `contents`' list, holding `guiValue` (the application makes its
/// parameters with the value the plug-in defined).
template <typename Atom = Vst2PluginDeviceParameterAtom>
SmartPtr<Atom> addParameterOf(PluginDeviceContents& contents, int32 nativeIndex, double guiValue) {
    SmartPtr<Atom> atom = make<Atom>();
    atom->setPluginParamIndex(nativeIndex);
    // Calls the setter of the base class by name, which stores the value without going through the
    // atom's own version. The value then counts as the one the plug-in already has and is not sent
    // to it.
    atom->PluginDeviceParameterAtomBase::setGuiValue(guiValue);
    // Added at the end of the list. The place in the list and the index in the plug-in are
    // different numbers: the first parameter added sits at place 0 even when its index is 4.
    // Notifications use the place, and changes sent to the instance use the index.
    contents.insertParameter(atom.get(), contents.getParametersCount());
    return atom;
}

// Does the same as `addParameterOf` for the VST 2 atom, with the signature promised by the
// declaration above.
SmartPtr<Vst2PluginDeviceParameterAtom> addParameter(PluginDeviceContents& contents, int32 nativeIndex,
                                                     double guiValue) {
    SmartPtr<Vst2PluginDeviceParameterAtom> atom = make<Vst2PluginDeviceParameterAtom>();
    atom->setPluginParamIndex(nativeIndex);
    atom->PluginDeviceParameterAtomBase::setGuiValue(guiValue);
    contents.insertParameter(atom.get(), contents.getParametersCount());
    return atom;
}

TEST_F(PluginDeviceContentsTest, ParameterConversionsAreAnsweredWithTheApplicationsRequestIds) {
    loadAndCreate(1);
    SmartPtr<Vst2PluginDeviceParameterAtom> atom = addParameter(*mContents, 4);
    mLog.mLines.clear();
    atom->askEngineToComputeTextFromNormalizedValue(51, 0.5);
    atom->askEngineToComputeNormalizedValueFromText(52, String("-3 dB"));
    // The two conversions travel as different request types. They are answered in reverse order
    // below, and each answer has to come back under its own id, 52 before 51.
    const auto toText = mProxy->ofType(protocol::kComputeParameterTextFromNormalizedValue);
    const auto toValue = mProxy->ofType(protocol::kComputeParameterNormalizedValueFromText);
    ASSERT_EQ(toText.size(), 1u);
    ASSERT_EQ(toValue.size(), 1u);
    EXPECT_EQ(toText[0].request->mFields.intAt(1), 4) << "the plug-in's own index";
    toValue[0].handler->onError(String("Not a number"));
    toText[0].handler->onReply(SmartPtr<engine::PluginHostReply>(
        ProtocolReply::make(protocol::kComputeParameterTextFromNormalizedValueReply, mContents->instanceId(), 4, 0,
                            104, String("-6 dB"))
            .get()));
    run();
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{
                               "engine_failed_to_computed_normalized_value_from_text(52, Not a number)",
                               "engine_computed_text_from_normalized_value(51, -6 dB)",
                           }));
}

// With no instance to ask, the atom itself answers the request as failed. The log is read without
// `run()`, so the answer does not go through the queue.
TEST_F(PluginDeviceContentsTest, AParameterConversionWithoutAnInstanceIsAnsweredAsFailed) {
    SmartPtr<Vst2PluginDeviceParameterAtom> atom = addParameter(*mContents, 0);
    atom->askEngineToComputeTextFromNormalizedValue(61, 0.5);
    ASSERT_EQ(mLog.mLines.size(), 1u);
    EXPECT_EQ(mLog.mLines[0].rfind("engine_failed_to_computed_text_from_normalized_value(61, ", 0), 0u);
}

TEST(PluginDeviceParameterAtomMenu, AMenuWhoseCountExceedsItsBytesIsRefused) {
    // Serialises a menu the way a host would send it, with the number of items as a big-endian
    // 32-bit value in front.
    auto bytesOf = [](const engine::ContextMenuInfo& menu) {
        std::vector<base::core::uint8> bytes;
        base::core::VectorOutputStream out(&bytes, base::core::BigEndian);
        menu.write(out);
        return bytes;
    };
    engine::ContextMenuInfo menu;
    menu.mItems.push_back(SmartPtr<engine::ContextMenuItemInfo>(new engine::SeparatorContextMenuItemInfo()));
    std::vector<base::core::uint8> bytes = bytesOf(menu);
    SmartPtr<engine::ContextMenuInfo> read = PluginDeviceParameterAtom::readContextMenu(bytes);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->mItems.size(), 1u);

    // The count was 00 00 00 01. With the second byte set to 0F it reads 0x000F0001 = 983041,
    // while the data behind it still holds one separator. The reader has to notice that and give
    // up before making room for so many items.
    bytes[0] = 0x00;
    bytes[1] = 0x0F; // about a million items in 4 bytes
    EXPECT_EQ(PluginDeviceParameterAtom::readContextMenu(bytes), nullptr);
    EXPECT_EQ(PluginDeviceParameterAtom::readContextMenu({0, 0}), nullptr) << "truncated";
}

// A value from the application has to reach the plug-in, and a value from the plug-in must not be
// returned to it, which could fight with a knob the user is turning. The reported value is still
// stored in the parameter and passed on to the application.
TEST_F(PluginDeviceContentsNodeTest, AValueTheApplicationSetsReachesTheInstanceAndAReportedOneDoesNot) {
    change([&] { loadAndCreate(1); });
    SmartPtr<Vst2PluginDeviceParameterAtom> atom;
    change([&] { atom = addParameter(*mContents, 2); });
    blocks(1);
    change([&] { atom->setGuiValue(0.75); });
    blocks(1);
    EXPECT_EQ(mContext->mLastChanges, 1);
    mLog.mLines.clear();
    change([&] {
        using N = engine::PluginHostNotification;
        SmartPtr<N> update(new N(N::kUpdateParameter));
        update->mPosition = 0; // the parameter's place in the list
        update->mValue = 0.25;
        mContents->handleNotifications(engine::PluginNotifications(1, {update}));
    });
    blocks(1);
    EXPECT_EQ(mContext->mLastChanges, 0) << "the plug-in's own value is not sent back";
    EXPECT_DOUBLE_EQ(atom->getGuiValue(), 0.25);
    EXPECT_EQ(mLog.named("update_value_from_plugin"), (std::vector<std::string>{"update_value_from_plugin(0.25)"}));
}

// The parameter leaves the list but its object lives on, so its node may not be deleted. Between
// lists it belongs to the node manager, and as soon as the parameter is inserted again the new
// list owns it. At no time may it have two owners or none.
TEST_F(PluginDeviceContentsNodeTest, AParameterTakenOutWithoutBeingDeletedStaysWithTheNodeManagerUntilListedAgain) {
    change([&] { loadAndCreate(1); });
    SmartPtr<Vst2PluginDeviceParameterAtom> atom;
    change([&] { atom = addParameter(*mContents, 2); });
    blocks(1);
    EngineObjectNode* node = atom->getNode();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(mNode->parameterNodes().size(), 1);
    // The last argument says whether the parameter is being deleted; false means that it is only
    // taken out.
    change([&] { mContents->removeParameter(atom.get(), 0, false); });
    blocks(1);
    EXPECT_EQ(mNode->parameterNodes().size(), 0);
    EXPECT_TRUE(mWorld->keepsRemovedNode(node)) << "no list holds it while its object lives on";
    change([&] { mContents->insertParameter(atom.get(), 0); });
    blocks(1);
    EXPECT_FALSE(mWorld->keepsRemovedNode(node)) << "its list owns it again";
    EXPECT_EQ(mNode->parameterNodes().size(), 1);
}

// Each thread that can run an instance needs its own piece of the shared audio memory. The audio
// thread uses slot 0 and worker n uses slot n + 1, so worker 2 has slot 3. A thread that is
// neither falls back to slot 0.
TEST(PluginDeviceSlots, TheAudioThreadAndEveryPoolWorkerHaveSlotsOfTheirOwn) {
    struct Case {
        bool audioThread;
        bool poolWorker;
        int32 workerIndex;
        int32 slot;
    };
    for (const Case& c : {Case{true, false, 0, 0}, Case{false, true, 0, 1}, Case{false, true, 2, 3},
                          Case{false, false, 0, 0}}) {
        EXPECT_EQ(PluginDeviceContentsNode::slotFor(c.audioThread, c.poolWorker, c.workerIndex), c.slot)
            << c.audioThread << c.poolWorker << c.workerIndex;
    }
    EXPECT_NE(PluginDeviceContentsNode::slotFor(true, false, 0), PluginDeviceContentsNode::slotFor(false, true, 0))
        << "the audio thread and worker 0 never share a slot";
}

TEST(PluginDeviceSlots, TheEnginesMemoryHasASlotForTheLastWorkerOfItsAudioPool) {
    engine::createPluginAudioMemory();
    // The size of the pool is the number of processors up to the engine's maximum. Its last worker
    // has index `workers` - 1 and therefore needs slot number `workers`, one more than a count of
    // workers alone would suggest.
    const int32 workers = std::min(base::core::Thread::getNumberOfProcessors(), engine::Engine::kMaxAudioWorkers);
    const int32 last = PluginDeviceContentsNode::slotFor(false, true, workers - 1);
    EXPECT_NE(engine::pluginAudioSlots().slot(last), nullptr) << "worker " << workers - 1 << " would play silence";
    EXPECT_NE(engine::pluginAudioSlots().slot(0), nullptr);
    engine::releasePluginAudioMemory();
}

// Key names are sent for one channel when the sixteen channels agree, and for each of them
// otherwise. The last case needs a true comparison of texts: with a multiplier of 33, "Ab" gives
// 65 * 33 + 98 = 2243 and "BA" gives 66 * 33 + 65 = 2243.
TEST(PluginDeviceContentsKeyNames, AllChannelsAlikeGiveOneChannelElseAllSixteen) {
    using engine::PluginInstanceState;
    // Key 0 of every channel named `first`, except channel 1, whose key 0 is `second`.
    auto table = [](const char* channel0Key0, const char* channel1Key0) {
        PluginInstanceState state;
        state.mHasNoteNames = true;
        state.mNoteNames.resize(PluginInstanceState::kChannels * PluginInstanceState::kKeys, String("n"));
        for (int32 channel = 0; channel < PluginInstanceState::kChannels; ++channel) {
            // The names lie in one flat list, channel after channel, so key 0 of a channel is
            // found at channel * `kKeys`.
            state.mNoteNames[static_cast<std::size_t>(channel * PluginInstanceState::kKeys)] = String(channel0Key0);
        }
        // Index `kKeys` is key 0 of channel 1, the only name that may differ from the other
        // channels.
        state.mNoteNames[PluginInstanceState::kKeys] = String(channel1Key0);
        return PluginDeviceContents::keyNamesText(state).toStdString();
    };
    // Each name is followed by one tab, so counting tabs counts names.
    auto names = [](const std::string& text) { return std::count(text.begin(), text.end(), '\t'); };
    EXPECT_EQ(names(table("C", "C")), 128);
    EXPECT_EQ(table("C", "C").substr(0, 4), "C\tn\t");
    // 16 channels of 128 keys make 2048. A single key that differs in one channel is enough to
    // have them all sent.
    EXPECT_EQ(names(table("C", "D")), 2048);
    // "Ab" and "BA" have the same polynomial hash: the texts still differ.
    EXPECT_EQ(names(table("Ab", "BA")), 2048);
}

// The module path alone does not identify a plug-in, since a module may hold several. VST 2 uses a
// number, which is written with its sign, and VST 3 a text of 32 hexadecimal digits that is passed
// on unchanged.
TEST(PluginDeviceContentsIdentity, FormatsNameTheirPluginInsideTheModule) {
    ensureModules();
    SmartPtr<Vst2PluginDeviceContents> vst2 = make<Vst2PluginDeviceContents>();
    vst2->getClassDefinition()->getVstDeviceIdDefinition()->set(vst2.get(), -5);
    EXPECT_EQ(vst2->pluginApi(), 0);
    EXPECT_EQ(vst2->pluginIdentifier().toStdString(), "-5");
    SmartPtr<Vst3PluginDeviceContents> vst3 = make<Vst3PluginDeviceContents>();
    vst3->getClassDefinition()->getVstDeviceIdDefinition()->set(vst3.get(), String("ABCDEF0123456789ABCDEF0123456789"));
    EXPECT_EQ(vst3->pluginApi(), 1);
    EXPECT_EQ(vst3->pluginIdentifier().toStdString(), "ABCDEF0123456789ABCDEF0123456789");
}

/// The changes the instance received in the last block, as {value, native index, offset | flag}.
std::vector<std::tuple<float, int, int>> receivedChanges(const DoublingContext& context) {
    std::vector<std::tuple<float, int, int>> changes;
    // Limited by the count of the last block and by the size of the array, as the count may be the
    // larger of the two.
    for (int32 i = 0; i < std::min<int32>(context.mLastChanges, static_cast<int32>(context.mChanges.size())); ++i) {
        const engine::PluginParameterChange& change = context.mChanges[static_cast<std::size_t>(i)];
        changes.emplace_back(change.mValue, change.mNativeIndex, change.mOffsetAndFlag);
    }
    return changes;
}

using Changes = std::vector<std::tuple<float, int, int>>;

// The world has no transport here, so the block is worked out from the process context. In the
// flags 1 stands for playing, 4 for started in this block and 8 for stopped in this block.
TEST_F(PluginDeviceContentsNodeTest, TheTransportBlockTellsStartsStopsAndTheDelayedPosition) {
    change([&] { loadAndCreate(1); });
    change([&] { mContents->setTransportTimeAlignmentDelay(48); });
    blocks(1);
    engine::ProcessContext& context = mWorld->mContext;
    const double tempo = 120.0;
    // The context takes a pointer to this local variable, which is why the test sets it back to
    // null at the end.
    context.mTempo = &tempo;
    context.mSampleRate = 48000.0;
    // 120 beats per minute are 2 per second, so one frame is 2 / 48000 of a beat. The factor
    // 4294967296, or 2 to the power of 32, turns it into a fixed-point position.
    context.mBeatsPerFrame = static_cast<engine::BeatTime>(4294967296.0 * 2.0 / 48000.0);
    context.mPosition = static_cast<engine::BeatTime>(4294967296.0 * 8.0); // beat 8
    // Processes one block under the real-time rules and returns a copy of the transport block, so
    // that results of several blocks can be compared. It hides the fixture's `run()` inside this
    // test.
    auto run = [&](bool advancing) {
        context.mAdvancing = advancing;
        engine::test::runRealtime([&] { mNode->process(context); });
        return *mContext->transport();
    };
    const engine::PluginTransportBlock playing = run(true);
    EXPECT_EQ(playing.mFlags, 1 | 4) << "playing, started in this block";
    EXPECT_EQ(playing.mDelay, 48);
    // The delay of 48 frames is worth 48 * 2 / 48000 = 0.002 beats, so the instance is told 7.998
    // and not 8. At this tempo a beat lasts half a second, which gives the time in the next line.
    EXPECT_NEAR(playing.mPlayPosition, 8.0 - 48 * 2.0 / 48000.0, 1e-6) << "48 frames earlier";
    EXPECT_NEAR(playing.mPlayTime, playing.mPlayPosition * 0.5, 1e-9);
    EXPECT_EQ(run(true).mFlags, 1);
    // The position is set to 0 to prove that a stopped transport does not take it over: the
    // instance keeps seeing the place where it last played.
    context.mPosition = 0;
    const engine::PluginTransportBlock halted = run(false);
    EXPECT_EQ(halted.mFlags, 8) << "stopped in this block";
    EXPECT_DOUBLE_EQ(halted.mPlayPosition, playing.mPlayPosition) << "a stopped transport keeps its position";
    EXPECT_EQ(run(false).mFlags, 0);
    context.mTempo = nullptr; // the tempo above lives on this stack
}

// With a transport the past is read from rings with one entry per frame. A delayed instance has to
// be told what was true that many frames ago, including starts and stops, so each entry is given a
// value of its own that shows which one was read.
TEST_F(PluginDeviceContentsNodeTest, TheTransportBlockReadsTheTransportsHistoryAsLateAsTheDelaySays) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    // Rings whose newest entry (index 100) is the block's last frame; reading back from it wraps.
    constexpr int32 kCapacity = 4096;
    constexpr int32 kNewest = 100;
    std::vector<std::int64_t> positions(kCapacity);
    std::vector<double> tempos(kCapacity);
    std::vector<std::uint8_t> flags(kCapacity);
    for (int32 i = 0; i < kCapacity; ++i) {
        positions[static_cast<std::size_t>(i)] = std::int64_t{i} << 24; // i / 256 beats
        tempos[static_cast<std::size_t>(i)] = 100.0 + i;
    }
    const engine::TransportRing<std::int64_t> positionRing{kNewest, kCapacity, positions.data()};
    const engine::TransportRing<double> tempoRing{kNewest, kCapacity, tempos.data()};
    const engine::TransportRing<std::uint8_t> flagRing{kNewest, kCapacity, flags.data()};
    // Index of the entry that lies `back` frames before the newest. Adding the capacity keeps the
    // result from going negative: 127 back from 100 is (100 - 127 + 4096) % 4096 = 4069.
    auto entry = [](int32 back) { return static_cast<std::size_t>((kNewest - back + kCapacity) % kCapacity); };
    TransportBlockState state;
    state.mPositionRing = &positionRing;
    state.mTempoRing = &tempoRing;
    state.mFlagRing = &flagRing;
    state.mPlayTimeSeconds = 10.0;
    state.mPlayTimeSamples = 480000;
    mNode->setTransportForTest(&state);

    struct Case {
        const char* name;
        int32 delay;
        int32 playingFrom; // entries back from the newest that play: 0 .. playingFrom - 1
        int32 startedBack; // entry carrying the started bit, or -1
        int32 stoppedBack; // entry carrying the stopped bit, or -1
        std::int32_t flags;
        int32 positionBack; // the entry the position was taken from (its last playing block's)
        int32 timeDelay;    // the delay of the time and sample position (the last playing block's)
    };
    // The block is 128 frames: with delay d it spans the entries d .. 127 + d back.
    for (const Case& c : {Case{"playing, started before the block", 0, kCapacity, 150, -1, 1, 127, 0},
                          Case{"48 frames late the start falls into the block", 48, kCapacity, 150, -1, 1 | 4, 175, 48},
                          Case{"stopped: the last playing position stays", 48, 0, -1, 60, 8, 175, 48},
                          Case{"starting at the block's last frame", 0, 1, 0, -1, 1 | 4, 127, 0}}) {
        // A new delay reaches the node together with a processed block. The rings are taken away
        // for that block, so it does not read flags that belong to another case.
        if (c.delay != mNode->transportDelay()) {
            change([&] { mContents->setTransportTimeAlignmentDelay(c.delay); });
            mNode->setTransportForTest(nullptr);
            blocks(1);
            mNode->setTransportForTest(&state);
        }
        for (int32 back = 0; back < kCapacity; ++back) {
            // The ring has its own bits: 1 for playing, 2 for started and 4 for stopped. In the
            // transport block the last two become 4 and 8. The whole ring is rewritten for each
            // case, so no start or stop of an earlier one is left.
            flags[entry(back)] = back < c.playingFrom ? 1 : 0;
        }
        if (c.startedBack >= 0) {
            // A start 150 entries back lies outside a block without delay, which covers 0 to 127,
            // and inside one that is 48 frames late, which covers 48 to 175. The first two cases
            // differ in this alone.
            flags[entry(c.startedBack)] |= 2;
        }
        if (c.stoppedBack >= 0) {
            flags[entry(c.stoppedBack)] |= 4;
        }
        engine::test::runRealtime([&] { mNode->process(mWorld->mContext); });
        const engine::PluginTransportBlock& transport = *mContext->transport();
        EXPECT_EQ(transport.mFlags, c.flags) << c.name;
        EXPECT_EQ(transport.mDelay, c.delay) << c.name;
        // The tempo is the one at the first frame of the delayed block. With a delay of 48 that is
        // 175 entries back, index 4021, so 4121 is expected.
        EXPECT_DOUBLE_EQ(transport.mTempo, tempos[entry(127 + c.delay)]) << c.name;
        EXPECT_DOUBLE_EQ(transport.mPlayPosition, static_cast<double>(entry(c.positionBack)) / 256.0) << c.name;
        // 48 frames at 48 kHz are one millisecond, so the time becomes 9.999 seconds. A stopped
        // transport keeps the time of its last playing block, which is why the table has a column
        // for it.
        EXPECT_DOUBLE_EQ(transport.mPlayTime, 10.0 - c.timeDelay / 48000.0) << c.name;
        // A copy: the packed block's 64-bit fields are not aligned, and EXPECT_EQ takes references.
        const std::int64_t playTimeSamples = transport.mPlayTimeSamples;
        EXPECT_EQ(playTimeSamples, 480000 - c.timeDelay) << c.name;
    }
    mNode->setTransportForTest(nullptr);
}

TEST_F(PluginDeviceContentsNodeTest, AnAlignmentDelayAtEitherEndOfItsRangeGivesAnOrderlyTransportBlock) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    // Every entry is the same, so wherever a huge delay ends up reading within the ring, the
    // expected tempo, position and flags do not change. What is tested is that the read stays
    // inside the 512 entries.
    std::vector<std::int64_t> positions(512, std::int64_t{3} << 32);
    std::vector<double> tempos(512, 90.0);
    std::vector<std::uint8_t> flags(512, 1);
    const engine::TransportRing<std::int64_t> positionRing{511, 512, positions.data()};
    const engine::TransportRing<double> tempoRing{511, 512, tempos.data()};
    const engine::TransportRing<std::uint8_t> flagRing{511, 512, flags.data()};
    TransportBlockState state;
    state.mPositionRing = &positionRing;
    state.mTempoRing = &tempoRing;
    state.mFlagRing = &flagRing;
    state.mPlayTimeSeconds = 1.0;
    state.mPlayTimeSamples = 48000;
    struct Case {
        int32 delay;
        std::int32_t latency;
        std::int64_t samples;
    };
    // The smallest delay cannot be negated in 32 bits, so its latency is held at the largest
    // value, while the sample position has 64 bits and becomes 48000 + 2147483648 = 2147531648.
    // The largest delay would give a negative position, which is held at 0.
    for (const Case& c : {Case{INT32_MIN, INT32_MAX, 48000 - std::int64_t{INT32_MIN}}, Case{INT32_MAX, 0, 0}}) {
        change([&] { mContents->setTransportTimeAlignmentDelay(c.delay); });
        blocks(1);
        mNode->setTransportForTest(&state);
        engine::test::runRealtime([&] { mNode->process(mWorld->mContext); });
        mNode->setTransportForTest(nullptr);
        const engine::PluginTransportBlock& transport = *mContext->transport();
        EXPECT_EQ(transport.mDelay, c.delay);
        EXPECT_EQ(transport.mLatency, c.latency) << c.delay;
        const std::int64_t playTimeSamples = transport.mPlayTimeSamples;
        EXPECT_EQ(playTimeSamples, c.samples) << c.delay;
        EXPECT_DOUBLE_EQ(transport.mTempo, 90.0) << c.delay;
        EXPECT_DOUBLE_EQ(transport.mPlayPosition, 3.0) << c.delay;
        EXPECT_EQ(transport.mFlags, 1) << c.delay;
    }
}

// A parameter's node sends a value when it has changed and then rests. The steps cover the value
// it was made with, a change, a quiet block, a value out of range and a parameter that has become
// obsolete.
TEST_F(PluginDeviceContentsNodeTest, AParameterSendsAChangedValueOnceClampedAndThenGoesIdle) {
    change([&] { loadAndCreate(1); });
    SmartPtr<Vst2PluginDeviceParameterAtom> atom;
    change([&] { atom = addParameter(*mContents, 3, 0.25); });
    blocks(1);
    ASSERT_EQ(mNode->parameterNodes().size(), 1);
    auto* node = static_cast<PluginDeviceParameterAtomNode*>(atom->getNode());
    EXPECT_EQ(mNode->parameterNodes().at(0), node);
    EXPECT_EQ(receivedChanges(*mContext), Changes{}) << "the plug-in has the value the parameter was made with";
    EXPECT_TRUE(node->isIdle());

    change([&] { atom->setGuiValue(0.75); });
    blocks(1);
    // The record holds the value, the plug-in's index 3 and frame 0 without a flag.
    EXPECT_EQ(receivedChanges(*mContext), (Changes{{0.75F, 3, 0}}));
    EXPECT_TRUE(node->isIdle()) << "a constant value needs no further blocks";
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), Changes{});

    change([&] { atom->setGuiValue(1.5); });
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), (Changes{{1.0F, 3, 0}})) << "the instance only sees [0, 1]";

    // Marked obsolete in a change set of its own before the value changes, so the node already
    // knows when the new value arrives.
    change([&] { atom->setIsObsolete(true); });
    change([&] { atom->setGuiValue(0.125); });
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), Changes{}) << "an obsolete parameter sends nothing";
}

// The two plug-in formats differ in what they expect after changing a value themselves. VST 3 gets
// it back once, marked with 0x8000 so that it can be told from a change of the application; VST 2
// gets nothing. A value set by the application goes to both without the mark.
TEST_F(PluginDeviceContentsNodeTest, APluginsOwnValueComesBackFlaggedToVst3AndNotAtAllToVst2) {
    change([&] { loadAndCreate(1); });
    SmartPtr<Vst2PluginDeviceParameterAtom> vst2;
    SmartPtr<Vst3PluginDeviceParameterAtom> vst3;
    change([&] {
        vst2 = addParameterOf<Vst2PluginDeviceParameterAtom>(*mContents, 2, 0.0);
        vst3 = addParameterOf<Vst3PluginDeviceParameterAtom>(*mContents, 5, 0.0);
    });
    blocks(1);
    // `position` is the place in the list: 0 is the VST 2 parameter with index 2 and 1 the VST 3
    // parameter with index 5.
    auto report = [&](int32 position, double value) {
        using N = engine::PluginHostNotification;
        SmartPtr<N> update(new N(N::kUpdateParameter));
        update->mPosition = position;
        update->mValue = value;
        return update;
    };
    change([&] { mContents->handleNotifications(engine::PluginNotifications(1, {report(0, 0.25), report(1, 0.5)})); });
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), (Changes{{0.5F, 5, 0x8000}}));
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), Changes{}) << "the echo is sent once";

    change([&] {
        vst2->setGuiValue(0.625);
        vst3->setGuiValue(0.625);
    });
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), (Changes{{0.625F, 2, 0}, {0.625F, 5, 0}})) << "a new value is sent to both";
}

// While the user holds a control in the plug-in's own window, values from the application would
// pull it out of their hand. They are held back until the gesture ends, and the plug-in's own
// reports are still returned with their mark.
TEST_F(PluginDeviceContentsNodeTest, DuringThePluginsEditGestureOnlyItsOwnValueIsSent) {
    change([&] { loadAndCreate(1); });
    SmartPtr<Vst3PluginDeviceParameterAtom> atom;
    change([&] { atom = addParameterOf<Vst3PluginDeviceParameterAtom>(*mContents, 4, 0.0); });
    blocks(1);
    using N = engine::PluginHostNotification;
    auto edit = [&](bool on) {
        SmartPtr<N> gesture(new N(N::kBeginOrEndEditParameter));
        gesture->mPosition = 0;
        gesture->mFlag = on;
        mContents->handleNotifications(engine::PluginNotifications(1, {gesture}));
    };
    change([&] { edit(true); });
    EXPECT_TRUE(atom->isBeingEdited());
    // Held back during the gesture. The plug-in then reports 0.375, which replaces this value, so
    // nothing is left to be sent when the gesture ends.
    change([&] { atom->setGuiValue(0.9); });
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), Changes{}) << "the application's value waits for the gesture's end";

    change([&] {
        SmartPtr<N> update(new N(N::kUpdateParameter));
        update->mPosition = 0;
        update->mValue = 0.375;
        mContents->handleNotifications(engine::PluginNotifications(1, {update}));
    });
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), (Changes{{0.375F, 4, 0x8000}}));
    change([&] { edit(false); });
    blocks(1);
    EXPECT_EQ(receivedChanges(*mContext), Changes{});
    EXPECT_FALSE(static_cast<PluginDeviceParameterAtomNode*>(atom->getNode())->isBeingEdited());
}

// Calls the queue directly, without a block, and reads the records it leaves. The cases show that
// times for one parameter must not run backwards, that the last value for a frame wins, and that a
// tiny difference in value is no change.
TEST_F(PluginDeviceContentsNodeTest, QueuedParameterChangesMergeByIndexAndFrame) {
    struct Call {
        int32 frame;
        int32 index;
        float value;
        bool flag;
    };
    struct Case {
        const char* what;
        std::vector<Call> calls;
        Changes expected;
    };
    // Not a number fails every comparison, so a clamp written without care would let it through.
    // It has to become 0 like a value below the range.
    const float nan = std::nanf("");
    const std::vector<Case> cases = {
        {"same frame replaces", {{0, 1, 0.5F, false}, {0, 1, 0.7F, true}}, {{0.7F, 1, 0x8000}}},
        {"an earlier frame is dropped", {{10, 1, 0.5F, false}, {5, 1, 0.7F, false}}, {{0.5F, 1, 10}}},
        {"an unchanged value is dropped", {{0, 1, 0.5F, false}, {64, 1, 0.5000001F, false}}, {{0.5F, 1, 0}}},
        {"a later change is kept", {{0, 1, 0.5F, false}, {64, 1, 0.6F, false}}, {{0.5F, 1, 0}, {0.6F, 1, 64}}},
        {"another parameter is kept", {{0, 1, 0.5F, false}, {0, 2, 0.5F, false}}, {{0.5F, 1, 0}, {0.5F, 2, 0}}},
        {"values are clamped", {{0, 1, 1.5F, false}, {1, 2, -1.0F, false}, {2, 3, nan, false}},
         {{1.0F, 1, 0}, {0.0F, 2, 1}, {0.0F, 3, 2}}},
        {"indexes outside the record are refused", {{0, -1, 0.5F, false}, {0, 70000, 0.5F, false}}, {}},
    };
    change([&] { loadAndCreate(1); });
    blocks(1);
    ASSERT_NE(mNode->audioContext(), nullptr);
    // The records are read from the context's own memory, as no instance runs here to receive
    // them. The count is put back to 0 before each case, since nothing else empties it.
    engine::PluginNativeAudioContext* native = mNode->audioContext()->nativeContext();
    for (const Case& c : cases) {
        *native->mParameterChangeCount = 0;
        for (const Call& call : c.calls) {
            mNode->queueParameterChange(call.frame, call.index, call.value, call.flag);
        }
        Changes got;
        for (int32 i = 0; i < *native->mParameterChangeCount; ++i) {
            const engine::PluginParameterChange& record = native->mParameterChanges[i];
            got.emplace_back(record.mValue, record.mNativeIndex, record.mOffsetAndFlag);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
    *native->mParameterChangeCount = 0;
}

/// The node fixture with an output effect slot in the contents, holding an empty chain when `withChain`.
class PluginOutputChainTest : public PluginDeviceContentsTest {
protected:
    void build(bool withChain) {
        // Makes the slot within `configure`, so that it is in the contents before the node is
        // made.
        build([&] {
            SmartPtr<NestedDeviceChainSlot> slot = make<NestedDeviceChainSlot>();
            if (withChain) {
                mChain = make<NestedDeviceChain>();
                slot->setNestedDeviceChain(mChain.get());
            }
            mContents->setOutputFxChain(slot.get());
        });
    }
    /// The node made after `configure` set up the contents.
    void build(const std::function<void()>& configure) {
        // The contents is set up before `setRoot` makes the node, since the node takes its slot,
        // its chains and its other parts from the contents at that time. This is why the node is
        // not made in SetUp as in the fixture above.
        configure();
        mWorld = std::make_unique<TestWorld>();
        mProxy->mMakeContext = [this](engine::PluginIOState& state) {
            mContext = new DoublingContext(state, kFrames);
            return SmartPtr<engine::PluginAudioContext>(mContext.get());
        };
        mWorld->setRoot(mContents.get());
        mNode = static_cast<PluginDeviceContentsNode*>(mContents->getNode());
        mInput.buffer()->setConstant(true);
        mInput.buffer()->samples()[0] = 0.25F;
        mInput.buffer()->samples()[1] = -0.5F;
        mNode->connectInput(0, &mInput);
    }
    void TearDown() override {
        // A test may end without having called `build`, and then there is no world. Tests with
        // several cases call this themselves, so it has to leave `mWorld` null for the next round.
        if (mWorld != nullptr) {
            mWorld->tick();
            mContext = nullptr;
            mWorld->mRoot = nullptr;
            mWorld->tick();
        }
        PluginDeviceContentsTest::TearDown();
        mWorld = nullptr;
    }
    void change(const std::function<void()>& work) {
        mWorld->change([&] {
            work();
            run();
        });
    }

    std::unique_ptr<TestWorld> mWorld;
    PluginDeviceContentsNode* mNode = nullptr;
    SmartPtr<DoublingContext> mContext;
    SmartPtr<NestedDeviceChain> mChain;
    engine::AudioOutport mInput{2, kFrames};
};

TEST_F(PluginOutputChainTest, TheDevicesOutputsComeOutOfItsOutputEffectChainWhileTheSlotHoldsOne) {
    for (const bool withChain : {false, true}) {
        SCOPED_TRACE(withChain ? "a chain in the slot" : "an empty slot");
        // Each round starts with a fresh fixture. The world is null only in the first one, and the
        // last one is taken down by the framework.
        if (mWorld != nullptr) {
            TearDown();
            SetUp();
        }
        build(withChain);
        ASSERT_NE(mNode->outputSlot(), nullptr);
        change([&] { loadAndCreate(1); });
        mWorld->runBlocks(2);
        const auto* out = static_cast<const engine::AudioBuffer*>(mNode->getOutport(0)->chainEndBuffer());
        ASSERT_NE(out, nullptr);
        // With a chain the outport is extended through the slot, and reading at the end of the
        // chain gives the processed sound. With an empty slot it must not lead there. The values
        // are the same in both rounds, because an empty chain changes nothing.
        EXPECT_EQ(engine::Outport::isInChain(mNode->outputSlot()->getOutport(0), mNode->getOutport(0)), withChain)
            << "the outport leads through the slot only while it holds a chain";
        EXPECT_FLOAT_EQ(out->sample(17, 0), 0.5F) << "an empty chain passes the instance's output on";
        EXPECT_FLOAT_EQ(out->sample(17, 1), -1.0F);
    }
}

/// A four-output layout: outputs 0 and 1 double the stereo input, outputs 2 and 3 hold 0.125.
SmartPtr<engine::PluginIOState> fourOutputIo() {
    // The instance has two inputs and four outputs, so the second pair has no input to double and
    // carries the constant.
    SmartPtr<engine::PluginIOState> io = stereoIo();
    io->mOutputs.push_back(SmartPtr<engine::PluginAudioBus>(new engine::PluginAudioBus(String("Aux Out"), 2, 2)));
    return io;
}

// Each chain names the outputs it takes. For two chains the result is 2 * 0.25 + 0.125 = 0.625. An
// input of 3.0 is doubled to 6 and limited to 4. Names that do not fit give silence, whereas a
// container without chains falls back to the first pair.
TEST_F(PluginOutputChainTest, OutputChainsEachTakeTheirPairOfTheInstancesOutputsAndAreSummed) {
    struct Case {
        const char* what;
        std::vector<std::vector<int32>> chains;
        float input;
        float left;
        float right;
    };
    const std::vector<Case> cases = {
        {"the second pair", {{2, 3}}, 0.25F, 0.125F, 0.125F},
        {"one index feeds both sides", {{0}}, 0.25F, 0.5F, 0.5F},
        {"a pair outside the instance adds nothing", {{7, 8}}, 0.25F, 0.0F, 0.0F},
        {"more than two indices name no pair", {{0, 1, 2}}, 0.25F, 0.0F, 0.0F},
        {"two chains are summed", {{0, 1}, {2, 3}}, 0.25F, 0.625F, 0.625F},
        {"a pair louder than 4 is clamped", {{0, 1}}, 3.0F, 4.0F, 4.0F},
        {"an empty container leaves the instance's first pair", {}, 0.25F, 0.5F, 0.5F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (mWorld != nullptr) {
            TearDown();
            SetUp();
        }
        std::vector<SmartPtr<PluginOutputNestedDeviceChain>> chains;
        build([&] {
            SmartPtr<PluginMultioutDeviceChainContainer> container = make<PluginMultioutDeviceChainContainer>();
            for (const std::vector<int32>& indices : c.chains) {
                SmartPtr<PluginOutputNestedDeviceChain> chain = make<PluginOutputNestedDeviceChain>();
                // Uses the base class's setter, which stores the indices without informing a node;
                // there is none yet, and it will read them when it is made.
                chain->PluginOutputNestedDeviceChainBase::setOutputIndices(indices);
                container->insertNestedDeviceChain(chain.get(), container->getNestedDeviceChainsCount());
                chains.push_back(chain);
            }
            mContents->getClassDefinition()->getOutputChainsDefinition()->storeTarget(mContents.get(), container.get());
        });
        ASSERT_NE(mNode->outputChains(), nullptr);
        // Replaces the 0.25 and -0.5 that `build` has set. Both sides get the same value, so a
        // mix-up of sides and outputs shows in the comparison with 0.125.
        mInput.buffer()->samples()[0] = c.input;
        mInput.buffer()->samples()[1] = c.input;
        change([&] { loadAndCreate(1, stateWith(1), fourOutputIo()); });
        mWorld->runBlocks(2);
        EXPECT_FLOAT_EQ(mNode->output().sample(17, 0), c.left);
        EXPECT_FLOAT_EQ(mNode->output().sample(17, 1), c.right);
    }
}

// Changing the indices while the graph runs has to reach the node. Without indices it stands at -1
// for both sides and adds nothing. The result is silence and not the first pair, because the
// container still has a chain in it.
TEST_F(PluginOutputChainTest, ClearingAChainsOutputIndicesTakesItOutOfTheSum) {
    SmartPtr<PluginOutputNestedDeviceChain> chain;
    build([&] {
        SmartPtr<PluginMultioutDeviceChainContainer> container = make<PluginMultioutDeviceChainContainer>();
        chain = make<PluginOutputNestedDeviceChain>();
        chain->PluginOutputNestedDeviceChainBase::setOutputIndices({2, 3});
        container->insertNestedDeviceChain(chain.get(), 0);
        mContents->getClassDefinition()->getOutputChainsDefinition()->storeTarget(mContents.get(), container.get());
    });
    change([&] { loadAndCreate(1, stateWith(1), fourOutputIo()); });
    mWorld->runBlocks(1);
    EXPECT_FLOAT_EQ(mNode->output().sample(17, 0), 0.125F);
    change([&] { chain->setOutputIndices({}); });
    mWorld->runBlocks(1);
    auto* node = static_cast<PluginOutputNestedDeviceChainNode*>(chain->getNode());
    EXPECT_EQ(std::make_pair(node->leftIndex(), node->rightIndex()), std::make_pair(-1, -1));
    EXPECT_FLOAT_EQ(mNode->output().sample(17, 0), 0.0F);
}

/// What the instance read from its sidechain channels (2 and 3) in the last block.
class SidechainContext : public DoublingContext {
public:
    using DoublingContext::DoublingContext;
    int32 process(int32 frames, bool inputActive, bool realTime) override {
        const int32 result = DoublingContext::process(frames, inputActive, realTime);
        // Reads inputs 2 and 3, so the layout has to have at least four input channels, as
        // `stereoIo(0, 2)` does. One frame is enough, because the tests feed constant values.
        mSide = {nativeContext()->mInputs[2][5], nativeContext()->mInputs[3][5]};
        return result;
    }
    // Starts at -1 for both sides, values that no input of the test has, so an instance that was
    // not run cannot pass.
    std::pair<float, float> mSide{-1.0F, -1.0F};
};

/// The contents' own parts, set up before its node is made.
class PluginDevicePartsTest : public PluginOutputChainTest {};

// The sidechain component has its own node below the contents node, with an input of its own. What
// arrives there has to end up on the channels of the instance's second bus, 2 and 3, next to the
// main input on 0 and 1.
TEST_F(PluginDevicePartsTest, TheSidechainReachesTheInstancesSidechainChannels) {
    SmartPtr<PluginAudioSidechainRoutingComponent> sidechain;
    build([&] {
        sidechain = make<PluginAudioSidechainRoutingComponent>();
        mContents->getClassDefinition()->getAudioSidechainRoutingComponentDefinition()->storeTarget(mContents.get(),
                                                                                                   sidechain.get());
    });
    ASSERT_NE(mNode->sidechainNode(), nullptr);
    EXPECT_EQ(mNode->sidechainNode()->getParent(), mNode);
    engine::AudioOutport side{2, kFrames};
    side.buffer()->fillConstantPair(0.75F, -0.125F);
    mNode->sidechainNode()->connectInput(0, &side);
    SmartPtr<SidechainContext> context;
    // Takes the place of the maker set by `build`, so `mContext` stays empty in this test and the
    // local `context` is the one to look at.
    mProxy->mMakeContext = [&](engine::PluginIOState& state) {
        context = new SidechainContext(state, kFrames);
        return SmartPtr<engine::PluginAudioContext>(context.get());
    };
    change([&] { loadAndCreate(1, stateWith(0), stereoIo(0, 2)); });
    mWorld->runBlocks(2);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->mSide, std::make_pair(0.75F, -0.125F));
    EXPECT_FLOAT_EQ(mNode->output().sample(5, 0), 0.5F) << "the main input still reaches channels 0 and 1";
    mWorld->tick();
    context = nullptr;
}

// Two parts that the contents node owns in different ways. The module is there before the node is
// made. The MIDI destination comes and goes while the graph runs, and with it the converter's
// pointer, which must not stay behind when the destination has gone.
TEST_F(PluginDevicePartsTest, TheDevicesMidiInputAndAtomGraphBelongToTheNode) {
    SmartPtr<PluginRootGenericModule> module;
    SmartPtr<EngineDeviceMidiNoteDestination> destination = make<EngineDeviceMidiNoteDestination>();
    build([&] {
        module = make<PluginRootGenericModule>();
        mContents->getClassDefinition()->getPluginRootGenericModuleDefinition()->storeTarget(mContents.get(),
                                                                                            module.get());
    });
    mNode->attachSettingsNode();
    ASSERT_NE(mNode->rootModule(), nullptr);
    EXPECT_EQ(mNode->rootModule(), module->getNode());
    EXPECT_EQ(mNode->rootModule()->getParent(), mNode);
    EXPECT_FALSE(mNode->rootModule()->supportsAutoSuspend()) << "the contents node decides when the device sleeps";

    change([&] { mContents->setMidiNoteDestination(destination.get()); });
    mWorld->runBlocks(1);
    ASSERT_NE(destination->getNode(), nullptr);
    EXPECT_EQ(mNode->noteDestination(), destination->getNode());
    EXPECT_EQ(mNode->noteToMidi().destination(), mNode->noteDestination());
    EXPECT_EQ(destination->getNode()->getParent(), mNode);
    // Taking the destination away separates its node from the contents node without deleting it,
    // since the destination object still lives and keeps its node. That is what makes it possible
    // to put it back below.
    change([&] { mContents->setMidiNoteDestination(nullptr); });
    mWorld->runBlocks(1);
    EXPECT_EQ(mNode->noteDestination(), nullptr);
    EXPECT_EQ(mNode->noteToMidi().destination(), nullptr);
    EXPECT_EQ(destination->getNode()->getParent(), nullptr) << "let go, not deleted: its object returns it";
    change([&] { mContents->setMidiNoteDestination(destination.get()); });
    mWorld->runBlocks(1);
    EXPECT_EQ(mNode->noteDestination(), destination->getNode()) << "taken back";
}

// Both modes can be asked for at the same time, and note expressions win. Turning them off has to
// bring the forced MPE mode back, so the wish for it must not be forgotten. The tables are made on
// the model's side and handed over, as the audio thread may not allocate them.
TEST_F(PluginDeviceContentsNodeTest, NoteExpressionsOutrankForcedMpeAndTheirTablesComeFromTheModel) {
    change([&] { mContents->setForceMpe(true); });
    mWorld->runBlocks(1);
    EXPECT_TRUE(mNode->noteToMidi().isMpeMode());
    EXPECT_FALSE(mNode->noteToMidi().hasExpressionTables()) << "made only when needed";
    change([&] { mContents->setSupportsVst3NoteExpressionsAndPublish(true); });
    mWorld->runBlocks(1);
    EXPECT_TRUE(mNode->noteToMidi().hasExpressionTables());
    EXPECT_TRUE(mNode->noteToMidi().isNoteExpressionMode());
    EXPECT_FALSE(mNode->noteToMidi().isMpeMode());
    change([&] { mContents->setSupportsVst3NoteExpressionsAndPublish(false); });
    mWorld->runBlocks(1);
    EXPECT_FALSE(mNode->noteToMidi().isNoteExpressionMode());
    EXPECT_TRUE(mNode->noteToMidi().isMpeMode());
    // The second switch-on finds the tables still in the node, so the mode is on after one block
    // again.
    change([&] { mContents->setSupportsVst3NoteExpressionsAndPublish(true); });
    mWorld->runBlocks(1);
    EXPECT_TRUE(mNode->noteToMidi().isNoteExpressionMode()) << "the tables stay with the node";
}

TEST_F(PluginDeviceContentsNodeTest, TheTransportBlockCarriesLoopRecordAutomationWriteAndMeter) {
    change([&] { loadAndCreate(1); });
    blocks(1);
    engine::ProcessContext& context = mWorld->mContext;
    std::array<TimeSignature, kFrames> signatures{};
    // 6/8 in two groups of three, with sixteenth triplets as the grid step.
    signatures.fill(TimeSignature{0, GridCode::make(4, true, 3, 3, 3)});
    struct Case {
        const char* name;
        bool loop;
        bool recording;
        bool arrangerAutomation;
        bool launcherAutomation;
        std::int32_t flags;
    };
    // Loop is 16, recording 32 and automation writing 64. Arranger and launcher automation share
    // the one bit, since the plug-in can be told only that automation is written: with everything
    // on the sum is 112.
    for (const Case& c : {Case{"nothing", false, false, false, false, 0}, Case{"loop", true, false, false, false, 16},
                          Case{"recording", false, true, false, false, 32},
                          Case{"arranger automation", false, false, true, false, 64},
                          Case{"launcher automation", false, false, false, true, 64},
                          Case{"all", true, true, true, true, 16 | 32 | 64}}) {
        TransportBlockState state;
        state.mLoopStart = BeatTime{4} << 32;
        state.mLoopEnd = BeatTime{12} << 32;
        state.mLoopEnabled = c.loop;
        state.mRecording = c.recording;
        state.mWritingArrangerAutomation = c.arrangerAutomation;
        state.mWritingClipLauncherAutomation = c.launcherAutomation;
        state.mTimeSignaturePerFrame = signatures.data();
        mNode->setTransportForTest(&state);
        engine::test::runRealtime([&] { mNode->process(context); });
        const engine::PluginTransportBlock& transport = *mContext->transport();
        EXPECT_EQ(transport.mFlags, c.flags) << c.name;
        EXPECT_DOUBLE_EQ(transport.mLoopStart, 4.0) << c.name;
        EXPECT_DOUBLE_EQ(transport.mLoopEnd, 12.0) << c.name;
        EXPECT_EQ(transport.mNumerator, 6) << c.name;
        EXPECT_EQ(transport.mDenominator, 8) << c.name;
        EXPECT_EQ(transport.mTickRate, 24) << c.name << ": sixteenths, one and a half times as many";
    }
    // Taken back before the default values are checked; the last state that the node pointed to
    // was a local of the loop.
    mNode->setTransportForTest(nullptr);
    engine::test::runRealtime([&] { mNode->process(context); });
    EXPECT_EQ(mContext->transport()->mNumerator, 4) << "without a document's transport: 4/4 in sixteenths";
    EXPECT_EQ(mContext->transport()->mTickRate, 16);
}

/// Blocks enough for two seconds of output at the world's rate, and one more.
constexpr int kSuspendBlocks = 2 * 48000 / kFrames + 1;

// Two seconds are 96000 frames or 750 blocks of 128, so `kSuspendBlocks` is 751. Each round lets
// the instance fall asleep, wakes it in one of four ways and undoes the cause, so that the next
// round can wait for the silence again.
TEST_F(PluginDeviceContentsNodeTest, ASilentInstanceSleepsAfterTwoSecondsAndEachWakeUpResumesIt) {
    mInput.buffer()->clear();
    change([&] {
        loadAndCreate(1);
        mContents->setAutoSuspend(&AutoSuspendMode::ON);
    });
    struct WakeUp {
        const char* name;
        std::function<void()> wake;
        std::function<void()> undo;
    };
    const std::vector<WakeUp> wakeUps = {
        {"auto-suspend turned off", [&] { change([&] { mContents->setAutoSuspend(&AutoSuspendMode::OFF); }); },
         [&] { change([&] { mContents->setAutoSuspend(&AutoSuspendMode::ON); }); }},
        {"an active note input", [&] { mNode->setInputActive(1, true); }, [&] { mNode->setInputActive(1, false); }},
        {"a new instance", [&] { change([&] { loadAndCreate(2); }); }, [] {}},
        {"the editor opened",
         [&] {
             change([&] {
                 mContents->askEngineToOpenPluginWindow(0, String("Gain"), false, 0, 0, false, 0, 0, 1.0, 0, 0, 0, 0);
             });
         },
         [] {}},
    };
    for (const WakeUp& w : wakeUps) {
        SCOPED_TRACE(w.name);
        // Stops two blocks short of the limit to show that the node does not fall asleep too
        // early. The two blocks below then take it over the limit.
        mWorld->runBlocks(kSuspendBlocks - 2);
        ASSERT_FALSE(mNode->isSuspended()) << "not yet two seconds";
        // Kept for this round, because one of the ways to wake the node loads a new instance and
        // thereby replaces `mContext`.
        SmartPtr<DoublingContext> context = mContext;
        // The counter goes on over the rounds while the same instance is in use, so only the
        // difference is compared.
        const int stops = context->mStops;
        mWorld->runBlocks(2);
        ASSERT_TRUE(mNode->isSuspended());
        EXPECT_FALSE(mNode->isProcessing());
        EXPECT_EQ(context->mStops, stops + 1) << "the instance was stopped";
        const int blocks = context->mBlocks;
        mWorld->runBlocks(5);
        EXPECT_EQ(context->mBlocks, blocks) << "a sleeping instance costs nothing";

        w.wake();
        mWorld->runBlocks(1);
        EXPECT_FALSE(mNode->isSuspended());
        EXPECT_TRUE(mNode->isProcessing()) << "started again";
        // Takes the cause away again. A new instance and the open editor have nothing to undo; the
        // editor is last in the list because it keeps the node awake from then on.
        w.undo();
        mWorld->tick();
        change([] {});
    }
    // The editor is still open: however long the silence, the node stays awake.
    mWorld->runBlocks(2 * kSuspendBlocks);
    EXPECT_FALSE(mNode->isSuspended());
}

// The node sleeps only when the mode allows it and there is silence. The mode that follows the
// plug-in counts as allowing it for this instance. Each case loads anew, so the silence is
// measured from the start.
TEST_F(PluginDeviceContentsNodeTest, SoundInputOrAnOffModeKeepTheInstanceAwake) {
    struct Case {
        const char* name;
        float input;
        AutoSuspendMode* mode;
        bool suspends;
    };
    for (const Case& c : {Case{"silence, mode on", 0.0F, &AutoSuspendMode::ON, true},
                          Case{"silence, mode from the plug-in", 0.0F, &AutoSuspendMode::FROM_PLUGIN, true},
                          Case{"silence, mode off", 0.0F, &AutoSuspendMode::OFF, false},
                          Case{"sound, mode on", 0.25F, &AutoSuspendMode::ON, false}}) {
        SCOPED_TRACE(c.name);
        if (c.input == 0.0F) {
            mInput.buffer()->clear();
        } else {
            mInput.buffer()->fillConstantPair(c.input, c.input);
        }
        change([&] {
            loadAndCreate(1);
            mContents->setAutoSuspend(c.mode);
        });
        mWorld->runBlocks(kSuspendBlocks + 1);
        EXPECT_EQ(mNode->isSuspended(), c.suspends);
        mWorld->tick();
    }
}

// The plug-in's side input should be active only while something is connected to it. The contents
// tells the host on creation and after each change of the flag. Changes made before there is an
// instance are not sent, and the creation tells the state that applies by then.
TEST_F(PluginDeviceContentsTest, TheSidechainsHasSourceActivatesThePluginsSidechainBus) {
    SmartPtr<PluginAudioSidechainRoutingComponent> sidechain = make<PluginAudioSidechainRoutingComponent>();
    mContents->getClassDefinition()->getAudioSidechainRoutingComponentDefinition()->storeTarget(mContents.get(),
                                                                                               sidechain.get());
    // Writes each request as instance, bus number and state, so a line ending in "1 on" switches
    // on the second input bus.
    const auto activations = [&] {
        std::vector<std::string> seen;
        for (const SentRequest& sent : mProxy->ofType(protocol::kSetAudioInputBusActiveState))
            seen.push_back(std::to_string(sent.request->mFields.intAt(0)) + " " +
                           std::to_string(sent.request->mFields.intAt(1)) + " " +
                           (sent.request->mFields.boolAt(2) ? "on" : "off"));
        return seen;
    };
    sidechain->setHasSource(true);
    EXPECT_TRUE(activations().empty()) << "no instance yet";
    sidechain->setHasSource(false);

    loadAndCreate(1, stateWith(1), stereoIo(0, 2));
    const std::string instance = std::to_string(mContents->instanceId());
    // The creation tells the bus's state, and every change of has_source after it.
    EXPECT_EQ(activations(), (std::vector<std::string>{instance + " 1 off"}));
    sidechain->setHasSource(true);
    sidechain->setHasSource(false);
    EXPECT_EQ(activations(), (std::vector<std::string>{instance + " 1 off", instance + " 1 on", instance + " 1 off"}));
}

// With one input bus there is no bus number 1 to switch, so neither the creation nor the connected
// source may cause a request.
TEST_F(PluginDeviceContentsTest, APluginWithoutASidechainBusIsNotAskedToActivateOne) {
    SmartPtr<PluginAudioSidechainRoutingComponent> sidechain = make<PluginAudioSidechainRoutingComponent>();
    mContents->getClassDefinition()->getAudioSidechainRoutingComponentDefinition()->storeTarget(mContents.get(),
                                                                                               sidechain.get());
    loadAndCreate(1, stateWith(1), stereoIo(0, 1));
    sidechain->setHasSource(true);
    EXPECT_TRUE(mProxy->ofType(protocol::kSetAudioInputBusActiveState).empty());
}

} // namespace
} // namespace vnl::core::test
