// libFuzzer target of structural changes on a project connection, run by the real engine in this process: each input
// opens a fresh project connection (the engine's render-mode client on a loopback socket, with its object manager
// on the "Object Manager" thread and its engine on a test device), logs in with the demo project, then sends one
// batch of well-formed change requests that name the project's own object ids, relationship ids and list sizes
// but make little sense together: inserts at bad indices, removes past the end, deletes, inserts of objects that
// are attached elsewhere or of classes the relationship does not take, nulls and other targets on one-to-ones,
// releases for a move, and copies of existing objects sent as data under their old ids. After the batch the
// engine must answer a round trip (a test render), and every engine object of the tree must have a node that
// belongs to it, below nodes of the tree's own objects. A failure aborts with what was wrong.
//
// An input is read as seven bytes per change: the change, the object, the member, the index and the item (see
// change() below); PROJECT_CONNECTION_LOGIN names the login answer (the seed corpus's demo project). The end of
// the connection meets the graph in one of two states, chosen by the input's length, so that neither depends on
// how far the test device had got: a whole number of changes is taken up by the graph before the check and the
// end; an input with a part change left over stops the engine before its changes, so that the end meets every
// change set unapplied.

#include "base/core/BlockPool.h"
#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/NamedObject.h"
#include "base/core/test/LoopbackServer.h"
#include "engine/core/core/NodeManager.h"
#include "engine/core/media/MediaQueue.h"
#include "engine/slave/fuzz/EngineModel.h"
#include "engine/slave/ProcessObjects.h"
#include "engine/slave/model/EngineDocumentClient.h"
#include "engine/slave/model/EngineObject.h"
#include "engine/slave/model/EngineObjectNode.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/fulgor/FulgorAtom.h"
#include "engine/slave/plugin/ProcessPluginHost.h"
#include "schema/solvane_protocol/DeleteItemChangeRequestBase.h"
#include "schema/solvane_protocol/DoubleProtocolValueBase.h"
#include "schema/solvane_protocol/InsertItemFromDataChangeRequestBase.h"
#include "schema/solvane_protocol/InsertItemWithIdChangeRequestBase.h"
#include "schema/solvane_protocol/InvokeOperationRequestBase.h"
#include "schema/solvane_protocol/LoginSucceededResponseBase.h"
#include "schema/solvane_protocol/ReleaseItemForMoveChangeRequestBase.h"
#include "schema/solvane_protocol/RemoveAllItemsChangeRequestBase.h"
#include "schema/solvane_protocol/RemoveItemChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueToNullChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueToObjectChangeRequestBase.h"
#include "schema/solvane_protocol/SolvaneProtocolModule.h"
#include "schema/solvane_protocol/StringProtocolValueBase.h"
#include "schema/solvane_protocol/VoidProtocolValueBase.h"
#include "solvane/lib/client-server/ProtocolModel.h"
#include "solvane/lib/client-server/test/FakeApplication.h"
#include "solvane/lib/client-server/test/ModelThreadSupport.h"
#include "solvane/lib/core/ClassDefinition.h"
#include "solvane/lib/core/CompactBinaryObjectInput.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/OneToManyRelationshipDefinition.h"
#include "solvane/lib/core/OneToOneRelationshipDefinition.h"
#include "solvane/lib/core/ReadOptions.h"
#include "solvane/lib/core/WriteOptions.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;
using base::core::uint8;
using solvane::core::ModelObject;
using Bytes = std::vector<uint8>;

/// How long the engine may take to answer: far beyond any load, short of libFuzzer's own limit.
constexpr int kAnswerMilliseconds = 60000;
/// How long a send may wait for the count the engine returns for each message it has processed: a batch of slow
/// changes on a loaded machine takes far longer than the test peer's usual wait.
constexpr double kCountSeconds = kAnswerMilliseconds / 1000.0;
constexpr int32 kSampleRate = 48000;
constexpr int32 kBlockSize = 256;
/// The most changes one input makes.
constexpr std::size_t kMostChanges = 64;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "project_connection_fuzzer: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

