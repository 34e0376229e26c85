// The synchronisation client against a fake application on a loopback socket: login, value changes applied on
// the model thread, refused requests, users joining and leaving, a connection that breaks, and flow control.

#include "solvane/lib/client-server/Client.h"
#include "base/core/Assert.h"
#include "base/core/NamedObject.h"
#include "base/core/NamedSemaphore.h"
#include "base/core/PrimitiveValue.h"
#include "base/core/Thread.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"
#include "schema/solvane_protocol/BoolArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/BoolValueChangeRequestBase.h"
#include "schema/solvane_protocol/CompositeRequestBase.h"
#include "schema/solvane_protocol/DeleteItemChangeRequestBase.h"
#include "schema/solvane_protocol/DoubleArrayValueChangeRequestBase.h"
#include "schema/solvane_protocol/DoubleProtocolValueBase.h"
#include "schema/solvane_protocol/ErrorValueBase.h"
#include "schema/solvane_protocol/InsertItemFromDataChangeRequestBase.h"
#include "schema/solvane_protocol/InsertItemFromJSONDataChangeRequestBase.h"
#include "schema/solvane_protocol/InsertItemWithIdChangeRequestBase.h"
#include "schema/solvane_protocol/Int32ProtocolValueBase.h"
#include "schema/solvane_protocol/InvokeOperationRequestBase.h"
#include "schema/solvane_protocol/LoginRefusedResponseBase.h"
#include "schema/solvane_protocol/ListProtocolValueBase.h"
#include "schema/solvane_protocol/LoginSucceededResponseBase.h"
#include "schema/solvane_protocol/ObjectProtocolValueBase.h"
#include "schema/solvane_protocol/PointerProtocolValueBase.h"
#include "schema/solvane_protocol/RemoveItemChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueFromJSONDataChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueToObjectChangeRequestBase.h"
#include "schema/solvane_protocol/StringProtocolValueBase.h"
#include "schema/solvane_protocol/SyncDoubleValueChangeRequestBase.h"
#include "schema/solvane_protocol/SyncInt64ValueChangeRequestBase.h"
#include "schema/solvane_protocol/SyncInvokeOperationRequestBase.h"
#include "schema/solvane_protocol/UserAddedEventBase.h"
#include "schema/solvane_protocol/UserInfoBase.h"
#include "schema/solvane_protocol/UserRemovedEventBase.h"
#include "schema/solvane_protocol/VoidProtocolValueBase.h"
#include "solvane/lib/client-server/ClientUser.h"
#include "solvane/lib/client-server/LoginRefusedException.h"
#include "solvane/lib/client-server/ProtocolValues.h"
#include "solvane/lib/client-server/RemoteServerConnection.h"
#include "solvane/lib/client-server/RequestExecution.h"
#include "solvane/lib/client-server/ValueChangeRequests.h"
#include "solvane/lib/client-server/test/AppPeerProcess.h"
#include "solvane/lib/client-server/test/FakeApplication.h"
#include "solvane/lib/client-server/test/ModelThreadSupport.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/ObjectManagerListener.h"
#include "solvane/lib/core/test/TestModule.h"
#include "solvane/lib/json-io/JSONSerializationFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Exercises the synchronisation client end to end: a scripted peer thread behind a loopback socket
// plays the application, and the test thread watches the client through flags, semaphores and the
// model. A script takes the login, answers with a small document (group 1 holding circle 2) and
// sends changes, usually followed by a change of the circle's count that marks the earlier
// messages as processed. The client applies them on the fixture's model thread, so tests read the
// document through actions run there. Hooks and scripts run on other threads, so what they record
// is atomic, locked, or published by a later flag or message. The client has to stop before the
// server goes, and to go before the model thread it points to.
extern char** environ;

namespace solvane::client::test {
namespace {

using base::core::int64;
using solvane::test::Circle;
using solvane::test::Colour;
using solvane::test::Group;
using solvane::test::TestModule;

/// Named objects of this run get a prefix of their own, so parallel runs never meet.
class NamedObjectPrefixEnvironment : public ::testing::Environment {
public:
    // GoogleTest runs this once ahead of the first test, so the variable is set before a fixture
    // or a client creates a named semaphore. In process 4711 the prefix is "clienttest4711".
    void SetUp() override {
        const std::string prefix = "clienttest" + std::to_string(::getpid());
        ::setenv(base::core::kNamedObjectPrefixVariable, prefix.c_str(), 1);
        // Both models are fetched here, while no test has started its model thread, peer or client
        // yet. Later uses on those threads then find them already built.
        protocol::ProtocolModel::instance();
        TestModule::get();
    }
};

// The initialiser registers the environment before main runs the tests. GoogleTest owns the object
// from then on and deletes it, so nothing here may delete it; the variable exists just to have an
// initialiser and is not read.
[[maybe_unused]] ::testing::Environment* const gPrefixEnvironment =
    ::testing::AddGlobalTestEnvironment(new NamedObjectPrefixEnvironment());

/// Hears every action end on the model thread: the count of the document's circle then, and the thread.
class ActionRecorder : public core::ObjectManagerAdapter {
public:
    ActionRecorder(core::EventDrivenThread* thread, Circle* circle) : mThread(thread), mCircle(circle) {}
    // Each action end adds one entry, even when the count did not change, so the list is a history
    // of the values visible between actions. The lock is needed because the test thread searches
    // the list while the model thread may still add to it.
    void actionFinished(core::ObjectManager*) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mEnds.emplace_back(mCircle->getCount(), mThread->isCurrentThread());
    }
    /// Whether the first action end that saw `count` ran on the model thread; false when none saw it.
    bool firstSeenOnModelThread(int32 count) {
        // Takes the first match in time order: with ends (5, true), (7, true), (7, true) a search
        // for 7 stops at the second entry. Since a value that was not seen also gives false, a
        // test can use a false result to show that a refused change did not run.
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& [seen, onThread] : mEnds) {
            if (seen == count)
                return onThread;
        }
        return false;
    }

private:
    // Neither pointer is owned; the thread belongs to the fixture and the circle to the client's
    // document.
    core::EventDrivenThread* mThread;
    Circle* mCircle;
    std::mutex mMutex;
    std::vector<std::pair<int32, bool>> mEnds;
};

/// A client on the tests' "Object Manager" thread that records its hooks.
class TestClient : public Client {
public:
    // Every client of these tests logs in with the same name and password and the test model. The
    // thread is kept as a plain pointer, so the fixture has to destroy the client before the
    // thread.
    TestClient(ServerConnection* connection, core::EventDrivenThread* thread, bool ownSemaphore)
        : Client(connection, "engine", "secret", &TestModule::get().getTestModel()), mThread(thread),
          mOwnSemaphore(ownSemaphore) {}

    // Chosen per test through startClient. The tests that pass false run the client without its
    // own named semaphore for incoming messages.
    bool usesResponseQueueCapacitySemaphore() override { return mOwnSemaphore; }
    // Binding the object manager to the fixture's thread is what makes "on the model thread"
    // checkable: the hooks and the recorder compare the current thread with this same one.
    SmartPtr<core::ObjectManager> createObjectManager(core::ModelObject* root, core::User* user) override {
        return makeObjectManager(root, user, mThread);
    }
    // The order matters. The plain fields are written first and the atomic flag last, so a test
    // that has seen mLoginFailed may read them without a lock. The base hook also runs before the
    // flag, so what it logs or stops is done by the time the test looks.
    void onLoginFailed(const base::core::Exception& exception) override {
        mLoginFailure = exception.getMessage().toStdString();
        // Tells a refusal by the application from other login failures, such as a connection that
        // ends early, which reach the same hook with another exception class.
        mLoginRefused = dynamic_cast<const LoginRefusedException*>(&exception) != nullptr;
        Client::onLoginFailed(exception);
        mLoginFailed = true;
    }
    // The recorder is attached before mConnected is raised. A test that has waited for the flag
    // can therefore use mRecorder, and changes applied after this hook are in its history.
    void onConnected() override {
        mConnectedOnModelThread = mThread->isCurrentThread();
        auto* circle = static_cast<Circle*>(getObjectById(2));
        // A document without an object 2 still connects; it just gets no recorder.
        if (circle != nullptr) {
            mRecorder = new ActionRecorder(mThread, circle);
            getObjectManager()->addListener(mRecorder.get());
        }
        mConnected = true;
    }
    // Raised before the base hook runs, so that a disconnect which follows from the base handling
    // finds mBroken already set. The test of a broken connection waits for mDisconnected and then
    // reads this flag.
    void onConnectionBroken(const base::core::Exception& exception) override {
        mBroken = true;
        Client::onConnectionBroken(exception);
    }
    // The flag follows the base hook here, unlike in onConnectionBroken: a test that sees
    // mDisconnected may rely on the base class having finished its own handling.
    void onDisconnected() override {
        Client::onDisconnected();
        mDisconnected = true;
    }

    /// Runs `function` on the model thread and waits for it.
    void onModelThread(std::function<void()> function) {
        // The action lives on this stack frame, which is sound because executeAndWait returns
        // after it has run; for the same reason the function may capture the caller's locals by
        // reference. It needs an object manager, so callers wait for mConnected first. A failing
        // ASSERT inside the function leaves that function, not the test.
        FunctionAction action(std::move(function));
        getObjectManager()->executeAndWait(action);
    }

    core::EventDrivenThread* mThread;
    bool mOwnSemaphore;
    // Written by hooks on the client's threads and polled by the test thread, hence atomic.
    std::atomic<bool> mConnected{false};
    std::atomic<bool> mConnectedOnModelThread{false};
    std::atomic<bool> mLoginFailed{false};
    std::atomic<bool> mBroken{false};
    std::atomic<bool> mDisconnected{false};
    // Plain members, like the message below: readable once mLoginFailed is true, because
    // onLoginFailed writes them before it raises that flag.
    bool mLoginRefused = false;
    std::string mLoginFailure;
    SmartPtr<ActionRecorder> mRecorder;
};

