// The synchronisation client against the application stand-in (testing/app-peer), whose encoder is written from
// the schema data alone: structural changes, operation calls in both directions with synchronous answers, the
// conversion of every kind of protocol value, and the limit of two received messages waiting for the model thread.
// The document is the fixture module "client_peer_test" (a tree of docks).

#include "solvane/lib/client-server/test/AppPeerProcess.h"

#if defined(CLIENT_TEST_PYTHON)

#include "base/core/PrimitiveValue.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"
#include "base/core/Vector.h"
#include "schema/client_peer_test/Enums.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/client-server/RemoteServerConnection.h"
#include "solvane/lib/client-server/test/ModelThreadSupport.h"
#include "solvane/lib/client-server/test/fixtures/Dock.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/OperationDefinition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace solvane::client::test {
namespace {

using base::core::int32;
using base::core::Object;
using base::core::SmartPtr;
using base::core::String;
using peertest::Dock;

/// A client of the dock document on the tests' "Object Manager" thread.
class DockClient : public Client {
public:
    DockClient(ServerConnection* connection, core::EventDrivenThread* thread, bool ownSemaphore)
        : Client(connection, String(), String(), &peertest::peerTestModel()), mThread(thread),
          mOwnSemaphore(ownSemaphore) {}

    bool usesResponseQueueCapacitySemaphore() override { return mOwnSemaphore; }
    SmartPtr<core::ObjectManager> createObjectManager(core::ModelObject* root, core::User* user) override {
        return makeObjectManager(root, user, mThread);
    }
    void onConnected() override { mConnected = true; }

    /// Runs `function` on the model thread, inside an action, and waits for it.
    void onModelThread(std::function<void()> function) {
        FunctionAction action(std::move(function));
        getObjectManager()->executeAndWait(action);
    }
    /// The dock with this id, or null; on the model thread.
    Dock* dock(int32 id) { return static_cast<Dock*>(getObjectById(id)); }

    core::EventDrivenThread* mThread;
    bool mOwnSemaphore;
    std::atomic<bool> mConnected{false};
};

class PeerClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!AppPeerProcess::available())
            GTEST_SKIP() << "testing/app-peer is not there";
        mThread = core::EventDrivenThread::create("Object Manager", 2);
        mThread->setPeriod(0.015);
        mThread->start();
    }

    void TearDown() override {
        if (mClient != nullptr)
            mClient->stop();
        mClient.reset();
        mThread.reset();
    }

    /// Starts the stand-in with the login of `document` followed by `steps` (JSON text of further steps), and a
    /// client against it; true once the client is connected.
    bool start(const std::string& document, const std::string& steps, bool ownSemaphore = false) {
        mPeer = std::make_unique<AppPeerProcess>(std::initializer_list<const char*>{CLIENT_TEST_PEER_MODULE_SCHEMA},
                                                 R"({"steps": [
            {"op": "accept"}, {"op": "handshake"}, {"op": "read_login"},
            {"op": "login_succeeded", "user_name": "engine", "user_id": 1, "document": )" +
                                                     document + "}, " + steps + "]}");
        if (mPeer->port() == 0) {
            ADD_FAILURE() << "the application stand-in did not start";
            return false;
        }
        mClient = new DockClient(RemoteServerConnection::connectLocal(mPeer->port(), 0).get(), mThread.get(),
                                 ownSemaphore);
        mClient->start();
        return eventually([&] { return mClient->mConnected.load(); }, 10);
    }

    /// Waits until dock 1's size, read on the model thread, is `expected`.
    bool sizeReaches(int32 expected) {
        return eventually([&] {
            int32 size = 0;
            mClient->onModelThread([&] { size = mClient->dock(1)->getSize(); });
            return size == expected;
        });
    }

    /// Stops the client and expects the stand-in to have passed every step.
    void finish() {
        mClient->stop();
        EXPECT_EQ(mPeer->exitStatus(), 0) << mPeer->record();
    }

    std::unique_ptr<core::EventDrivenThread> mThread;
    std::unique_ptr<AppPeerProcess> mPeer;
    SmartPtr<DockClient> mClient;
};

/// Dock ids in list order.
std::vector<int32> idsOf(Dock* owner) {
    std::vector<int32> ids;
    for (int32 i = 0; i < owner->getDocksCount(); ++i)
        ids.push_back(owner->getDock(i)->getObjectId());
    return ids;
}