/// Reads a connected handle; a read that waits longer than kAnswerMilliseconds fails the run, 0 bytes at the end.
class AnsweringInputStream : public base::core::AbstractInputStream {
public:
    explicit AnsweringInputStream(int handle) : mHandle(handle) {}
    size_t read(void* buffer, size_t size) override {
        pollfd ready{mHandle, POLLIN, 0};
        int polled;
        do {
            polled = ::poll(&ready, 1, kAnswerMilliseconds);
        } while (polled < 0 && errno == EINTR);
        if (polled == 0)
            fail("the engine sent nothing for a minute");
        const ssize_t count = ::recv(mHandle, buffer, size, 0);
        return count <= 0 ? 0 : static_cast<size_t>(count);
    }

private:
    int mHandle;
};

/// What stays for the whole run: the engine's model and model thread as the engine program makes them, the login
/// answer, and a copy of its document to pick ids from.
struct Process {
    SmartPtr<solvane::core::Model> model;
    std::unique_ptr<solvane::core::EventDrivenThread> thread;
    Bytes login;
    SmartPtr<ModelObject> document;
    std::vector<ModelObject*> objects; ///< every object of the document, the root first
    int32 renderForTest = 0;
    int32 finishedTestRendering = 0;
    int32 engineConnected = 0;

    Process() {
        // The client's semaphore and the engine's other named objects stay apart from any other run's.
        const std::string prefix = "pcfuzz" + std::to_string(::getpid());
        ::setenv(base::core::kNamedObjectPrefixVariable, prefix.c_str(), 1);
        base::core::BlockPool::initializeAll();
        engine::createProcessObjects();
        engine::MediaQueue::installQueueControl();
        model = engine::fuzz::engineModel();
        solvane::protocol::ProtocolModel::instance();
        thread = solvane::core::EventDrivenThread::create("Object Manager", 2);
        thread->setPeriod(0.015);
        vnl::common_atoms::FulgorAtom::setModelThread(thread.get());
        thread->start();

        const char* path = std::getenv("PROJECT_CONNECTION_LOGIN");
        std::ifstream file(path != nullptr ? path : PROJECT_CONNECTION_LOGIN, std::ios::binary);
        login.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        SmartPtr<ModelObject> answer;
        solvane::core::readObjectFromData(
            *solvane::protocol::SolvaneProtocolModule::getInstance()->getLoginResponseClass(), answer, login,
            solvane::core::messageReadOptions());
        auto* succeeded = dynamic_cast<solvane::protocol::LoginSucceededResponse*>(answer.get());
        if (succeeded == nullptr)
            fail("the login answer holds no document");
        solvane::core::readObjectFromData(*model->getCoreModule()->getObjectClass(), document,
                                          succeeded->getDocumentData(), solvane::core::documentReadOptions());
        objects.push_back(document.get());
        document->getDescendants(objects, false);
        const solvane::core::ClassDefinition* root = document->getClassDefinition();
        renderForTest = root->getMember(String("ask_engine_to_render_for_test"))->getId();
        finishedTestRendering = root->getMember(String("engine_finished_test_rendering"))->getId();
        engineConnected = root->getMember(String("engine_connected"))->getId();
    }
};

const Process& process() {
    // The engine's threads and pools live as long as the process, as in the engine program.
    static const Process* const instance = new Process();
    return *instance;
}

/// Reads the input's bytes; zeros after its end.
class Bytestream {
public:
    Bytestream(const uint8* data, std::size_t size) : mData(data), mSize(size) {}
    bool atEnd() const { return mPosition >= mSize; }
    uint8 next() { return mPosition < mSize ? mData[mPosition++] : 0; }
    int32 next16() { return next() << 8 | next(); }

private:
    const uint8* mData;
    std::size_t mSize;
    std::size_t mPosition = 0;
};