/// The document the application serves: group 1 holding circle 2 as its main shape.
std::vector<uint8> documentData() {
    // The object ids are set by hand because the tests and their requests address the objects by
    // number. Count 5 and colour RED are the baseline: a test that expects a message to have no
    // effect compares against them.
    SmartPtr<Group> group(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
    group->bindRelationships();
    group->setObjectId(1);
    SmartPtr<Circle> circle(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    circle->bindRelationships();
    circle->setObjectId(2);
    circle->setCount(5);
    circle->setColour(&Colour::RED);
    group->setMain(circle.get());
    std::vector<uint8> bytes;
    // Full options write the whole tree, so the circle travels inside the group's bytes. The local
    // objects can go when the function returns, since the caller gets nothing but bytes.
    core::writeObjectToBuffer(group.get(), bytes, core::fullWriteOptions());
    return bytes;
}

/// A user entry of the login answer or a user event.
SmartPtr<protocol::UserInfo> userInfo(const char* name, int32 id) {
    // The caller holds the single reference to the new entry. It has to put the entry into a
    // message within the same statement or keep the pointer, as the temporary ends with the
    // statement.
    SmartPtr<protocol::UserInfo> info(new protocol::UserInfo());
    info->bindRelationships();
    info->setUserName(name);
    info->setUserId(id);
    return info;
}

/// The answer that lets the client in, with "ann" (5) as the other user and `semaphore` as the application's.
SmartPtr<protocol::LoginSucceededResponse> welcome(const String& semaphore = String()) {
    SmartPtr<protocol::LoginSucceededResponse> answer(new protocol::LoginSucceededResponse());
    answer->bindRelationships();
    answer->setDocumentData(documentData());
    // Deliberately different from the name the client logs in with, so the login test can tell
    // that the client's own user takes the name and the id (3) from this answer and not from its
    // request.
    answer->setActualUserName("engine-user");
    answer->setUserId(3);
    answer->insertUser(userInfo("ann", 5).get(), 0);
    // Names the semaphore whose counts the client's writer has to take before it sends. Most
    // scripts leave it at the default; the flow control tests pass a real name and one test passes
    // a name that must be turned down.
    answer->setRequestQueueCapacitySemaphoreName(semaphore);
    return answer;
}

// Does double duty. With the circle's count member it is a valid change and the usual end marker
// of a script; with another member or an unknown object it serves as a request the client must
// refuse. Nothing is checked here.
SmartPtr<protocol::Int32ValueChangeRequest> countChange(int32 objectId, int32 memberId, int32 value) {
    return protocol::makeValueChangeRequest<protocol::Int32ValueChangeRequest>(objectId, memberId, value);
}

// Holds one server, one client and one model thread per test. Tests that need a second client in
// the same body release or rebuild these members themselves.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        mThread = core::EventDrivenThread::create("Object Manager", 2);
        mThread->setPeriod(0.015);
        mThread->start();
    }

    void TearDown() override {
        // Stopping comes first, because a script that ends in drainUntilClosed returns when the
        // client's end of the socket closes. The client is released before the thread it points
        // to. The null check covers tests that fail before a client exists or that have already
        // released theirs.
        if (mClient != nullptr)
            mClient->stop();
        mServer.reset();
        mClient.reset();
        mThread.reset();
    }

    /// Serves one connection with `script` and starts a client against it.
    void startClient(std::function<void(Peer&)> script, bool ownSemaphore = true) {
        // The script is copied into the handler, so it may be a temporary of the caller. What it
        // captures by reference is not copied and must still exist whenever the script uses it.
        mServer = std::make_unique<base::core::test::LoopbackServer>([script](int handle) {
            Peer peer(handle);
            // The handshake is done here for all scripts, so a script begins with readLogin. On
            // failure the handler returns at once, and the failure is recorded without running the
            // script.
            if (!peer.acceptHandshake()) {
                ADD_FAILURE() << "bad handshake";
                return;
            }
            script(peer);
        });
        ASSERT_TRUE(mServer->isListening());
        // The pointer that connectLocal returns is a temporary that ends with this statement;
        // after it, the connection lives on through the client.
        mClient = new TestClient(RemoteServerConnection::connectLocal(mServer->port(), TEST_SERVICE_ID).get(),
                                 mThread.get(), ownSemaphore);
        // Started after the assignment, so hooks and scripts that look at mClient find it set. One
        // script asks the client whether it is waiting for a reply.
        mClient->start();
    }

    /// The peer side of a client whose application withholds its request counts until the test has made its
    /// changes: once mChanged is released the peer checks that nothing arrived for 200 ms, grants mGranted counts,
    /// reads as many objects and releases mRead.
    struct WithheldCounts {
        // The two semaphores pass control back and forth: the test releases mChanged when its
        // changes are made, the peer releases mRead when it has read them. Waiting for mRead is
        // also what lets the test use the plain vector mReceived, which the peer's thread fills.
        explicit WithheldCounts(int32 granted) : mGranted(granted) {}
        const int32 mGranted;
        base::core::Semaphore mChanged;
        base::core::Semaphore mRead;
        // Result of the 200 ms silence check, made before the first count is granted. True means
        // that the writer really held its changes back.
        std::atomic<bool> mQuietWhileWithheld{false};
        std::vector<SmartPtr<core::ModelObject>> mReceived;
        std::unique_ptr<base::core::Semaphore> mApplication;
    };

    /// Starts a client against a peer that grants `granted` counts; the peer's state outlives its thread.
    WithheldCounts& startWithheldCounts(int32 granted) {
        // Kept in the fixture and not on the test's stack, since the peer's thread may still hold
        // the reference when the test body has ended.
        mWithheld = std::make_unique<WithheldCounts>(granted);
        WithheldCounts& withheld = *mWithheld;
        // A name of its own for every client of the run.
        static int32 started = 0;
        // For process 4711 the first client gets "app-queue-4711-1" and the next
        // "app-queue-4711-2". The text keeps to letters, digits and hyphens, which the client's
        // check of names accepts.
        const String name(("app-queue-" + std::to_string(::getpid()) + "-" + std::to_string(++started)).c_str());
        // Must exist before the login answer carries its name, because the client opens it by that
        // name. It starts at 0, so the client's writer cannot take a count until the peer releases
        // one.
        withheld.mApplication = base::core::NamedSemaphore::create(name, 0);
        // The name is a local of the enclosing function and is captured by value; the state
        // outlives that function and is captured by reference.
        startClient([&withheld, name](Peer& peer) {
            if (peer.readLogin() == nullptr)
                return;
            peer.send(welcome(name).get());
            // Holds the peer back until the test has published its changes; otherwise the silence
            // check could pass merely because nothing had been changed yet.
            withheld.mChanged.acquire();
            withheld.mQuietWhileWithheld = peer.staysQuietFor(200);
            withheld.mApplication->release(withheld.mGranted);
            // One count lets one message through, so reading exactly mGranted messages cannot
            // block on a message that was not allowed. If the connection ends early a null is
            // stored, and the tests' casts then report it.
            for (int32 i = 0; i < withheld.mGranted; ++i)
                withheld.mReceived.push_back(peer.read());
            withheld.mRead.release(1);
            base::core::test::drainUntilClosed(peer.handle());
        });
        return withheld;
    }

    /// The circle of the client's document.
    Circle* circle() const { return static_cast<Circle*>(mClient->getObjectById(2)); }

    /// True once the document's circle, read on the model thread, counts `expected` (false after the time limit).
    bool circleCountReaches(int32 expected) {
        // Polls until the count matches. Before login the local count stays 0, so 0 would match
        // without a document; the markers used by the tests are therefore above 0. Reading on the
        // model thread also means that the action which set the count has ended, along with the
        // ones before it.
        return eventually([&] {
            int32 count = 0;
            if (mClient->mConnected.load())
                mClient->onModelThread([&] { count = circle()->getCount(); });
            return count == expected;
        });
    }

    std::unique_ptr<core::EventDrivenThread> mThread;
    std::unique_ptr<base::core::test::LoopbackServer> mServer;
    SmartPtr<TestClient> mClient;
    // Not reset in TearDown, which has ended the client and the server by then; it goes with the
    // fixture, after the peer that used it.
    std::unique_ptr<WithheldCounts> mWithheld;
};