TEST_F(PeerClientTest, RemoveAllAndANullStrongPointerDeleteWhatTheyHeld) {
    // 1 root: docks [2 (docks [5]), 3 (docks [7, 8])], holder 6.
    ASSERT_TRUE(start(R"({"$class": "dock", "managed_object_ID": 1, "name": "root",
        "docks": [{"$class": "dock", "managed_object_ID": 2, "name": "a",
                   "docks": [{"$class": "dock", "managed_object_ID": 5, "name": "a1"}]},
                  {"$class": "dock", "managed_object_ID": 3, "name": "b",
                   "docks": [{"$class": "dock", "managed_object_ID": 7}, {"$class": "dock", "managed_object_ID": 8}]}],
        "holder": {"$class": "dock", "managed_object_ID": 6, "name": "held"}})",
                      R"(
        {"op": "expect_changes", "count": 1, "changes": [{"kind": "value", "member": "size", "value": 1}]},
        {"op": "remove_all_items", "object_id": 3, "relationship": "docks"},
        {"op": "remove_all_items", "object_id": 3, "relationship": "docks"},
        {"op": "set_pointer", "object_id": 1, "member": "holder", "target": null},
        {"op": "set_pointer", "object_id": 1, "member": "holder", "target": null, "sync": true},
        {"op": "remove_item", "object_id": 1, "relationship": "docks", "index": 0},
        {"op": "remove_all_items", "object_id": 1, "relationship": "docks"},
        {"op": "insert_item", "object_id": 1, "relationship": "docks", "index": 0, "item": 3},
        {"op": "insert_item", "object_id": 1, "relationship": "docks", "index": 0, "item": 2},
        {"op": "value_change", "object_id": 1, "member": "size", "value": 42},
        {"op": "expect_closed"})"));
    SmartPtr<Dock> detached;
    mClient->onModelThread([&] {
        detached = mClient->dock(2);
        mClient->dock(1)->setSizeAndPublish(1);
    });
    ASSERT_TRUE(sizeReaches(42));
    mClient->onModelThread([&] {
        Dock* root = mClient->dock(1);
        EXPECT_EQ(root->getHolder(), nullptr);
        // Remove all deleted 3's items (the second one found nothing to do), then every item of the root: 3, and
        // nothing of a list keeps an item detached, so the insert of 3 by id found no object. 2 had been removed
        // without delete before: it stayed detached, known under its id, and went back in.
        EXPECT_EQ(idsOf(root), (std::vector<int32>{2}));
        EXPECT_EQ(root->getDock(0), detached.get());
        EXPECT_EQ(idsOf(detached.get()), (std::vector<int32>{5}));
        for (int32 gone : {3, 6, 7, 8})
            EXPECT_EQ(mClient->getObjectById(gone), nullptr) << gone;
    });
    finish();
}

// A target released for a move is announced as removed, not deleted, so the insert by id finds it.
TEST_F(PeerClientTest, ReleaseForMoveKeepsTheTargetForAnInsertById) {
    ASSERT_TRUE(start(R"({"$class": "dock", "managed_object_ID": 1,
        "berth": {"$class": "dock", "managed_object_ID": 4, "name": "moored",
                  "docks": [{"$class": "dock", "managed_object_ID": 7}]}})",
                      R"(
        {"op": "expect_messages", "count": 1},
        {"op": "release_for_move", "object_id": 1, "member": "berth"},
        {"op": "insert_item", "object_id": 1, "relationship": "docks", "index": 0, "item": 4},
        {"op": "release_for_move", "object_id": 1, "member": "berth"},
        {"op": "value_change", "object_id": 1, "member": "size", "value": 42},
        {"op": "expect_closed"})"));
    SmartPtr<Dock> released;
    mClient->onModelThread([&] {
        released = mClient->dock(4);
        mClient->dock(1)->setSizeAndPublish(1);
    });
    ASSERT_TRUE(sizeReaches(42));
    mClient->onModelThread([&] {
        Dock* root = mClient->dock(1);
        EXPECT_EQ(root->getBerth(), nullptr);
        EXPECT_EQ(idsOf(root), (std::vector<int32>{4}));
        EXPECT_EQ(mClient->dock(4), released.get());
        EXPECT_EQ(mClient->dock(7), released->getDock(0));
    });
    finish();
}