template <class R> SmartPtr<R> request(int32 objectId) {
    SmartPtr<R> made(new R());
    made->bindRelationships();
    made->setObjectId(objectId);
    return made;
}

/// An index around a list of `count` items: the ends, one past them, far outside and the extremes.
int32 indexFor(uint8 pick, int32 count) {
    const int32 indices[] = {0, count - 1, count, count + 1, -1, 1000, INT32_MIN, INT32_MAX};
    return pick < 8 ? indices[pick] : pick - 8;
}

/// One change of seven bytes: the kind; the object (two bytes, an object of the document); the member among the
/// object's relationships of the kind's sort; the index; the item or target (two bytes: below 0x8000 an object of a
/// class the member takes, else an object of the document or, beyond their count, an id that names none).
SmartPtr<solvane::protocol::Request> change(Bytestream& input) {
    const Process& run = process();
    const int32 count = static_cast<int32>(run.objects.size());
    const uint8 kind = input.next() % 8;
    ModelObject* object = run.objects[input.next16() % count];
    const uint8 memberPick = input.next();
    const uint8 indexPick = input.next();
    const int32 itemPick = input.next16();
    const bool list = kind < 5;
    std::vector<solvane::core::RelationshipDefinition*> members;
    for (solvane::core::RelationshipDefinition* member : object->getClassDefinition()->getRelationships()) {
        if ((dynamic_cast<solvane::core::OneToManyRelationshipDefinition*>(member) != nullptr) == list)
            members.push_back(member);
    }
    if (members.empty())
        return nullptr;
    solvane::core::RelationshipDefinition* member = members[memberPick % members.size()];
    // Most items are of a class the member takes, so that the document itself has to judge them (an item attached
    // elsewhere, an ancestor); the rest are any object or an id that names none.
    std::vector<ModelObject*> admitted;
    for (ModelObject* candidate : run.objects) {
        if (candidate->isInstanceOf(member->getTargetClass()))
            admitted.push_back(candidate);
    }
    ModelObject* item = nullptr;
    if (itemPick < 0x8000 && !admitted.empty())
        item = admitted[itemPick % admitted.size()];
    else if ((itemPick & 0x7FFF) < count)
        item = run.objects[itemPick & 0x7FFF];
    const int32 objectId = object->getObjectId();
    std::vector<ModelObject*> items;
    member->collectTargets(object, items, false);
    const int32 index = indexFor(indexPick, static_cast<int32>(items.size()));
    const int32 itemId = item != nullptr ? item->getObjectId() : itemPick & 0x7FFF;
    switch (kind) {
    case 0: {
        auto insert = request<solvane::protocol::InsertItemWithIdChangeRequest>(objectId);
        insert->setRelationshipId(member->getId());
        insert->setInsertIndex(index);
        insert->setObjectIdToInsert(itemId);
        return insert;
    }
    case 1: {
        // A copy of an existing object under the same ids: the ids then name the new objects.
        auto insert = request<solvane::protocol::InsertItemFromDataChangeRequest>(objectId);
        insert->setRelationshipId(member->getId());
        insert->setInsertIndex(index);
        Bytes data;
        solvane::core::writeObjectToBuffer(item != nullptr ? item : object, data, solvane::core::fullWriteOptions());
        insert->setObjectData(data);
        return insert;
    }
    case 2: {
        auto remove = request<solvane::protocol::RemoveItemChangeRequest>(objectId);
        remove->setRelationshipId(member->getId());
        remove->setIndexToRemove(index);
        return remove;
    }
    case 3: {
        auto remove = request<solvane::protocol::DeleteItemChangeRequest>(objectId);
        remove->setRelationshipId(member->getId());
        remove->setIndexToRemove(index);
        return remove;
    }
    case 4: {
        auto clear = request<solvane::protocol::RemoveAllItemsChangeRequest>(objectId);
        clear->setRelationshipId(member->getId());
        return clear;
    }
    case 5: {
        auto pointer = request<solvane::protocol::SetPointerValueToNullChangeRequest>(objectId);
        pointer->setPropertyId(member->getId());
        return pointer;
    }
    case 6: {
        auto pointer = request<solvane::protocol::SetPointerValueToObjectChangeRequest>(objectId);
        pointer->setPropertyId(member->getId());
        pointer->setToObjectId(itemId);
        return pointer;
    }
    default: {
        auto release = request<solvane::protocol::ReleaseItemForMoveChangeRequest>(objectId);
        release->setPropertyId(member->getId());
        return release;
    }
    }
}