// Sends one change for each supported attribute type and checks both the values and the thread
// they were applied on.
TEST_F(ClientTest, LoginDecodesTheDocumentAndValueChangesArriveOnTheModelThread) {
    std::string userName;
    std::string semaphoreName;
    startClient([&](Peer& peer) {
        SmartPtr<protocol::LoginRequest> login = peer.readLogin();
        if (login == nullptr)
            return;
        // Both strings are stored before the answer is sent. The test reads them after mConnected,
        // which cannot come before that answer.
        userName = login->getUserName().toStdString();
        semaphoreName = login->getResponseQueueCapacitySemaphoreName().toStdString();
        peer.send(welcome().get());
        using namespace protocol;
        // Every change addresses circle 2. Two of them, for the offset and the level, use the Sync
        // classes, so those are shown to set values in the same way as the plain ones.
        peer.send(makeValueChangeRequest<BoolValueChangeRequest>(2, solvane::test::VISIBLE_ID, true).get());
        peer.send(makeValueChangeRequest<SyncInt64ValueChangeRequest>(2, solvane::test::OFFSET_ID, int64(-9)).get());
        // 0.5 and the 0.25 below have exact binary forms, so the test can compare with EXPECT_EQ
        // and needs no tolerance.
        peer.send(makeValueChangeRequest<FloatValueChangeRequest>(2, solvane::test::GAIN_ID, 0.5F).get());
        peer.send(makeValueChangeRequest<SyncDoubleValueChangeRequest>(2, solvane::test::LEVEL_ID, 0.25).get());
        peer.send(makeValueChangeRequest<StringValueChangeRequest>(2, solvane::test::LABEL_ID, String("lead")).get());
        peer.send(makeValueChangeRequest<UUIDValueChangeRequest>(
                      2, solvane::test::IDENTITY_ID, base::core::UUID::parse("00112233-4455-4677-8899-aabbccddeeff"))
                      .get());
        // An enumeration value travels as its id. Id 2 must come out as BLUE, while the document
        // starts with RED, so an ignored change would show.
        peer.send(makeEnumValueChangeRequest(2, solvane::test::COLOUR_ID, 2).get());
        peer.send(
            makeValueChangeRequest<Int32ArrayValueChangeRequest>(2, solvane::test::INTS_ID, std::vector<int32>{4, -5})
                .get());
        peer.send(makeValueChangeRequest<BoolArrayValueChangeRequest>(2, solvane::test::FLAGS_ID,
                                                                      std::vector<bool>{true, false, true})
                      .get());
        // An array of length zero: the reader has to get past it correctly for the count that
        // follows to be understood.
        peer.send(
            makeValueChangeRequest<DoubleArrayValueChangeRequest>(2, solvane::test::DOUBLES_ID, std::vector<double>{})
                .get());
        // The count comes last: once it is seen, everything before it was applied.
        peer.send(countChange(2, solvane::test::COUNT_ID, 7).get());
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    EXPECT_TRUE(mClient->mConnectedOnModelThread.load());
    EXPECT_EQ(userName, "engine");
    // The name's random part is a UUID text with the version and variant in the name's long-standing places
    // (the high bytes of its little-endian words 3 and 4).
    const std::string prefix = Client::QUEUE_CAPACITY_SEMAPHORE_PREFIX;
    // A UUID text has 32 hexadecimal digits and 4 hyphens, 36 characters. This is an ASSERT
    // because the checks below index into the random part, which needs the full length.
    ASSERT_EQ(semaphoreName.size(), prefix.size() + 36);
    EXPECT_EQ(semaphoreName.substr(0, prefix.size()), prefix);
    // The groups of the text start at 0, 9, 14, 19 and 24. Position 16 is thus the third digit of
    // the third group and 21 the third digit of the fourth, not their first digits, as in
    // "xxxxxxxx-xxxx-xx4x-xx8x-xxxxxxxxxxxx".
    EXPECT_EQ(semaphoreName[prefix.size() + 16], '4');
    EXPECT_NE(std::string("89ab").find(semaphoreName[prefix.size() + 21]), std::string::npos) << semaphoreName;

    ASSERT_TRUE(circleCountReaches(7));
    // The values alone would not show where they were set; the recorder's entry for 7 says that
    // the action which set it ended on the model thread.
    EXPECT_TRUE(mClient->mRecorder->firstSeenOnModelThread(7));
    mClient->onModelThread([&] {
        Circle* c = circle();
        EXPECT_TRUE(c->getVisible());
        EXPECT_EQ(c->getOffset(), -9);
        EXPECT_EQ(c->getGain(), 0.5F);
        EXPECT_EQ(c->getLevel(), 0.25);
        EXPECT_EQ(c->getLabel(), "lead");
        EXPECT_EQ(c->getIdentity().toString(), "00112233-4455-4677-8899-aabbccddeeff");
        EXPECT_EQ(c->getColour(), &Colour::BLUE);
        EXPECT_EQ(c->getInts(), (std::vector<int32>{4, -5}));
        EXPECT_EQ(c->getFlags(), (std::vector<bool>{true, false, true}));
        EXPECT_TRUE(c->getDoubles().empty());
        // The way back from an object of the document to the client that holds it.
        EXPECT_EQ(Client::forObject(c), mClient.get());
        // The client's own user first, then the users of the login answer.
        const auto& users = mClient->getObjectManager()->getUsers();
        // Stops this function before users[0] and users[1] are read when the list has another
        // length.
        ASSERT_EQ(users.size(), 2U);
        EXPECT_EQ(users[0]->getName(), "engine-user");
        EXPECT_EQ(users[0]->getUserId(), 3);
        EXPECT_EQ(users[1]->getName(), "ann");
        EXPECT_EQ(users[1]->getUserId(), 5);
    });
}

/// A list change of class R on `objectId`'s relationship `relationshipId`, its index set by `setIndex`.
template <class R>
SmartPtr<protocol::Request> listChange(int32 objectId, int32 relationshipId, const std::function<void(R&)>& fill) {
    // The ids common to all list changes are set first, then `fill` adds what R alone has, such as
    // an index, an object id or data. R must be named by the caller, since it cannot be deduced
    // from a lambda. The result is typed as the base request, as the case tables need it.
    SmartPtr<R> request(new R());
    request->bindRelationships();
    request->setObjectId(objectId);
    request->setRelationshipId(relationshipId);
    fill(*request);
    return request;
}

/// A pointer change of `objectId`'s relationship `propertyId` to the object `target`.
SmartPtr<protocol::Request> pointerChange(int32 objectId, int32 propertyId, int32 target) {
    // Sends just the target's id, so the target has to be in the client's document already. The
    // two JSON helpers below send the object itself.
    SmartPtr<protocol::SetPointerValueToObjectChangeRequest> request(
        new protocol::SetPointerValueToObjectChangeRequest());
    request->bindRelationships();
    request->setObjectId(objectId);
    request->setPropertyId(propertyId);
    request->setToObjectId(target);
    return request;
}

/// The JSON object form of the tree at `root`, every member written.
String jsonText(core::ModelObject* root) {
    std::vector<uint8> bytes;
    // The encoder writes bytes; they are handed to String as one text, ready for a request field.
    // The caller must keep `root` alive during the call.
    core::writeObjectToBuffer(root, bytes, json_io::JSONSerializationFormat::instance(), core::fullWriteOptions());
    return String(std::string(bytes.begin(), bytes.end()));
}

/// An insert of the object in the JSON `text` into `objectId`'s relationship `relationshipId` at `index`.
SmartPtr<protocol::Request> jsonInsert(int32 objectId, int32 relationshipId, int32 index, const String& text) {
    // Shares listChange because the JSON insert has the same object and relationship fields as the
    // other list changes. The text is not checked, so the refusal test can pass broken JSON.
    return listChange<protocol::InsertItemFromJSONDataChangeRequest>(objectId, relationshipId, [&](auto& r) {
        r.setInsertIndex(index);
        r.setObjectData(text);
    });
}

/// A pointer change of `objectId`'s relationship `propertyId` to the object in the JSON `text`.
SmartPtr<protocol::Request> jsonPointerChange(int32 objectId, int32 propertyId, const String& text) {
    // Written out and not built with listChange, because pointer changes name their member with a
    // property id and not a relationship id.
    SmartPtr<protocol::SetPointerValueFromJSONDataChangeRequest> request(
        new protocol::SetPointerValueFromJSONDataChangeRequest());
    request->bindRelationships();
    request->setObjectId(objectId);
    request->setPropertyId(propertyId);
    request->setObjectData(text);
    return request;
}

/// A group with object id 60 and no members set, as JSON text.
String lonelyGroupText() {
    // Meant for cases whose refusal is about the index or the kind of relationship; the expected
    // reports there say nothing about the object's content.
    SmartPtr<Group> group(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
    group->bindRelationships();
    group->setObjectId(60);
    return jsonText(group.get());
}

/// A group with object id `groupId` holding a circle with id `circleId` as its main shape.
SmartPtr<Group> groupWithCircle(int32 groupId, int32 circleId) {
    // The ids must not collide with 1 and 2 of the served document when the result is sent to the
    // client. The group holds the circle, so the caller keeps just the group.
    SmartPtr<Group> group(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
    group->bindRelationships();
    group->setObjectId(groupId);
    SmartPtr<Circle> circle(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    circle->bindRelationships();
    circle->setObjectId(circleId);
    group->setMain(circle.get());
    return group;
}

/// Group 60 holding circle 61, as JSON text: an object the document can read.
String wholeGroupText() {
    // With a readable object, the weak relationship is the sole ground left for a refusal in the
    // cases that use this text.
    return jsonText(groupWithCircle(60, 61).get());
}

/// A request the document cannot take, and the text its refusal contains.
struct RefusedCase {
    // `make` builds a fresh request at each call, on whichever thread needs it: the peer's thread
    // in one test, the model thread in another. `report` is searched for as a substring of the
    // log, so it may be just the telling part of a message.
    const char* name;
    std::function<SmartPtr<protocol::Request>()> make;
    const char* report;
};

// Sends each bad request over the socket, then checks that every expected report was logged and
// that the document still has its first state.
TEST_F(ClientTest, RequestsTheDocumentCannotTakeAreRefusedAndChangeNothing) {
    using namespace protocol;
    namespace t = solvane::test;
    const std::vector<RefusedCase> cases = {
        {"int32 value for a String member", [] { return countChange(2, t::LABEL_ID, 1); },
         "Unsupported operation: Member label (id 6) of an object of type test_module.circle is not an int32 "
         "attribute. Change request: "},
        {"String value for an int32 member",
         [] { return makeValueChangeRequest<StringValueChangeRequest>(2, t::COUNT_ID, String("9")); },
         "is not a String attribute"},
        {"bool value for a relationship",
         [] { return makeValueChangeRequest<BoolValueChangeRequest>(1, t::MAIN_ID, true); },
         "Member main (id 42) of an object of type test_module.group is not a bool attribute"},
        {"enumeration change for an int32 member", [] { return makeEnumValueChangeRequest(2, t::COUNT_ID, 0); },
         "is not an enumeration attribute"},
        {"enumeration value that does not exist", [] { return makeEnumValueChangeRequest(2, t::COLOUR_ID, 9); },
         "No value with id 9 exists in the enumeration of member colour"},
        {"unknown object", [] { return countChange(999, t::COUNT_ID, 1); },
         "Unsupported operation: No object with id 999 exists on the client. Change request: "},
        {"insert past the end of the list",
         [] {
             // The children list is empty. An insert may use 0 up to the size, here 0 to 0, so 1
             // is out; a removal may use 0 up to the size less one, here 0 to -1, so no index
             // fits. The cases after this one rely on the second range.
             return listChange<InsertItemWithIdChangeRequest>(1, t::CHILDREN_ID, [](auto& r) {
                 r.setInsertIndex(1);
                 r.setObjectIdToInsert(1);
             });
         },
         "Index 1 is outside 0 to 0 of member children"},
        {"remove from an empty list",
         [] { return listChange<RemoveItemChangeRequest>(1, t::CHILDREN_ID, [](auto& r) { r.setIndexToRemove(0); }); },
         "Index 0 is outside 0 to -1 of member children"},
        {"delete at a negative index",
         [] { return listChange<DeleteItemChangeRequest>(1, t::CHILDREN_ID, [](auto& r) { r.setIndexToRemove(-1); }); },
         "Index -1 is outside 0 to -1"},
        {"insert of an unknown object",
         [] {
             // Index 0 is valid for an insert into the empty list, so the unknown id 777 is what
             // causes the refusal.
             return listChange<InsertItemWithIdChangeRequest>(1, t::CHILDREN_ID, [](auto& r) {
                 r.setInsertIndex(0);
                 r.setObjectIdToInsert(777);
             });
         },
         "No object with id 777 exists on the client"},
        {"list change of a one-to-one relationship",
         [] { return listChange<RemoveItemChangeRequest>(1, t::PARTNER_ID, [](auto& r) { r.setIndexToRemove(0); }); },
         "is not a one-to-many relationship"},
        {"pointer to an unknown object", [] { return pointerChange(1, t::PARTNER_ID, 778); },
         "No object with id 778 exists on the client"},
        {"JSON text cut off", [] { return jsonInsert(1, t::CHILDREN_ID, 0, String("{ \"class\" : ")); },
         "Unsupported operation: Could not deserialize object from data sent by server: "},
        {"JSON text of an unknown class",
         [] { return jsonPointerChange(1, t::PARTNER_ID, String("{ class : \"no_module.nothing\", data : {} }")); },
         "Could not deserialize object from data sent by server: Unknown class name: no_module.nothing"},
        {"empty JSON text", [] { return jsonPointerChange(1, t::PARTNER_ID, String()); },
         "Could not deserialize object from data sent by server: "},
        {"JSON insert past the end of the list", [] { return jsonInsert(1, t::CHILDREN_ID, 1, lonelyGroupText()); },
         "Index 1 is outside 0 to 0 of member children"},
        {"JSON pointer change of a list", [] { return jsonPointerChange(1, t::CHILDREN_ID, lonelyGroupText()); },
         "is not a one-to-one relationship"},
        {"JSON insert into a weak list", [] { return jsonInsert(1, t::FRIENDS_ID, 0, wholeGroupText()); },
         "Member friends (id 44) of an object of type test_module.group is a weak relationship: an object sent as "
         "data would have no owner"},
        {"JSON pointer change of a weak one-to-one",
         [] { return jsonPointerChange(1, t::PARTNER_ID, wholeGroupText()); },
         "Member partner (id 40) of an object of type test_module.group is a weak relationship"},
        {"unknown member", [] { return countChange(2, 77, 1); },
         "Unsupported operation: No member with id 77 exists on the client for an object of type "
         "test_module.circle. Change request: "},
    };
    // Mode 1 is the one called "throw" in the settings of the later assertion test. It stays in
    // force for the whole exchange and is popped below before the first ASSERT could leave the
    // test.
    base::core::pushAssertMode(1);
    ::testing::internal::CaptureStderr();
    // The peer's thread reads its own copy of the cases: the socket orders it with this thread, which a race
    // detector cannot see.
    startClient([&, cases](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        // Each refused request is followed by a count that marks it as done; every message also needs a count
        // of the client's semaphore, so a permit kept by a refusal would stall the peer.
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // The request is made and released within the statement. EXPECT lets the loop go on,
            // so one failed send does not hide the cases after it.
            EXPECT_TRUE(peer.send(cases[i].make().get())) << cases[i].name;
            // The markers run from 100 upwards, one per case, which keeps them clear of the
            // document's 5. With 20 cases the last one is 119.
            EXPECT_TRUE(peer.send(countChange(2, t::COUNT_ID, 100 + static_cast<int32>(i)).get())) << cases[i].name;
        }
        base::core::test::drainUntilClosed(peer.handle());
    });
    // Waits for the last marker, 100 + 20 - 1 = 119. Messages are applied in order, so by then
    // every case has been handled. The result is kept in a variable so that the capture and the
    // assertion mode are undone before it is checked.
    const bool done = circleCountReaches(100 + static_cast<int32>(cases.size()) - 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    base::core::popAssertMode();
    ASSERT_TRUE(done);
    // Searches the whole log for each report; the order of the log lines is not checked.
    for (const RefusedCase& c : cases)
        EXPECT_NE(log.find(c.report), std::string::npos) << c.name << "\n" << log;
    mClient->onModelThread([&] {
        Circle* c = circle();
        EXPECT_EQ(c->getLabel(), "");
        EXPECT_EQ(c->getColour(), &Colour::RED);
        auto* group = static_cast<Group*>(mClient->getObjectById(1));
        EXPECT_EQ(group->getChildrenCount(), 0);
        EXPECT_EQ(group->getPartner(), nullptr);
        EXPECT_EQ(group->getFriendsCount(), 0);
        // Id 60 is the group inside the JSON texts. It must not be found, so an object read from a
        // refused request may not stay registered in the document.
        EXPECT_EQ(mClient->getObjectById(60), nullptr);
    });
}

// Runs the refusal twice, with a reason and with an empty one, to show that an empty reason still
// gives a complete log line.
TEST_F(ClientTest, ARefusedLoginReportsTheReasonAndEndsBothThreads) {
    for (const char* reason : {"wrong password", ""}) {
        SCOPED_TRACE(reason);
        ::testing::internal::CaptureStderr();
        // The pointer is captured by value, because the loop variable changes while the script
        // belongs to this pass.
        startClient([reason](Peer& peer) {
            if (peer.readLogin() == nullptr)
                return;
            SmartPtr<protocol::LoginRefusedResponse> refusal(new protocol::LoginRefusedResponse());
            refusal->bindRelationships();
            refusal->setReason(reason);
            peer.send(refusal.get());
            base::core::test::drainUntilClosed(peer.handle());
        });
        const bool failed = eventually([&] { return mClient->mLoginFailed.load(); });
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed);
        EXPECT_TRUE(mClient->mLoginRefused);
        EXPECT_EQ(mClient->mLoginFailure, reason);
        EXPECT_NE(log.find("Login failed: " + std::string(reason) + "\n"), std::string::npos) << log;
        // Checked before the test calls stop, so it shows that the client ended its threads by
        // itself. The stop below then shows that stopping a client which has already ended does no
        // harm.
        EXPECT_TRUE(mClient->isStopped());
        mClient->stop();
        // No document arrived, so no object manager was created. Code that runs after a refused
        // login has to allow for this null.
        EXPECT_EQ(mClient->getObjectManager(), nullptr);
        // Clears the way for the next pass, which starts its own server and client. The model
        // thread is kept, since no document was ever attached to it.
        mServer.reset();
        mClient.reset();
    }
}

// Ids need not be unique among users, and this fixes which entry goes when two share one.
TEST_F(ClientTest, UsersJoinAndTheFirstWithAnIdLeaves) {
    startClient([](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        // After login the list is engine-user/3, ann/5. The three events append bob/7, eve/8 and
        // bob again/7. Removing 7 takes the first match, bob, and leaves the later one; removing
        // 99 finds nobody and changes nothing.
        for (auto [name, id] : {std::pair{"bob", 7}, std::pair{"eve", 8}, std::pair{"bob again", 7}}) {
            SmartPtr<protocol::UserAddedEvent> added(new protocol::UserAddedEvent());
            added->bindRelationships();
            added->setUserInfo(userInfo(name, id).get());
            peer.send(added.get());
        }
        for (int32 id : {7, 99}) {
            SmartPtr<protocol::UserRemovedEvent> removed(new protocol::UserRemovedEvent());
            removed->bindRelationships();
            removed->setUserId(id);
            peer.send(removed.get());
        }
        peer.send(countChange(2, solvane::test::COUNT_ID, 1).get());
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(circleCountReaches(1));
    mClient->onModelThread([&] {
        std::vector<std::string> names;
        for (const auto& user : mClient->getObjectManager()->getUsers()) {
            names.push_back(user->getName().toStdString() + "/" + std::to_string(user->getUserId()));
            // Also holds for the client's own user and for those from the login answer, not just
            // for users added by events.
            EXPECT_NE(dynamic_cast<ClientUser*>(user.get()), nullptr);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"engine-user/3", "ann/5", "eve/8", "bob again/7"}));
    });
}

TEST_F(ClientTest, APeerThatClosesInTheMiddleOfAMessageBreaksTheConnection) {
    std::string semaphoreName;
    startClient([&](Peer& peer) {
        SmartPtr<protocol::LoginRequest> login = peer.readLogin();
        if (login == nullptr)
            return;
        semaphoreName = login->getResponseQueueCapacitySemaphoreName().toStdString();
        peer.send(welcome().get());
        std::vector<uint8> bytes;
        // Encodes a valid change of the count to 9 and sends the first half. The reader has begun
        // a message when the connection closes, which makes this a broken connection and not an
        // orderly end.
        core::writeObjectToBuffer(countChange(2, solvane::test::COUNT_ID, 9).get(), bytes, core::messageWriteOptions());
        bytes.resize(bytes.size() / 2);
        peer.sendBytes(bytes);
        // Returning closes the connection.
    });
    ASSERT_TRUE(eventually([&] { return mClient->mDisconnected.load(); }));
    EXPECT_TRUE(mClient->mBroken.load());
    EXPECT_TRUE(mClient->isStopped());
    // The client's own semaphore is gone once the writer has let go of it.
    EXPECT_TRUE(eventually([&] {
        // Opening by name is the probe: success means that the semaphore still exists, IOException
        // that it is gone. The check is repeated because the client can be disconnected a moment
        // before its writer thread has ended.
        try {
            base::core::NamedSemaphore::open(String(semaphoreName.c_str()));
            return false;
        } catch (const base::core::IOException&) {
            return true;
        }
    }));
    // The value is still the document's 5, so half a message set nothing. It also shows that the
    // document and its object manager go on working after the connection has gone, until stop is
    // called.
    mClient->onModelThread([&] { EXPECT_EQ(circle()->getCount(), 5); });
    // The registry entry goes with the client, even while its document lives on.
    SmartPtr<core::ModelObject> root(mClient->getRoot());
    // The lookup still finds the client here, although it has lost its connection. After the
    // client is released the test's own reference keeps the root alive, and the same lookup must
    // return null.
    EXPECT_EQ(Client::forObject(root.get()), mClient.get());
    mClient->stop();
    mClient.reset();
    EXPECT_EQ(Client::forObject(root.get()), nullptr);
}

// Stopping from the model thread is the hard case: that thread is the one that would work off the
// waiting messages and so free the reader.
TEST_F(ClientTest, StoppingOnTheModelThreadEndsAReaderThatWaitsForAPermit) {
    base::core::Semaphore sent;
    startClient(
        [&](Peer& peer) {
            if (peer.readLogin() == nullptr)
                return;
            peer.send(welcome().get());
            // Five small messages are more than the client will take in while its model thread is
            // busy, yet they fit in the socket's buffers, so the peer gets through the loop and
            // signals `sent`.
            for (int32 i = 0; i < 5; ++i)
                peer.send(countChange(2, solvane::test::COUNT_ID, i).get());
            sent.release(1);
            base::core::test::drainUntilClosed(peer.handle());
        },
        false);
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    // The model thread is busy here, so two messages wait for it and the reader waits for a third permit.
    mClient->onModelThread([&] {
        // The time limit turns a peer that never gets this far into a failure of this function.
        // Waiting here also keeps the model thread occupied while the messages arrive.
        ASSERT_TRUE(sent.tryAcquire(5.0));
        // Gives the reader time to take in messages until it waits for its permit. Stopping
        // earlier could pass without meeting that wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        mClient->stop();
        // Read inside the same action, so the shutdown has to be complete when stop returns and
        // may not depend on this action ending first.
        EXPECT_TRUE(mClient->getObjectManager()->isShutdownDone());
    });
    EXPECT_TRUE(mClient->isStopped());
}

TEST_F(ClientTest, TheWriterWaitsForTheApplicationsCountsAndStopsWhileWaiting) {
    WithheldCounts& peer = startWithheldCounts(1);
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    // The action ends before the peer is told to look. The change is therefore published while no
    // count exists, which is what the silence check needs.
    mClient->onModelThread([&] { circle()->setCountAndPublish(41); });
    peer.mChanged.release(1);
    ASSERT_TRUE(peer.mRead.tryAcquire(5.0));
    EXPECT_TRUE(peer.mQuietWhileWithheld.load());
    // A single change travels as a plain request and not inside a composite. A null first entry,
    // from a connection that ended, fails the next check as well.
    auto* request = dynamic_cast<protocol::Int32ValueChangeRequest*>(peer.mReceived[0].get());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->getObjectId(), 2);
    EXPECT_EQ(request->getPropertyId(), solvane::test::COUNT_ID);
    EXPECT_EQ(request->getValue(), 41);
    // The next change waits for a count that never comes; stopping still ends the writer.
    mClient->onModelThread([&] { circle()->setCountAndPublish(42); });
    // The peer granted one count and the first change used it, so the writer is now waiting on the
    // semaphore. This call would hang if stopping did not wake that wait.
    mClient->stop();
    EXPECT_TRUE(mClient->isStopped());
}

TEST_F(ClientTest, AChangeMadeWhileTheWriterWaitsLeavesOnceTheWriterIsIdleWithNoChangeAfterIt) {
    // The first change holds the writer, which waits for a count; the second stays in the pending changes, since
    // its action ended while the writer was busy. Only an action that ends later, with nothing of its own, sends it.
    WithheldCounts& peer = startWithheldCounts(2);
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    // A change made before the writer first goes idle would leave with the second in one composite request.
    ASSERT_TRUE(eventually([&] { return mClient->isWriterIdle(); }));
    // Two separate actions, each ending with its own change. The writer is known to be idle at the
    // first, so it takes 41 at once and is waiting for a count when the second action ends.
    mClient->onModelThread([&] { circle()->setCountAndPublish(41); });
    mClient->onModelThread([&] { circle()->setLabelAndPublish("pad"); });
    peer.mChanged.release(1);
    ASSERT_TRUE(peer.mRead.tryAcquire(5.0));
    EXPECT_TRUE(peer.mQuietWhileWithheld.load());
    // Two granted counts must bring two single requests in the order they were made. Had the
    // changes been merged, the first message would be a composite and this cast would give null.
    auto* count = dynamic_cast<protocol::Int32ValueChangeRequest*>(peer.mReceived[0].get());
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->getValue(), 41);
    auto* label = dynamic_cast<protocol::StringValueChangeRequest*>(peer.mReceived[1].get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getPropertyId(), solvane::test::LABEL_ID);
    EXPECT_EQ(label->getValue(), String("pad"));
}

// The login as such must succeed: a name that is turned down costs the client the flow control,
// not the connection.
TEST_F(ClientTest, ASemaphoreNameThatIsNoPlainNameIsNotOpened) {
    std::atomic<bool> arrived{false};
    ::testing::internal::CaptureStderr();
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome("../escape").get());
        // Blocks until the client's first message, which is the change made further below. The
        // temporary pointer lives to the end of the statement, long enough for the cast.
        arrived = dynamic_cast<protocol::Int32ValueChangeRequest*>(peer.read().get()) != nullptr;
        base::core::test::drainUntilClosed(peer.handle());
    });
    const bool connected = eventually([&] { return mClient->mConnected.load(); });
    // The capture ends before the ASSERT, so a failed login does not leave stderr redirected for
    // the tests that follow.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(connected);
    EXPECT_NE(log.find("Could not connect to request queue capacity semaphore"), std::string::npos) << log;
    // Without the application's semaphore the writer does not wait.
    mClient->onModelThread([&] { circle()->setCountAndPublish(12); });
    EXPECT_TRUE(eventually([&] { return arrived.load(); }));
}