TEST_F(PeerClientTest, AMovedItemKeepsItsIdentityAndContents) {
    ASSERT_TRUE(start(R"({"$class": "dock", "managed_object_ID": 1,
        "docks": [{"$class": "dock", "managed_object_ID": 2, "name": "a",
                   "docks": [{"$class": "dock", "managed_object_ID": 5, "name": "a1"}]},
                  {"$class": "dock", "managed_object_ID": 3}]})",
                      R"(
        {"op": "expect_messages", "count": 1},
        {"op": "remove_item", "object_id": 1, "relationship": "docks", "index": 0},
        {"op": "insert_item", "object_id": 3, "relationship": "docks", "index": 0, "item": 2},
        {"op": "value_change", "object_id": 1, "member": "size", "value": 42},
        {"op": "expect_closed"})"));
    SmartPtr<Dock> moved;
    mClient->onModelThread([&] {
        moved = mClient->dock(2);
        mClient->dock(1)->setSizeAndPublish(1);
    });
    ASSERT_TRUE(sizeReaches(42));
    mClient->onModelThread([&] {
        EXPECT_EQ(idsOf(mClient->dock(1)), (std::vector<int32>{3}));
        EXPECT_EQ(idsOf(mClient->dock(3)), (std::vector<int32>{2}));
        EXPECT_EQ(mClient->dock(2), moved.get());
        EXPECT_EQ(moved->getName(), "a");
        EXPECT_EQ(idsOf(moved.get()), (std::vector<int32>{5}));
        EXPECT_EQ(mClient->dock(5)->getName(), "a1");
    });
    finish();
}

/// A short text of a value the client converted from a protocol value.
std::string describe(Object* value) {
    using namespace base::core;
    if (value == nullptr)
        return "null";
    if (auto* v = dynamic_cast<BoolObject*>(value))
        return std::string(v == BoolObject::valueOf(v->getValue()) ? "bool " : "new bool ") +
               (v->getValue() ? "true" : "false");
    if (auto* v = dynamic_cast<Int8*>(value))
        return "int8 " + std::to_string(v->getValue());
    if (auto* v = dynamic_cast<Int16*>(value))
        return "int16 " + std::to_string(v->getValue());
    if (auto* v = dynamic_cast<Int32*>(value))
        return "int32 " + std::to_string(v->getValue());
    if (auto* v = dynamic_cast<Int64*>(value))
        return "int64 " + std::to_string(v->getValue());
    if (auto* v = dynamic_cast<Float*>(value))
        return "float " + std::to_string(v->getValue());
    if (auto* v = dynamic_cast<Double*>(value))
        return "double " + std::to_string(v->getValue());
    if (auto* v = dynamic_cast<Value<String>*>(value))
        return "string " + v->getValue().toStdString();
    if (auto* v = dynamic_cast<Value<UUID>*>(value))
        return "uuid " + v->getValue().toString().toStdString();
    if (auto* v = dynamic_cast<peertest::Mood*>(value))
        return "enum " + v->getName().toStdString();
    if (auto* v = dynamic_cast<Dock*>(value))
        return "dock " + std::to_string(v->getObjectId()) + " " + v->getName().toStdString();
    std::string text;
    auto join = [&](const char* kind, const auto& elements, auto item) {
        text = kind;
        for (std::size_t i = 0; i < elements.size(); ++i)
            text += (i == 0 ? " " : ",") + item(elements[i]);
        return text;
    };
    auto number = [](auto n) { return std::to_string(n); };
    if (auto* v = dynamic_cast<Vector<int32>*>(value))
        return join("int32[]", v->mElements, number);
    if (auto* v = dynamic_cast<Vector<bool>*>(value))
        return join("bool[]", v->mElements, [](bool b) { return std::string(b ? "1" : "0"); });
    if (auto* v = dynamic_cast<Vector<uint8>*>(value))
        return join("byte[]", v->mElements, [](uint8 b) { return std::to_string(b); });
    if (auto* v = dynamic_cast<Vector<String>*>(value))
        return join("string[]", v->mElements, [](const String& s) { return s.toStdString(); });
    if (auto* v = dynamic_cast<Vector<SmartPtr<Object>>*>(value))
        return join("list", v->mElements, [](const SmartPtr<Object>& item) { return "(" + describe(item.get()) + ")"; });
    return "other";
}