/// The engine's answer to a call the application did not expect to be synchronous: a void value.
void answerSynchronousCalls(solvane::client::test::Peer& peer, ModelObject* message) {
    if (message->getClassDefinition()->getName().toStdString().rfind("sync_", 0) == 0) {
        SmartPtr<solvane::protocol::VoidProtocolValue> answer(new solvane::protocol::VoidProtocolValue());
        answer->bindRelationships();
        if (!peer.send(answer.get(), kCountSeconds))
            fail("could not answer the engine's synchronous call");
    }
}

/// Reads until the engine calls `operation` on the document; fails when the connection ends first.
void readUntilCall(solvane::client::test::Peer& peer, int32 operation, const char* what) {
    for (;;) {
        SmartPtr<ModelObject> message = peer.read();
        if (message == nullptr)
            fail(std::string("the connection ended before ") + what);
        answerSynchronousCalls(peer, message.get());
        auto* call = dynamic_cast<solvane::protocol::InvokeOperationRequest*>(message.get());
        if (call != nullptr && call->getObjectId() == process().document->getObjectId() &&
            call->getOperationId() == operation)
            return;
    }
}

/// The application's side of one connection: login, the batch, the round trip; `done` once the engine answered.
/// `holdGraph` runs before the batch.
void serve(int handle, Bytestream& input, const std::function<void()>& holdGraph, std::promise<void>& done) {
    const Process& run = process();
    solvane::client::test::Peer peer(handle);
    if (!peer.acceptHandshake())
        fail("the engine's handshake was not the project's");
    uint8 preamble[9];
    if (!base::core::test::readExactly(handle, preamble, sizeof preamble) || preamble[0] != 1)
        fail("no preamble from the engine");
    if (peer.readLogin() == nullptr)
        fail("no login request");
    if (!peer.sendBytes(run.login))
        fail("could not send the login answer");
    readUntilCall(peer, run.engineConnected, "the engine connected");
    holdGraph();

    for (std::size_t i = 0; i < kMostChanges && !input.atEnd(); ++i) {
        SmartPtr<solvane::protocol::Request> next = change(input);
        if (next != nullptr && !peer.send(next.get(), kCountSeconds))
            fail("the engine took no more changes for a minute");
    }
    auto render = request<solvane::protocol::InvokeOperationRequest>(run.document->getObjectId());
    render->setOperationId(run.renderForTest);
    SmartPtr<solvane::protocol::StringProtocolValue> file(new solvane::protocol::StringProtocolValue());
    file->bindRelationships();
    render->insertArgument(file.get(), 0);
    for (double beat : {0.0, 1.0}) {
        SmartPtr<solvane::protocol::DoubleProtocolValue> value(new solvane::protocol::DoubleProtocolValue());
        value->bindRelationships();
        value->setValue(beat);
        render->insertArgument(value.get(), render->getArgumentsCount());
    }
    if (!peer.send(render.get(), kCountSeconds))
        fail("could not ask for the round trip");
    readUntilCall(peer, run.finishedTestRendering, "the round trip's answer");
    done.set_value();
    // The engine's last words until it closes its side.
    while (SmartPtr<ModelObject> message = peer.read())
        answerSynchronousCalls(peer, message.get());
}