TEST(ClientNames, SemaphoreNamesFromThePeerArePlainNames) {
    // The pair stands on both sides of the limit: a name of exactly MAX_SEMAPHORE_NAME_LENGTH
    // characters passes and one character more fails.
    const std::string tooLong(Client::MAX_SEMAPHORE_NAME_LENGTH + 1, 'a');
    const std::string longest(Client::MAX_SEMAPHORE_NAME_LENGTH, 'a');
    // Accepted names here use letters, digits, hyphen, underscore and dot. An empty name, a slash,
    // a space or a letter beyond ASCII each make a name fail, whether or not the rest of it would
    // pass.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"solvane-queue-capacity-0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0", true},
        {"Global_app.queue", true},
        {longest, true},
        {"", false},
        {tooLong, false},
        {"../escape", false},
        {"a/b", false},
        {"with space", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(Client::isValidSemaphoreName(String(name)), valid) << name;
}

TEST(ClientRequests, TheTextOfAValueChangeNamesBothIdsButNotTheValue) {
    // The negative member id is printed as it is. Changing the value and asking again shows that
    // the text depends on the ids alone, so values do not reach the log through it.
    auto request = countChange(12, -34, 5);
    const std::string before = protocol::requestText(*request).toStdString();
    EXPECT_EQ(before, "solvane_protocol.int32_value_change_request (object_id = 12, property_id = -34)");
    request->setValue(6);
    EXPECT_EQ(protocol::requestText(*request).toStdString(), before);
    // A log line a reader can use: class and field names, not a compiler's type name and an address.
    const auto insert = listChange<protocol::InsertItemWithIdChangeRequest>(1, 43, [](auto& r) {
        r.setInsertIndex(1000);
        r.setObjectIdToInsert(7);
    });
    EXPECT_EQ(protocol::requestText(*insert).toStdString(),
              "solvane_protocol.insert_item_with_id_change_request (object_id = 1, relationship_id = 43, "
              "insert_index = 1000, object_id_to_insert = 7)");
    EXPECT_FALSE(protocol::isSync(*request));
    // Sync is a property of the request's class: two requests that differ in nothing but the Sync
    // variant are told apart here.
    EXPECT_TRUE(protocol::isSync(*protocol::makeValueChangeRequest<protocol::SyncDoubleValueChangeRequest>(1, 2, 0.5)));
}

// ---- operation calls ----

/// A protocol value of class P holding `value`.
template <class P, class V> SmartPtr<P> protocolValue(const V& value) {
    // P has to be named by the caller, V follows from the argument. A string literal must be
    // wrapped in String first, as the callers do.
    SmartPtr<P> result(new P());
    result->bindRelationships();
    result->setValue(value);
    return result;
}

/// A message of class M without fields.
template <class M> SmartPtr<M> emptyMessage() {
    SmartPtr<M> result(new M());
    result->bindRelationships();
    return result;
}

/// The next message of class M from the client, looking into composites; null when the connection ends first.
template <class M> SmartPtr<M> readUntil(Peer& peer) {
    // Messages of other classes are read and dropped, and so are the other items of a composite in
    // which a match is found. Composites have to be searched because the client may send a call
    // together with pending changes. Just one level is searched, not composites inside composites.
    for (;;) {
        SmartPtr<core::ModelObject> message = peer.read();
        if (message == nullptr)
            return nullptr;
        if (auto* typed = dynamic_cast<M*>(message.get()))
            return SmartPtr<M>(typed);
        if (auto* composite = dynamic_cast<protocol::CompositeRequest*>(message.get())) {
            for (int32 i = 0; i < composite->getRequestsCount(); ++i) {
                if (auto* typed = dynamic_cast<M*>(composite->getRequest(i)))
                    return SmartPtr<M>(typed);
            }
        }
    }
}

/// The two arguments of a "report" call: a level and the document's group.
std::vector<SmartPtr<base::core::Object>> reportArguments(Client& client, double level) {
    // Looks up object 1 in the client's document, so it is called on the model thread and after
    // login.
    return {SmartPtr<base::core::Object>(new base::core::Double(level)),
            SmartPtr<base::core::Object>(client.getObjectById(1))};
}

TEST_F(ClientTest, OperationCallsReachTheApplicationWithTheirArgumentsAndItsCallsRunHere) {
    std::atomic<int32> reportedId{-1};
    std::atomic<double> reportedLevel{0};
    std::atomic<int32> reportedTarget{-1};
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        // Waits for the client's call before the peer sends its own, so the two directions are
        // checked one after the other.
        SmartPtr<protocol::InvokeOperationRequest> call = readUntil<protocol::InvokeOperationRequest>(peer);
        if (call != nullptr && call->getArgumentsCount() == 2) {
            reportedLevel = dynamic_cast<protocol::DoubleProtocolValue*>(call->getArgument(0))->getValue();
            reportedTarget = dynamic_cast<protocol::PointerProtocolValue*>(call->getArgument(1))->getPointerId();
            // Stored last, after the level and the target: the test waits for the id and then
            // reads the other two. Its start value -1 matches no real call.
            reportedId = call->getOperationId();
        }
        // The application calls the engine's "nudge"; a synchronous call of it runs the same way.
        for (SmartPtr<protocol::InvokeOperationRequest> nudge :
             {SmartPtr<protocol::InvokeOperationRequest>(new protocol::InvokeOperationRequest()),
              SmartPtr<protocol::InvokeOperationRequest>(new protocol::SyncInvokeOperationRequest())}) {
            nudge->bindRelationships();
            nudge->setObjectId(1);
            nudge->setOperationId(solvane::test::NUDGE_ID);
            // The position is part of the call: the number goes to index 0 and the text to index
            // 1, and the recorded "nudge(4,x)" shows them in that order.
            nudge->insertArgument(protocolValue<protocol::Int32ProtocolValue>(4).get(), 0);
            nudge->insertArgument(protocolValue<protocol::StringProtocolValue>(String("x")).get(), 1);
            peer.send(nudge.get());
        }
        peer.send(countChange(2, solvane::test::COUNT_ID, 7).get());
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    // Both calls are made inside one action, so the first is still pending when the second arrives
    // and is replaced by it. The peer must see level 0.75 and not 0.25.
    mClient->onModelThread([&] {
        const auto* report = TestModule::get().getGroupClass()->getReportDefinition();
        auto* group = static_cast<Group*>(mClient->getObjectById(1));
        // Coalesced: only the last arguments leave.
        mClient->invokeOperation(group, report, reportArguments(*mClient, 0.25));
        mClient->invokeOperation(group, report, reportArguments(*mClient, 0.75));
    });
    ASSERT_TRUE(eventually([&] { return reportedId.load() == solvane::test::REPORT_ID; }));
    EXPECT_EQ(reportedLevel.load(), 0.75);
    EXPECT_EQ(reportedTarget.load(), 1);
    ASSERT_TRUE(circleCountReaches(7));
    mClient->onModelThread([&] {
        // One entry for the plain call and one for the synchronous call. The marker 7 was sent
        // after both, so they have run by now.
        EXPECT_EQ(static_cast<Group*>(mClient->getObjectById(1))->mCalls,
                  (std::vector<std::string>{"nudge(4,x)", "nudge(4,x)"}));
    });
}

/// How the application answers a synchronous call.
struct SyncAnswerCase {
    const char* name;
    // A function and not a ready message, so each answer is built on the peer's thread when it is
    // needed.
    std::function<SmartPtr<core::ModelObject>()> answer;
    int32 expected; ///< the Int32 the call returns, or -1 for no value
};

// The model thread is blocked in the call while the peer sends another change, so the wait itself
// has to go on applying incoming messages.
TEST_F(ClientTest, ASynchronousCallReturnsTheAnswerAndAppliesWhatArrivesBeforeIt) {
    const SyncAnswerCase cases[] = {
        {"int32 value", [] { return SmartPtr<core::ModelObject>(protocolValue<protocol::Int32ProtocolValue>(42)); },
         42},
        {"void value", [] { return SmartPtr<core::ModelObject>(emptyMessage<protocol::VoidProtocolValue>()); }, -1},
        {"error value", [] { return SmartPtr<core::ModelObject>(emptyMessage<protocol::ErrorValue>()); }, -1},
    };
    for (const SyncAnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has been set up once already; this takes it down and builds a new one, so
        // each case starts with a fresh client, thread and document.
        TearDown();
        SetUp();
        std::atomic<bool> callSeenLast{false};
        std::atomic<bool> waitingDuringCall{false};
        startClient([&](Peer& peer) {
            if (peer.readLogin() == nullptr)
                return;
            peer.send(welcome().get());
            // A stray answer no call waits for is dropped; it must not answer the call below.
            peer.send(protocolValue<protocol::Int32ProtocolValue>(99).get());
            // Marks the stray answer as handled. The test waits for 6 before it makes its call, so
            // 99 cannot arrive during the wait and be taken for the reply.
            peer.send(countChange(2, solvane::test::COUNT_ID, 6).get());
            SmartPtr<core::ModelObject> message;
            // Messages that are not composites are skipped. The label change and the call are made
            // in one action and are expected to arrive together in one composite.
            for (message = peer.read(); message != nullptr; message = peer.read()) {
                auto* composite = dynamic_cast<protocol::CompositeRequest*>(message.get());
                if (composite == nullptr)
                    continue;
                // The pending change first, the call last.
                const int32 last = composite->getRequestsCount() - 1;
                // With two requests the last index is 1, so the test asks for exactly the label
                // change followed by the call. The application thus knows the new label before it
                // runs the operation.
                callSeenLast =
                    last == 1 && dynamic_cast<protocol::SyncInvokeOperationRequest*>(composite->getRequest(last));
                // Asked from the peer's thread while the model thread is inside the call and
                // before an answer has been sent, so the client must report that it is waiting.
                waitingDuringCall = !mClient->isNotWaitingForReply();
                break;
            }
            // Sent ahead of the answer on the same connection. The call may return only after this
            // change has been applied, so the count read right after it is 8 and not 6.
            peer.send(countChange(2, solvane::test::COUNT_ID, 8).get());
            peer.send(c.answer().get());
            base::core::test::drainUntilClosed(peer.handle());
        });
        ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
        ASSERT_TRUE(circleCountReaches(6));
        SmartPtr<base::core::Object> reply;
        int32 countOnReturn = 0;
        mClient->onModelThread([&] {
            const auto* report = TestModule::get().getGroupClass()->getReportDefinition();
            circle()->setLabelAndPublish("pending");
            reply = mClient->invokeOperationSync(mClient->getObjectById(1), report, reportArguments(*mClient, 0.5));
            // Read in the same action as the call, so no other action can slip in between its
            // return and this line.
            countOnReturn = circle()->getCount();
        });
        EXPECT_TRUE(callSeenLast.load());
        EXPECT_TRUE(waitingDuringCall.load());
        EXPECT_TRUE(mClient->isNotWaitingForReply());
        EXPECT_EQ(countOnReturn, 8);
        // A void answer and an error answer look the same to the caller: both give a null reply.
        if (c.expected < 0) {
            EXPECT_EQ(reply, nullptr);
        } else {
            auto* number = dynamic_cast<base::core::Int32*>(reply.get());
            ASSERT_NE(number, nullptr);
            EXPECT_EQ(number->getValue(), c.expected);
        }
    }
}

TEST_F(ClientTest, ASynchronousWaitEndsWhenTheClientStops) {
    std::atomic<bool> callArrived{false};
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        if (readUntil<protocol::SyncInvokeOperationRequest>(peer) != nullptr)
            callArrived = true;
        // No answer ever comes.
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    // A third thread is needed: the model thread is blocked in the call and the test thread is
    // blocked waiting for the model thread. It waits until the call has reached the peer, so the
    // disconnect meets a real wait.
    std::thread stopper([&] {
        if (eventually([&] { return callArrived.load(); }))
            mClient->disconnect();
    });
    // Starts as a real object, so the null checked at the end must come from the call that was
    // broken off.
    SmartPtr<base::core::Object> reply(new base::core::Int32(1));
    mClient->onModelThread([&] {
        reply = mClient->invokeOperationSync(mClient->getObjectById(1),
                                             TestModule::get().getGroupClass()->getReportDefinition(),
                                             reportArguments(*mClient, 0.5));
    });
    // Joined before the locals it uses go out of scope.
    stopper.join();
    EXPECT_TRUE(callArrived.load());
    EXPECT_EQ(reply, nullptr);
    EXPECT_TRUE(mClient->isNotWaitingForReply());
}

TEST_F(ClientTest, BeforeLoginNothingIsRecordedAndNoCallIsMade) {
    startClient([&](Peer& peer) {
        // The login is read but not answered, which keeps the client in the state between
        // connecting and being let in.
        peer.readLogin();
        base::core::test::drainUntilClosed(peer.handle());
    });
    // There is no document yet, so the test makes its own objects. They belong to no object
    // manager.
    SmartPtr<Group> group(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
    group->bindRelationships();
    group->setObjectId(1);
    SmartPtr<Circle> shape(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
    shape->bindRelationships();
    const auto& shapeClass = *TestModule::get().getCircleClass();
    // Each kind of change is handed to the client directly. Nothing may be recorded, and none of
    // these calls may need a document to be there.
    mClient->setInt32Value(shape.get(), shapeClass.getCountDefinition(), 4);
    mClient->setStringValue(shape.get(), shapeClass.getLabelDefinition(), "x");
    mClient->recordEnumValueChange(shape.get(), shapeClass.getColourDefinition(), &Colour::BLUE);
    mClient->invokeOperation(group.get(), TestModule::get().getGroupClass()->getReportDefinition(), {});
    // Must return null at once. Since the login is never answered, a call that waited here would
    // have nothing to end it.
    EXPECT_EQ(mClient->invokeOperationSync(group.get(), TestModule::get().getGroupClass()->getReportDefinition(), {}),
              nullptr);
    EXPECT_TRUE(mClient->isNotWaitingForReply());
}

TEST_F(ClientTest, StructuralChangesInsertPointAtAndDeleteObjects) {
    using namespace protocol;
    namespace t = solvane::test;
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        // Ids 42 and 43 are unused in the served document. The circle comes along inside the
        // group's data and is found by its own id later.
        SmartPtr<Group> child = groupWithCircle(42, 43);
        std::vector<uint8> data;
        core::writeObjectToBuffer(child.get(), data, core::fullWriteOptions());
        peer.send(listChange<InsertItemFromDataChangeRequest>(1, t::CHILDREN_ID, [&](auto& r) {
                      r.setInsertIndex(0);
                      r.setObjectData(data);
                  }).get());
        // Refers to group 42 by id, so it works because the insert was sent first and messages are
        // applied in order.
        peer.send(pointerChange(1, t::PARTNER_ID, 42).get());
        peer.send(countChange(2, t::COUNT_ID, 7).get());
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(circleCountReaches(7));
    mClient->onModelThread([&] {
        auto* group = static_cast<Group*>(mClient->getObjectById(1));
        auto* child = static_cast<Group*>(mClient->getObjectById(42));
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(group->getChildrenCount(), 1);
        EXPECT_EQ(group->getChild(0), child);
        EXPECT_EQ(group->getPartner(), child);
        // Deleting the item at index 0 of a strong list: the object is gone from the document.
        group->setPartner(nullptr);
        // The partner pointer to the child was cleared before this, so the list is the last place
        // in the document that refers to it when the item is deleted.
        SmartPtr<Request> remove =
            listChange<DeleteItemChangeRequest>(1, t::CHILDREN_ID, [](auto& r) { r.setIndexToRemove(0); });
        // Handed straight to the client on the model thread, without the socket, so the effects
        // can be checked in the very next lines.
        mClient->processResponse(remove.get());
        EXPECT_EQ(group->getChildrenCount(), 0);
        EXPECT_EQ(mClient->getObjectById(42), nullptr);
        // The circle was owned by the deleted group, so its id has to disappear from the document
        // too.
        EXPECT_EQ(mClient->getObjectById(43), nullptr);
    });
}

TEST_F(ClientTest, StructuralChangesFromJSONTextInsertAndSetPointers) {
    namespace t = solvane::test;
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        SmartPtr<Group> child(static_cast<Group*>(TestModule::get().getGroupClass()->allocateInstance()));
        child->bindRelationships();
        child->setObjectId(42);
        SmartPtr<Circle> shape(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
        shape->bindRelationships();
        shape->setObjectId(43);
        child->setMain(shape.get());
        // Must come before the two pointer changes below: one sets a member of group 42 and the
        // other points at it.
        peer.send(jsonInsert(1, t::CHILDREN_ID, 0, jsonText(child.get())).get());
        // A new circle replaces the inserted group's main shape; the weak partner points at the new group.
        SmartPtr<Circle> replacement(static_cast<Circle*>(TestModule::get().getCircleClass()->allocateInstance()));
        replacement->bindRelationships();
        replacement->setObjectId(44);
        replacement->setCount(9);
        // In UTF-8 the accented letter takes two bytes and U+1D11E takes four; in UTF-16 the
        // latter is a surrogate pair. The label therefore covers the conversions that plain ASCII
        // would not.
        replacement->setLabel(String(u"Caf\u00e9 \U0001D11E"));
        // Accepted because "main" owns its object. The same kind of request on the weak "partner"
        // is refused in the test of unfit requests.
        peer.send(jsonPointerChange(42, t::MAIN_ID, jsonText(replacement.get())).get());
        peer.send(pointerChange(1, t::PARTNER_ID, 42).get());
        peer.send(countChange(2, t::COUNT_ID, 7).get());
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(circleCountReaches(7));
    mClient->onModelThread([&] {
        auto* group = static_cast<Group*>(mClient->getObjectById(1));
        auto* child = static_cast<Group*>(mClient->getObjectById(42));
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(group->getChildrenCount(), 1);
        EXPECT_EQ(group->getChild(0), child);
        EXPECT_EQ(group->getPartner(), child);
        auto* shape = dynamic_cast<Circle*>(mClient->getObjectById(44));
        ASSERT_NE(shape, nullptr);
        // The group inserted with circle 43 now holds circle 44, so the pointer change replaced
        // the old shape.
        EXPECT_EQ(child->getMain(), shape);
        EXPECT_EQ(shape->getCount(), 9);
        // The text reached the reader as UTF-8: characters beyond ASCII and beyond U+FFFF survive.
        EXPECT_EQ(shape->getLabel(), String(u"Caf\u00e9 \U0001D11E"));
    });
}

// The outer call waits on the model thread, and the inner call is made by an action that this wait
// runs. Answer 1 arrives while the inner call is the one waiting, but belongs to the outer; the
// inner returns first, with 2. Pairing answers by the latest waiter would swap them.
TEST_F(ClientTest, ANestedSynchronousCallGetsItsOwnAnswer) {
    std::atomic<bool> outerSent{false};
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        // The outer call is confirmed to have arrived before the test is told to start the inner
        // one, which fixes the order in which the peer receives the two.
        if (readUntil<protocol::SyncInvokeOperationRequest>(peer) == nullptr)
            return;
        outerSent = true;
        if (readUntil<protocol::SyncInvokeOperationRequest>(peer) == nullptr)
            return;
        // The application answers the calls in the order it received them.
        peer.send(protocolValue<protocol::Int32ProtocolValue>(1).get());
        peer.send(protocolValue<protocol::Int32ProtocolValue>(2).get());
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    const auto* report = TestModule::get().getGroupClass()->getReportDefinition();
    SmartPtr<base::core::Object> outer;
    SmartPtr<base::core::Object> inner;
    std::atomic<bool> innerDone{false};
    std::atomic<bool> outerDone{false};
    // An action that the outer call's wait runs starts the inner call.
    std::thread poster([&] {
        if (!eventually([&] { return outerSent.load(); }))
            return;
        // Posted without waiting, since the model thread is inside the outer call. The action
        // captures locals of the test by reference; the wait for outerDone and the join keep them
        // alive while it runs.
        mClient->getObjectManager()->postAction(std::make_unique<FunctionAction>([&] {
            inner = mClient->invokeOperationSync(mClient->getObjectById(1), report, reportArguments(*mClient, 0.5));
            innerDone = true;
        }));
        // A call that is never answered must fail the test, not hang it.
        if (!eventually([&] { return outerDone.load(); }))
            mClient->disconnect();
    });
    mClient->onModelThread([&] {
        outer = mClient->invokeOperationSync(mClient->getObjectById(1), report, reportArguments(*mClient, 0.25));
        outerDone = true;
    });
    poster.join();
    // Checked before the replies are used. If the disconnect had to end the calls, they have no
    // numbers to compare.
    ASSERT_TRUE(innerDone.load());
    auto* outerNumber = dynamic_cast<base::core::Int32*>(outer.get());
    auto* innerNumber = dynamic_cast<base::core::Int32*>(inner.get());
    ASSERT_TRUE(outerNumber != nullptr && innerNumber != nullptr);
    EXPECT_EQ(outerNumber->getValue(), 1);
    EXPECT_EQ(innerNumber->getValue(), 2);
    EXPECT_TRUE(mClient->isNotWaitingForReply());
}

/// A composite request holding `items`, in order.
SmartPtr<protocol::CompositeRequest> composite(const std::vector<core::ModelObject*>& items) {
    // Takes plain pointers to items that are often temporaries of the calling statement, so the
    // composite must hold its items itself from then on. Inserting at the current count appends,
    // which keeps the given order.
    SmartPtr<protocol::CompositeRequest> request(new protocol::CompositeRequest());
    request->bindRelationships();
    for (core::ModelObject* item : items)
        request->insertRequest(item, request->getRequestsCount());
    return request;
}

/// The message bytes of `message` as the application writes them.
std::vector<uint8> messageBytes(core::ModelObject* message) {
    std::vector<uint8> bytes;
    core::writeObjectToBuffer(message, bytes, core::messageWriteOptions());
    return bytes;
}

TEST_F(ClientTest, ACompositeThatContainsItselfOrNestsTooDeepIsRefusedAndTheClientGoesOn) {
    namespace t = solvane::test;
    // Itself as its only item: class 95, no members but "requests" with one item that refers to object 0.
    const std::vector<uint8> direct = {0, 0, 0, 0x5f, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3};
    // A composite inside a composite that points back to the outer one, written by the encoder itself.
    SmartPtr<protocol::CompositeRequest> outer = composite({countChange(2, t::COUNT_ID, 50).get()});
    SmartPtr<protocol::CompositeRequest> inner = composite({outer.get()});
    // Closes the circle: the outer request holds the count change at 0 and the inner one at 1, and
    // the inner one holds the outer. It must be encoded before the two clearRequests calls take it
    // apart.
    outer->insertRequest(inner.get(), 1);
    const std::vector<uint8> nested = messageBytes(outer.get());
    // Reference cycles of the test's own objects are broken here, so nothing leaks.
    outer->clearRequests();
    inner->clearRequests();
    // A chain of 100 composites, each holding the next (within what the reader takes).
    SmartPtr<protocol::CompositeRequest> deep = composite({countChange(2, t::COUNT_ID, 60).get()});
    // Each pass wraps the chain in one more composite, so the first one ends up under 100 others.
    // The new composite is built from the old pointer before the assignment replaces it.
    for (int i = 0; i < 100; ++i)
        deep = composite({deep.get()});
    const std::vector<uint8> tooDeep = messageBytes(deep.get());
    // A composite nested a few levels is carried out.
    const std::vector<uint8> shallow = messageBytes(
        composite({composite({composite({countChange(2, t::COUNT_ID, 70).get()}).get()}).get()}).get());
    ::testing::internal::CaptureStderr();
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        // The three messages to be refused come first, then one that is allowed. The counts tell
        // them apart in the recorder: 50 for the cycle, 60 for the deep chain, 70 for the shallow
        // one and 8 as the end marker.
        peer.sendBytes(direct);
        peer.sendBytes(nested);
        peer.sendBytes(tooDeep);
        peer.sendBytes(shallow);
        peer.send(countChange(2, t::COUNT_ID, 8).get());
        base::core::test::drainUntilClosed(peer.handle());
    }, false);
    const bool done = circleCountReaches(8);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // A refused composite may not cost the connection; the messages after it on the same socket
    // still have to be read and applied.
    EXPECT_FALSE(mClient->mBroken.load());
    ASSERT_TRUE(done) << log;
    for (const char* report : {"A composite request that contains itself", "nest deeper than"})
        EXPECT_NE(log.find(report), std::string::npos) << report << "\n" << log;
    // None of a refused composite's items ran; the shallow one's did.
    EXPECT_FALSE(mClient->mRecorder->firstSeenOnModelThread(50));
    // Looks through the history and not at the final count: the marker 8 would have covered up a
    // change to 60 that ran for a moment.
    EXPECT_FALSE(mClient->mRecorder->firstSeenOnModelThread(60));
    EXPECT_TRUE(mClient->mRecorder->firstSeenOnModelThread(70));
}

// Converts three unusable values directly on the model thread. Each must give null and a log line,
// and none may throw out of the action.
TEST_F(ClientTest, ValuesFromThePeerThatCannotBeConvertedBecomeNoValueWithALogLine) {
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    ::testing::internal::CaptureStderr();
    mClient->onModelThread([&] {
        // A list that holds itself, as the reader makes one from a reference.
        SmartPtr<protocol::ListProtocolValue> list(new protocol::ListProtocolValue());
        list->bindRelationships();
        list->insertValue(protocolValue<protocol::Int32ProtocolValue>(1).get(), 0);
        // The list now holds a reference to itself, so it would keep itself alive after the local
        // pointer is gone. That is why the conversion has to empty it, which the next check but
        // one confirms.
        list->insertValue(list.get(), 1);
        EXPECT_EQ(protocol::toValue(*list, *mClient), nullptr);
        EXPECT_EQ(list->getValuesCount(), 0) << "the cycle is taken apart";
        SmartPtr<protocol::ObjectProtocolValue> object(new protocol::ObjectProtocolValue());
        object->bindRelationships();
        object->setObjectData({0xFF, 0xFF, 0xFF, 0x7F});
        EXPECT_EQ(protocol::toValue(*object, *mClient), nullptr);
        SmartPtr<protocol::PointerProtocolValue> pointer(new protocol::PointerProtocolValue());
        pointer->bindRelationships();
        // No object of the served document has this id, and the expected report repeats the
        // number.
        pointer->setPointerId(4321);
        EXPECT_EQ(protocol::toValue(*pointer, *mClient), nullptr);
    });
    // onModelThread has waited for the conversions, so the three lines are complete when the
    // capture ends.
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const char* report : {"Refused a value from the peer: A list value that contains itself",
                               "Refused a value from the peer: Could not read object value sent by server: ",
                               "Refused a value from the peer: No object found with id 4321"})
        EXPECT_NE(log.find(report), std::string::npos) << report << "\n" << log;
}

/// Sets an assertion mode for the refusal test: a mode number, or assertions switched off.
struct AssertionSetting {
    const char* name;
    base::core::int32 mode; ///< 0: assertions off
};

// Calls processResponse directly under each assertion mode, so the refusal must work as normal
// handling of input and not depend on how assertions are configured.
TEST_F(ClientTest, RefusedPeerInputIsLoggedAndTheEngineGoesOnInEveryAssertionMode) {
    namespace t = solvane::test;
    using namespace protocol;
    startClient([&](Peer& peer) {
        if (peer.readLogin() == nullptr)
            return;
        peer.send(welcome().get());
        base::core::test::drainUntilClosed(peer.handle());
    });
    ASSERT_TRUE(eventually([&] { return mClient->mConnected.load(); }));
    // A dialog, if one were shown, would answer "Abort".
    ::setenv("MESSAGE_DIALOG_COMMAND", "/bin/sh -c 'exit 104'", 1);
    // Besides unknown ids the table has two changes that name known objects: the root into its own
    // list, which would make a cycle of owners, and circle 2 into a list of groups.
    const std::vector<RefusedCase> cases = {
        {"unknown object", [] { return countChange(999, t::COUNT_ID, 1); }, "No object with id 999 exists"},
        {"unknown member", [] { return countChange(2, 77, 1); }, "No member with id 77 exists"},
        {"the root into its own list",
         [] {
             return listChange<InsertItemWithIdChangeRequest>(1, t::CHILDREN_ID, [](auto& r) {
                 r.setInsertIndex(0);
                 r.setObjectIdToInsert(1);
             });
         },
         "would become its own ancestor"},
        {"an object of another class into a list",
         [] {
             return listChange<InsertItemWithIdChangeRequest>(1, t::CHILDREN_ID, [](auto& r) {
                 r.setInsertIndex(0);
                 r.setObjectIdToInsert(2);
             });
         },
         "is not a test_module.group"},
        {"a pointer to an unknown object", [] { return pointerChange(1, t::PARTNER_ID, 778); },
         "No object with id 778 exists"},
    };
    // Each setting runs the five cases, so 20 refusals in all. The loop body uses EXPECT and no
    // ASSERT, so the setting is always undone at its end.
    const AssertionSetting settings[] = {{"default", 2}, {"throw", 1}, {"interactive", 3}, {"off", 0}};
    for (const AssertionSetting& setting : settings) {
        SCOPED_TRACE(setting.name);
        // Mode 0 is not pushed; it clears the global flag instead. The end of the loop has to
        // mirror this choice, or the flag or the stack of modes would stay changed for later
        // tests.
        if (setting.mode == 0)
            base::core::gAssertionsEnabled = false;
        else
            base::core::pushAssertMode(setting.mode);
        for (const RefusedCase& c : cases) {
            SCOPED_TRACE(c.name);
            ::testing::internal::CaptureStderr();
            bool threw = false;
            mClient->onModelThread([&] {
                // Caught inside the action, so that an exception shows up as a failed check for
                // this case and does not travel through the model thread.
                try {
                    mClient->processResponse(c.make().get());
                } catch (...) {
                    threw = true;
                }
            });
            const std::string log = ::testing::internal::GetCapturedStderr();
            EXPECT_FALSE(threw);
            EXPECT_NE(log.find(std::string("Refused a change from the peer: Unsupported operation: ")),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find(c.report), std::string::npos) << log;
        }
        if (setting.mode == 0)
            base::core::gAssertionsEnabled = true;
        else
            base::core::popAssertMode();
    }
    ::unsetenv("MESSAGE_DIALOG_COMMAND");
    mClient->onModelThread([&] {
        auto* group = static_cast<Group*>(mClient->getObjectById(1));
        EXPECT_EQ(group->getChildrenCount(), 0);
        EXPECT_EQ(group->getPartner(), nullptr);
        // The refused insert of the root into its own list may not leave a parent behind, which a
        // change applied halfway could do even with the list still empty.
        EXPECT_EQ(group->getParent(), nullptr);
    });
}

#if defined(CLIENT_TEST_PYTHON)

TEST_F(ClientTest, TheApplicationStandInServesTheDocumentAndHearsTheEnginesChange) {
    if (!AppPeerProcess::available())
        GTEST_SKIP() << "testing/app-peer is not there";
    // The steps run in order in a separate process. The one that expects a message blocks until
    // the engine's change has come and then sends count 10, so the test can wait for 10. The last
    // step needs the client to close the connection.
    AppPeerProcess peer({CLIENT_TEST_MODULE_SCHEMA}, R"({"steps": [
        {"op": "accept"},
        {"op": "handshake", "service_id": 17},
        {"op": "read_login", "expect_user_name": "engine", "expect_password": "secret"},
        {"op": "login_succeeded", "user_name": "engine-user", "user_id": 3, "users": [["ann", 5]],
         "document": {"$class": "group", "managed_object_ID": 1, "title": "doc",
                      "main": {"$class": "circle", "managed_object_ID": 2, "count": 5, "colour": "red",
                               "ints": [1, 2], "radius": 2.5}}},
        {"op": "value_change", "object_id": 2, "member": "label", "value": "lead"},
        {"op": "value_change", "object_id": 2, "member": "colour", "value": "blue"},
        {"op": "value_change", "object_id": 2, "member": "level", "value": 0.25, "sync": true},
        {"op": "user_added", "user_name": "bob", "user_id": 8},
        {"op": "value_change", "object_id": 2, "member": "count", "value": 7},
        {"op": "expect_messages", "count": 1, "requests": ["int32_value_change_request"]},
        {"op": "value_change", "object_id": 2, "member": "count", "value": 10},
        {"op": "expect_closed"}
    ]})");
    ASSERT_NE(peer.port(), 0) << "the application stand-in did not start";
    // Built here and not by startClient, which would start the in-process server. Storing the
    // client in the fixture still lets TearDown stop it if an ASSERT ends the test early.
    mClient =
        new TestClient(RemoteServerConnection::connectLocal(peer.port(), TEST_SERVICE_ID).get(), mThread.get(), true);
    mClient->start();
    ASSERT_TRUE(circleCountReaches(7));
    mClient->onModelThread([&] {
        Circle* c = circle();
        EXPECT_EQ(c->getLabel(), "lead");
        EXPECT_EQ(c->getColour(), &Colour::BLUE);
        EXPECT_EQ(c->getLevel(), 0.25);
        EXPECT_EQ(c->getInts(), (std::vector<int32>{1, 2}));
        EXPECT_EQ(c->getRadius(), 2.5);
        EXPECT_EQ(static_cast<Group*>(mClient->getRoot())->getTitle(), "doc");
        // The client's own user, ann from the login answer and bob from the event. Bob was added
        // before the count became 7, so he is present by now.
        EXPECT_EQ(mClient->getObjectManager()->getUsers().size(), 3U);
        c->setCountAndPublish(9);
    });
    // The peer answers the engine's change with one more of its own, so once that arrived the change was sent.
    EXPECT_TRUE(circleCountReaches(10));
    // Closes the connection, which the last step of the script waits for. The exit status is asked
    // for after this, as the process cannot finish its steps before.
    mClient->stop();
    EXPECT_EQ(peer.exitStatus(), 0) << peer.record();
    const std::string record = peer.record();
    const std::size_t sent = record.find("\"$class\": \"int32_value_change_request\"");
    ASSERT_NE(sent, std::string::npos) << record;
    // The search starts where the request was found, so a value 9 recorded earlier for something
    // else does not count.
    EXPECT_NE(record.find("\"value\": 9", sent), std::string::npos) << record;
}

#endif

} // namespace
} // namespace solvane::client::test