TEST_F(PeerClientTest, OperationCallsBothWaysWithTheirValuesConverted) {
    struct Answer {
        const char* name;   ///< the question the engine asks; the stand-in checks it
        const char* answer; ///< the JSON keys of the stand-in's answer
        std::string expected;
    };
    const Answer answers[] = {
        {"byte", R"("value": -1, "type": "byte")", "int8 -1"},
        {"int16", R"("value": -32768, "type": "int16")", "int16 -32768"},
        {"int32", R"("value": 2147483647, "type": "int32")", "int32 2147483647"},
        {"int64", R"("value": -9000000000, "type": "int64")", "int64 -9000000000"},
        {"float", R"("value": 0.25, "type": "float")", "float 0.250000"},
        {"double", R"("value": -1.5, "type": "double")", "double -1.500000"},
        {"true", R"("value": true, "type": "bool")", "bool true"},
        {"false", R"("value": false, "type": "bool")", "bool false"},
        {"string", R"("value": "h\u00e9llo \u2713", "type": "string")", "string h\xc3\xa9llo \xe2\x9c\x93"},
        {"uuid", R"("value": "00112233-4455-6677-8899-aabbccddeeff", "type": "uuid")",
         "uuid 00112233-4455-6677-8899-aabbccddeeff"},
        {"enum", R"("value": "wild", "type": "enum", "enum": "client_peer_test.mood")", "enum wild"},
        {"pointer", R"("value": 2, "type": "pointer")", "dock 2 other"},
        {"object", R"("value": {"$class": "dock", "managed_object_ID": 50, "name": "sent"}, "type": "object")",
         "dock 50 sent"},
        {"list", R"("value": [5, null, "x", []], "type": "list")", "list (int32 5),(null),(string x),(list)"},
        {"bytes", R"("value": [0, 255], "type": "byte_array")", "byte[] 0,255"},
        {"ints", R"("value": [1, -2], "type": "int32_array")", "int32[] 1,-2"},
        {"flags", R"("value": [true, false, true], "type": "bool_array")", "bool[] 1,0,1"},
        {"strings", R"("value": ["a", ""], "type": "string_array")", "string[] a,"},
        {"null", R"("type": "null")", "null"},
        {"void", R"("type": "void")", "null"},
        {"error", R"("error": true)", "null"},
    };
    std::string steps = R"(
        {"op": "call", "object_id": 1, "operation": "take", "arguments": [true, -7, 9000000000, 0.5, -2.25,
            "h\u00e9llo \u2713", "00112233-4455-6677-8899-aabbccddeeff", "wild", 2, {"$hex": "00ff7f"},
            [-32768, 32767], [-1, 9000000000], [true, false, true], ["x", "\u00ff"], [1.5, -0.0]]},
        {"op": "call", "object_id": 1, "operation": "take", "sync": true, "arguments": [false, 0, 0, 0.0, 0.0, "",
            "00000000-0000-0000-0000-000000000000", "keen", 1, [], [], [], [], [], []]},)";
    for (const Answer& a : answers) {
        steps += R"({"op": "expect_call", "operation": "ask", "arguments": [{"type": "string", "value": ")" +
                 std::string(a.name) + "\"}], " + a.answer + "},";
    }
    // An answer that comes after a change from the application: the change is applied while the call waits.
    steps += R"(
        {"op": "expect_call", "operation": "ask", "arguments": [{"value": "during"}]},
        {"op": "value_change", "object_id": 1, "member": "size", "value": 77},
        {"op": "answer", "value": 3, "type": "int32"},
        {"op": "expect_closed"})";
    ASSERT_TRUE(start(R"({"$class": "dock", "managed_object_ID": 1, "name": "root",
        "docks": [{"$class": "dock", "managed_object_ID": 2, "name": "other"}]})",
                      steps));

    // The application's calls reach the engine's operation with every argument converted; a synchronous one runs
    // the same way.
    ASSERT_TRUE(eventually([&] {
        std::size_t calls = 0;
        mClient->onModelThread([&] { calls = mClient->dock(1)->mCalls.size(); });
        return calls == 2;
    }));
    mClient->onModelThread([&] {
        const std::vector<std::string>& calls = mClient->dock(1)->mCalls;
        EXPECT_EQ(calls[0], "1 | -7 | 9000000000 | 0.5 | -2.25 | h\xc3\xa9llo \xe2\x9c\x93 | "
                            "00112233-4455-6677-8899-aabbccddeeff | wild | 2 | [0,255,127] | [-32768,32767] | "
                            "[-1,9000000000] | [1,0,1] | [x,\xc3\xbf] | [1.5,-0]");
        EXPECT_EQ(calls[1], "0 | 0 | 0 | 0 | 0 |  | 00000000-0000-0000-0000-000000000000 | keen | 1 | [] | [] | [] | "
                            "[] | [] | []");
    });

    // The engine's synchronous calls: each answer converted back to a value.
    mClient->onModelThread([&] {
        Dock* root = mClient->dock(1);
        const core::OperationDefinition* ask = root->getClassDefinition()->getMember(String("ask"))->asOperation();
        auto call = [&](const char* question) {
            return mClient->invokeOperationSync(root, ask, {SmartPtr<Object>(new base::core::Value<String>(
                                                               String(question)))});
        };
        for (const Answer& a : answers) {
            SCOPED_TRACE(a.name);
            SmartPtr<Object> reply = call(a.name);
            EXPECT_EQ(describe(reply.get()), a.expected);
            const std::string name(a.name);
            if (name == "enum") {
                EXPECT_EQ(reply.get(), &peertest::Mood::WILD) << "the model's own value";
            } else if (name == "pointer") {
                EXPECT_EQ(reply.get(), mClient->dock(2)) << "the live object";
            } else if (name == "object") {
                EXPECT_EQ(mClient->getObjectById(50), nullptr) << "an object value is not part of the document";
            }
        }
        SmartPtr<Object> reply = call("during");
        EXPECT_EQ(describe(reply.get()), "int32 3");
        EXPECT_EQ(root->getSize(), 77);
    });
    finish();
}