/// The object's text for failures: its class and id.
std::string describe(const ModelObject* object) {
    return object->getClassDefinition()->getQualifiedName().toStdString() + " " + std::to_string(object->getObjectId());
}

/// Every engine object of the tree has its own node or none, and the nodes above it belong to its own ancestors in
/// the tree: nothing in the graph still stands for an object that was replaced, deleted or moved away. Model thread.
void checkGraph(ModelObject* root) {
    std::vector<ModelObject*> tree{root};
    root->getDescendants(tree, false);
    for (ModelObject* object : tree) {
        auto* engineObject = dynamic_cast<vnl::core::EngineObject*>(object);
        vnl::core::EngineObjectNode* node = engineObject != nullptr ? engineObject->getNode() : nullptr;
        if (node == nullptr)
            continue;
        if (node->getObject() != engineObject)
            fail("the node of " + describe(object) + " belongs to another object");
        std::set<const ModelObject*> ancestors;
        for (const ModelObject* above = object->getParent(); above != nullptr; above = above->getParent())
            ancestors.insert(above);
        for (vnl::core::EngineObjectNode* above = node->getParent(); above != nullptr; above = above->getParent()) {
            if (ancestors.count(above->getObject()) == 0)
                fail("the node of " + describe(object) + " lies below a node of an object that is not its ancestor");
        }
    }
}

/// Waits until the graph has taken up every change set the model queued and the model thread has freed what came
/// back, as a running engine gets to between changes: what the end of the connection meets (nodes the graph still
/// lists, nodes already freed) must not depend on how far the test device and the model thread's tick had got.
void settle(solvane::core::ObjectManager& manager) {
    for (int waited = 0;; ++waited) {
        bool settled = true;
        solvane::client::test::FunctionAction step([&settled] {
            // Only a running engine applies change sets.
            const vnl::core::VantelEngine* engine = vnl::core::VantelEngine::current();
            engine::NodeManager* nodes = engine::currentNodeManager();
            if (engine != nullptr && engine->state() == engine::Engine::kRunning && nodes != nullptr) {
                nodes->commitBatch();
                nodes->beginBatch();
                nodes->processReturns();
                settled = nodes->batchesInFlight() == 0;
            }
        });
        manager.executeAndWait(step);
        if (settled)
            return;
        if (waited >= kAnswerMilliseconds)
            fail("the graph did not take up the changes for a minute");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Process& run = process();
    Bytestream input(data, size);
    const bool held = size % 7 != 0;
    std::promise<void> answered;
    std::future<void> roundTrip = answered.get_future();
    SmartPtr<vnl::core::EngineDocumentClient> client;
    const std::function<void()> holdGraph = [&] {
        if (!held)
            return;
        // The device goes on calling, but a stopped engine applies no change set.
        solvane::client::test::FunctionAction stop([] {
            if (vnl::core::VantelEngine* engine = vnl::core::VantelEngine::current())
                engine->requestStop(false);
        });
        client->getObjectManager()->executeAndWait(stop);
    };
    base::core::test::LoopbackServer server([&](int handle) { serve(handle, input, holdGraph, answered); });
    if (!server.isListening())
        fail("no loopback port");
    try {
        client = vnl::core::EngineDocumentClient::createForRender(
            server.port(), run.model.get(), solvane::client::test::TEST_SERVICE_ID, kSampleRate, kBlockSize,
            String("host32"), String("host64"), run.thread.get());
    } catch (const base::core::Exception& failure) {
        fail("the engine could not connect: " + failure.getMessage().toStdString());
    }
    client->start();
    roundTrip.wait();
    if (!held)
        settle(*client->getObjectManager());
    solvane::client::test::FunctionAction check([&] { checkGraph(client->getRoot()); });
    client->getObjectManager()->executeAndWait(check);
    client->shutdown();
    client = nullptr;
    // The connection's end is the render's end: the recorded exit code concerns no one here.
    engine::resetProcessExit();
    return 0;
}