/// Whether the client names a semaphore of its own, and whether the stand-in takes counts of it.
struct InFlightCase {
    bool ownSemaphore;
    const char* flowControl;
};

TEST_F(PeerClientTest, AtMostTwoReceivedMessagesWaitForTheModelThread) {
    // Without a semaphore of the client's the stand-in sends everything at once; with one it waits for counts.
    // Either way, while the first message is being applied the reader hands over one more and holds the rest: a
    // pass over the model thread's queue from inside the first change runs the second, and a pass from inside the
    // second finds nothing.
    for (const InFlightCase& c : {InFlightCase{false, "false"}, InFlightCase{true, "true"}}) {
        SCOPED_TRACE(c.ownSemaphore ? "own semaphore" : "no semaphore");
        std::string steps = R"({"op": "expect_messages", "count": 1},)";
        for (int32 size : {50, 1, 2, 3, 4})
            steps += R"({"op": "value_change", "object_id": 1, "member": "size", "value": )" + std::to_string(size) +
                     R"(, "flow_control": )" + c.flowControl + "},";
        steps += R"({"op": "expect_closed"})";
        ASSERT_TRUE(start(R"({"$class": "dock", "managed_object_ID": 1})", steps, c.ownSemaphore));
        // Each size with the depth of queue passes it was applied in.
        std::vector<std::pair<int32, int32>> applied;
        int32 depth = 0;
        mClient->onModelThread([&] {
            mClient->dock(1)->mSizeHook = [&](int32 size) {
                applied.emplace_back(size, depth);
                if (size != 50 && size != 1)
                    return;
                // Time for the stand-in to send and the reader to read and hand over whatever it may.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ++depth;
                mClient->getObjectManager()->processPendingActions();
                --depth;
            };
            mClient->dock(1)->setSizeAndPublish(100);
        });
        ASSERT_TRUE(sizeReaches(4));
        mClient->onModelThread([&] { mClient->dock(1)->mSizeHook = nullptr; });
        // 50 took one permit and 1 the other: while both are being applied the queue holds nothing more.
        ASSERT_GE(applied.size(), 2U);
        EXPECT_EQ(applied[0], std::make_pair(50, 0));
        EXPECT_EQ(applied[1], std::make_pair(1, 1));
        for (std::size_t i = 2; i < applied.size(); ++i)
            EXPECT_LT(applied[i].second, 2) << "size " << applied[i].first << " was handed over beyond the limit";
        finish();
        mClient.reset();
    }
}

} // namespace
} // namespace solvane::client::test

#endif
