/*
 * Keeps a local copy of a peer's document in step over one connection, using two threads beside
 * the model thread. The writer sends the login, waits at mLoginGate and then sends queued requests
 * in batches. The reader takes the login answer, builds the document and its object manager, and
 * posts each later message to that manager as an action. Local changes gather in the reduction
 * buffer until sendRequest moves them to mQueue. The mutex mMutex guards the queue, the buffers
 * and the writer's flags, while mStopped, set once, ends both threads.
 */
#include "solvane/lib/client-server/Client.h"

#include "base/core/Assert.h"
#include "base/core/Log.h"
#include "base/core/NamedSemaphore.h"
#include "base/core/OutputStream.h"
#include "base/core/ScopedLock.h"
#include "base/core/StringBuilder.h"
#include "base/core/UUID.h"
#include "schema/solvane_protocol/ErrorValueBase.h"
#include "schema/solvane_protocol/LoginRefusedResponseBase.h"
#include "schema/solvane_protocol/LoginRequestBase.h"
#include "schema/solvane_protocol/LoginResponseBase.h"
#include "schema/solvane_protocol/LoginSucceededResponseBase.h"
#include "schema/solvane_protocol/SetPointerValueToNullChangeRequestBase.h"
#include "schema/solvane_protocol/SetPointerValueToObjectChangeRequestBase.h"
#include "schema/solvane_protocol/SolvaneProtocolModule.h"
#include "schema/solvane_protocol/SyncInvokeOperationRequestBase.h"
#include "schema/solvane_protocol/UserInfoBase.h"
#include "solvane/lib/client-server/ClientActions.h"
#include "solvane/lib/client-server/ClientObjectManagerListener.h"
#include "solvane/lib/client-server/ClientReadOptions.h"
#include "solvane/lib/client-server/ClientUser.h"
#include "solvane/lib/client-server/CustomBuffer.h"
#include "solvane/lib/client-server/LoginRefusedException.h"
#include "solvane/lib/client-server/ProtocolModel.h"
#include "solvane/lib/client-server/ProtocolReductionBuffer.h"
#include "solvane/lib/client-server/ProtocolValues.h"
#include "solvane/lib/client-server/RequestExecution.h"
#include "solvane/lib/client-server/ValueChangeRequests.h"
#include "solvane/lib/core/CoreModuleDefinition.h"
#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/EnumValue.h"
#include "solvane/lib/core/MemberDefinition.h"
#include "solvane/lib/core/ObjectReader.h"
#include "solvane/lib/core/ObjectWriter.h"
#include "solvane/lib/core/OneToOneRelationship.h"
#include "solvane/lib/core/OperationDefinition.h"
#include "solvane/lib/core/TypedAttributeDefinitions.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

namespace solvane::client {

using base::core::Exception;
using base::core::int32;
using base::core::IOException;
using base::core::ScopedLock;
using base::core::Semaphore;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;
using base::core::uint8;

namespace {

/// How long one wait of the client's threads lasts before it re-checks the stop flag, in seconds.
constexpr double STOP_CHECK_INTERVAL = 0.05;

/// The process-wide registry of document roots and their clients, with its lock. Never destroyed, so clients
/// that go during process exit may still erase their entries.
struct Registry {
    std::mutex mutex;
    // Keyed by the root object, so a root has one client at most. The client pointers are not
    // owning; the destructor takes its entries out.
    std::map<const core::ModelObject*, Client*> clients;
};

Registry& registry() {
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static auto* instance = new Registry();
    return *instance;
}

void logLine(const StringBuilder& line) {
    base::core::standardErrorStream().writeLine(line);
}

} // namespace

Client::Client(ServerConnection* connection, const String& userName, const String& password, core::Model* model)
    : mConnection(connection), mModel(model), mUserName(userName), mPassword(password) {
    mReadOptions = new ClientReadOptions(this);
    // The threads are only created here and run from start() on, since virtual operations such as
    // createObjectManager must not be called before the whole object is built.
    mWriterThread = new base::core::GenericThread(writerMain, this, "Client Request", 4);
    mReaderThread = new base::core::GenericThread(readerMain, this, "Client Response", 4);
}

Client::~Client() {
    // The threads use this object until they return; disconnect makes sure they do.
    disconnect();
    joinThread(*mWriterThread);
    joinThread(*mReaderThread);
    // Buffers are reference-counted and may outlive the client, so their pointer back to it is
    // cleared.
    for (const SmartPtr<CustomBuffer>& buffer : mCustomBuffers)
        buffer->mClient = nullptr;
    // The change recording table belongs to the model thread; onDisconnected normally emptied it there. A root
    // the manager no longer holds has dropped its entry when it died.
    if (mRecordingRoot != nullptr && mObjectManager != nullptr && mObjectManager->getRoot() == mRecordingRoot &&
        core::ChangeRecorder::forObject(mRecordingRoot) == this)
        core::ChangeRecorder::unregisterRoot(mRecordingRoot);
    unregister();
}

// ---- virtual operations ----

core::ModelObject* Client::getObjectById(int32 id) {
    // Null until the login has produced an object manager, as in getRoot.
    return mObjectManager != nullptr ? mObjectManager->getObjectById(id) : nullptr;
}

const core::ReadOptions& Client::getReadOptions() {
    return *mReadOptions;
}

const core::WriteOptions& Client::getWriteOptions() {
    return core::messageWriteOptions();
}

core::Model* Client::getModel() {
    return mModel.get();
}

bool Client::isClient() {
    return true;
}

// With false, runWriter creates no semaphore and the login carries no name. An override that
// returns true makes the peer's sending subject to a shared count as well as the reader's own one.
bool Client::usesResponseQueueCapacitySemaphore() {
    return false;
}

String Client::makeQueueCapacitySemaphoreName() {
    std::array<uint8, base::core::UUID::BYTE_COUNT> bytes{};
    base::core::fillWithSystemRandomBytes(bytes.data(), bytes.size());
    // The name keeps its long-standing layout: eight little-endian 16-bit words, the version in word 3 and the
    // variant in word 4.
    auto patchWord = [&bytes](int word, unsigned keep, unsigned set) {
        // Reads a word low byte first, keeps the bits in `keep` and adds those in `set`. For word
        // 3, 0xABCD becomes 0x0BCD and then 0x4BCD; for word 4, 0xFFFF becomes 0x3FFF and then
        // 0xBFFF.
        unsigned value = bytes[2 * word] | (bytes[2 * word + 1] << 8);
        value = (value & keep) | set;
        bytes[2 * word] = static_cast<uint8>(value);
        bytes[2 * word + 1] = static_cast<uint8>(value >> 8);
    };
    patchWord(3, 0x0FFF, 0x4000);
    patchWord(4, 0x3FFF, 0x8000);
    StringBuilder name(QUEUE_CAPACITY_SEMAPHORE_PREFIX);
    name << base::core::UUID(bytes).toString();
    return String(name);
}

int32 Client::getResponseQueueCapacity() {
    // Used twice, as the initial count of the named semaphore and as the number of permits login
    // puts into mInFlight. Both must agree, because returnPermits gives one back to each per
    // message.
    return 2;
}

void Client::onLoginFailed(const Exception& exception) {
    StringBuilder line("Login failed: ");
    line << exception.getMessage();
    logLine(line);
}

void Client::onConnected() {}

void Client::onConnectionBroken(const Exception&) {
    // A broken connection needs the same cleaning up as an ordinary end, so an override has to see
    // that onDisconnected still runs.
    onDisconnected();
}

void Client::onDisconnected() {
    for (const SmartPtr<CustomBuffer>& buffer : mCustomBuffers)
        buffer->mClient = nullptr;
    retireQueueCapacitySemaphores();
    // The listener and the recording root are cleared once handled, so a second call, or the
    // destructor after this one, finds nothing left to undo.
    if (mListener != nullptr) {
        if (mObjectManager != nullptr)
            mObjectManager->removeListener(mListener.get());
        mListener.reset();
    }
    // Nothing recorded from now on would ever be sent.
    if (mRecordingRoot != nullptr) {
        core::ChangeRecorder::unregisterRoot(mRecordingRoot);
        mRecordingRoot = nullptr;
    }
}

SmartPtr<core::ObjectManager> Client::createObjectManager(core::ModelObject* root, core::User* user) {
    SmartPtr<core::DefaultObjectManager> manager = core::DefaultObjectManager::create(root);
    manager->addUser(user);
    return manager;
}

// Tells whether no synchronous call is open; the flag stays set while nested calls are still
// waiting.
bool Client::isNotWaitingForReply() {
    return !mWaitingForReply.load();
}

// ---- life cycle ----

void Client::start() {
    mWriterThread->start();
    mReaderThread->start();
}

void Client::disconnect() {
    // The exchange lets only the first caller go on. The flag is set before the connection closes,
    // so when the reader's read fails because of the close, handleReadFailure sees an intended end
    // and not a broken connection.
    if (mStopped.exchange(true))
        return;
    try {
        mConnection->close();
    } catch (const IOException&) {
        // The connection is going either way.
    }
    ScopedLock lock(mMutex);
    // The writer tests mStopped under this same lock just before it waits, so this wake-up cannot
    // fall between its test and its wait.
    mQueueChanged.notifyAll();
    // A synchronous call waits inside the manager's loop: one more action lets it see the stop.
    if (mWaitingForReply.load() && mObjectManager != nullptr)
        mObjectManager->postAction(std::make_unique<NoAction>());
}

void Client::shutdown() {
    // Joining threads that were never told to stop would wait for the application to close the connection.
    disconnect();
    // Both threads may still post actions to the object manager, so they have to be finished
    // before it is shut down.
    joinThread(*mWriterThread);
    joinThread(*mReaderThread);
    if (mObjectManager != nullptr)
        mObjectManager->shutdown();
}

void Client::stop() {
    disconnect();
    shutdown();
}

void Client::joinThread(base::core::Thread& thread) {
    // A thread that was never started has nothing to join, and one joining itself would wait
    // forever. A call from one of the client's own threads therefore skips that thread.
    if (thread.getState() == base::core::Thread::Started && !thread.isCurrentThread())
        thread.join();
}

// ---- writer ----

void Client::writerMain(void* client) {
    static_cast<Client*>(client)->runWriter();
}

// Runs the writer thread: the login first, then in turn a batch of requests and an exchange with
// mQueue. It ends when the client stops or a write fails, and settles the fate of the semaphores
// on its way out.
void Client::runWriter() {
    String semaphoreName;
    if (usesResponseQueueCapacitySemaphore()) {
        try {
            const String name = makeQueueCapacitySemaphoreName();
            std::unique_ptr<Semaphore> created = base::core::NamedSemaphore::create(name, getResponseQueueCapacity());
            ScopedLock lock(mMutex);
            mResponseQueueCapacity = std::move(created);
            // Set only after the semaphore exists, so a failed creation sends the login without a
            // name and the client goes on without this limit.
            semaphoreName = name;
        } catch (const Exception& e) {
            StringBuilder line("Could not create named semaphore for request queue capacity: ");
            line << e.getMessage();
            logLine(line);
        }
    }
    SmartPtr<protocol::LoginRequest> login(new protocol::LoginRequest());
    login->bindRelationships();
    login->setUserName(mUserName);
    login->setPassword(mPassword);
    login->setResponseQueueCapacitySemaphoreName(semaphoreName);
    std::vector<SmartPtr<protocol::Request>> batch;
    try {
        writeObject(login.get());
        mConnection->getObjectOutput().flush();
        // The gate also opens when the login fails. By then mStopped is set, so the loop below
        // ends before it writes anything.
        if (acquireUnlessStopped(mLoginGate)) {
            while (!mStopped.load()) {
                // Writes without holding mMutex, so the model thread can queue further requests
                // during a slow write.
                if (!writeRequests(batch))
                    break;
                batch.clear();
                ScopedLock lock(mMutex);
                if (mQueue.empty()) {
                    // With nothing left to send, the changes recorded meanwhile should go out. If
                    // an action is running, its actionFinished flushes them; otherwise the posted
                    // NoAction brings one about.
                    mWriterIdle = true;
                    if (mActionDepth == 0 && mObjectManager != nullptr)
                        mObjectManager->postAction(std::make_unique<NoAction>());
                    // Tested under the lock that disconnect takes to notify; without the test, a
                    // stop that came earlier would leave this thread waiting.
                    if (!mStopped.load())
                        mQueueChanged.wait(lock);
                }
                // Leaves mQueue with the emptied vector. A wake-up without new requests yields an
                // empty batch, which writeRequests accepts.
                batch.swap(mQueue);
            }
        }
    } catch (...) {
        // A write to a closed connection, for one: the reader's next read fails and ends the client.
        try {
            mConnection->close();
        } catch (const IOException&) {
        }
    }
    batch.clear();
    login.reset();
    ScopedLock lock(mMutex);
    // The later of this point and retireQueueCapacitySemaphores frees the semaphores, so neither
    // is destroyed while this thread may be waiting on it.
    mWriterFinished = true;
    if (mSemaphoresRetired) {
        mRequestQueueCapacity.reset();
        mResponseQueueCapacity.reset();
    }
}

// Returns false only when the client stops during the wait for a permit; the rest of the batch is
// then not sent. A failing write leaves by exception and is handled in runWriter.
bool Client::writeRequests(const std::vector<SmartPtr<protocol::Request>>& requests) {
    if (requests.empty())
        return true;
    io::ObjectOutput& output = mConnection->getObjectOutput();
    for (const SmartPtr<protocol::Request>& request : requests) {
        if (mRequestQueueCapacity != nullptr) {
            // Flushed before the wait, so the peer has all earlier requests while this thread is
            // blocked. Otherwise they could sit in the output buffer for as long as the wait
            // lasts.
            output.flush();
            if (!acquireUnlessStopped(*mRequestQueueCapacity))
                return false;
        }
        writeObject(request.get());
    }
    output.flush();
    return true;
}

void Client::writeObject(core::ModelObject* object) {
    core::writeObject(object, mConnection->getObjectOutput(), getWriteOptions());
}

bool Client::acquireUnlessStopped(Semaphore& semaphore) {
    for (;;) {
        // Tries before it looks at the flag, so a free permit is taken even after a stop and
        // callers test mStopped themselves. Without a permit, a stop is noticed after about 0.05
        // seconds.
        if (semaphore.tryAcquire(STOP_CHECK_INTERVAL))
            return true;
        if (mStopped.load())
            return false;
    }
}

// ---- reader ----

void Client::readerMain(void* client) {
    static_cast<Client*>(client)->runReader();
}

// Runs the reader thread. After a successful login it turns each message into an action for the
// model thread and does not touch the document itself.
void Client::runReader() {
    if (!login())
        return;
    try {
        core::ClassDefinition& objectClass = *protocol::ProtocolModel::instance().getCoreModule()->getObjectClass();
        while (!mStopped.load()) {
            SmartPtr<core::ModelObject> message;
            core::readObject(objectClass, message, mConnection->getObjectInput(), core::messageReadOptions());
            // Taken after the read, so with a capacity of 2 two messages can be posted and
            // unfinished while a third, already read, waits here. The permit comes back through
            // returnPermits.
            if (!acquireUnlessStopped(mInFlight))
                break;
            mObjectManager->postAction(std::make_unique<ProcessResponseAction>(this, message.get()));
        }
    } catch (const Exception& e) {
        handleReadFailure(e);
        return;
    } catch (...) {
        handleReadFailure(IOException("Unexpected failure while reading a message"));
        return;
    }
    // Reached when the stop flag ends the loop. A failed read returns above, after
    // handleReadFailure has posted its own closing action, so one path does not repeat the
    // other's.
    mObjectManager->postAction(std::make_unique<ShutdownAction>(this));
    disconnect();
}

// Works in two stages. A failure while reading the answer is reported by onLoginFailed right here;
// one while building the document goes through handleReadFailure. Either way the writer's gate is
// opened before false is returned, or the writer would sit there until it noticed the stop.
bool Client::login() {
    SmartPtr<protocol::LoginSucceededResponse> answer;
    try {
        SmartPtr<core::ModelObject> read;
        core::readObject(*protocol::SolvaneProtocolModule::getInstance()->getLoginResponseClass(), read,
                         mConnection->getObjectInput(), core::messageReadOptions());
        // Null stands for a refusal as well as for any unexpected class; only a refusal brings a
        // reason along.
        answer = dynamic_cast<protocol::LoginSucceededResponse*>(read.get());
        if (answer == nullptr) {
            auto* refused = dynamic_cast<protocol::LoginRefusedResponse*>(read.get());
            throw LoginRefusedException(refused != nullptr ? refused->getReason() : String());
        }
        const String& name = answer->getRequestQueueCapacitySemaphoreName();
        if (!name.isEmpty()) {
            // The name comes from the peer: only a plain name may reach the system.
            if (!isValidSemaphoreName(name)) {
                logLine(StringBuilder("Could not connect to request queue capacity semaphore") << ": invalid name");
            } else {
                try {
                    // A failure to open is only logged. The pointer then stays null and
                    // writeRequests sends without waiting for permits.
                    mRequestQueueCapacity = base::core::NamedSemaphore::open(name);
                } catch (const Exception& e) {
                    logLine(StringBuilder("Could not connect to request queue capacity semaphore") << e.getMessage());
                }
            }
        }
    } catch (const Exception& e) {
        // The flag goes first, so the writer finds it set when the gate opens. Since it is set
        // directly here, a later disconnect returns at its first test, which is why the connection
        // is closed below.
        mStopped.store(true);
        mLoginGate.release(1);
        try {
            mConnection->close();
        } catch (const IOException&) {
        }
        onLoginFailed(e);
        return false;
    } catch (...) {
        BASE_ABORT("Illegal state: Unknown exception throw when reading login response");
    }

    // Remembers whether the writer was let through, so that a failure further down does not open
    // the gate a second time.
    bool gateReleased = false;
    try {
        SmartPtr<core::ModelObject> root;
        // Uses the model's own classes, unlike the login answer around it, which was read with the
        // protocol's.
        core::readObjectFromData(*mModel->getCoreModule()->getObjectClass(), root, answer->getDocumentData(),
                                 core::documentReadOptions());
        if (root == nullptr)
            throw IOException("The login answer holds no document");
        {
            Registry& table = registry();
            std::lock_guard<std::mutex> lock(table.mutex);
            // Entered before the object manager is made, so forObject already finds this client
            // while createObjectManager and initialized run. If one of them fails, the entry stays
            // until the destructor removes it.
            table.clients[root.get()] = this;
        }
        mUser = new ClientUser(answer->getActualUserName(), answer->getUserId(), this);
        SmartPtr<core::ObjectManager> manager = createObjectManager(root.get(), mUser.get());
        if (manager == nullptr)
            throw IOException("No object manager for the document");
        manager->initialized();
        mReductionBuffer = new protocol::ProtocolReductionBuffer();
        // Assigned only once the manager is initialised. A failure before this line is reported as
        // a failed login, one after it as a broken connection, because handleReadFailure decides
        // by this pointer.
        mObjectManager = manager;
        mLoginGate.release(1);
        gateReleased = true;
        // Posted before runReader can post its first message, so the users, the listener and the
        // change recording are queued for setup ahead of it.
        mObjectManager->postAction(std::make_unique<InitObjectManagerAction>(this, answer.get()));
        // These are the permits runReader takes, one for each message.
        mInFlight.release(getResponseQueueCapacity());
    } catch (const Exception& e) {
        handleReadFailure(e);
        if (!gateReleased)
            mLoginGate.release(1);
        return false;
    }
    return true;
}

void Client::handleReadFailure(const Exception& exception) {
    // A read that fails after a stop is the expected end, so a ShutdownAction is enough; otherwise
    // the exception is passed on to whoever is told of the break. The action is posted before
    // disconnect in both cases.
    if (mStopped.load()) {
        if (mObjectManager != nullptr)
            mObjectManager->postAction(std::make_unique<ShutdownAction>(this));
    } else {
        try {
            mConnection->close();
        } catch (const IOException&) {
        }
        if (mObjectManager != nullptr)
            mObjectManager->postAction(std::make_unique<ConnectionBrokenAction>(this, exception));
        else
            onLoginFailed(exception);
    }
    disconnect();
}

// Gives back what one message took: a permit of the shared semaphore, if there is one, for the
// peer, and one of mInFlight for the reader. The lock is needed because retiring may free the
// shared semaphore at the same time.
void Client::returnPermits() {
    {
        ScopedLock lock(mMutex);
        if (mResponseQueueCapacity != nullptr)
            mResponseQueueCapacity->release(1);
    }
    mInFlight.release(1);
}

void Client::retireQueueCapacitySemaphores() {
    ScopedLock lock(mMutex);
    // Tells a writer that is still running to free the semaphores itself. A writer that was never
    // started will not set mWriterFinished, so its Created state is tested as well.
    mSemaphoresRetired = true;
    // The writer may still wait on the application's semaphore; it frees both when it returns.
    if (mWriterFinished || mWriterThread->getState() == base::core::Thread::Created) {
        mRequestQueueCapacity.reset();
        mResponseQueueCapacity.reset();
    }
}

void Client::unregister() {
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Searches by client and not by root: the root may be gone by now, and its address is neither
    // needed nor followed here.
    for (auto entry = table.clients.begin(); entry != table.clients.end();) {
        if (entry->second == this)
            entry = table.clients.erase(entry);
        else
            ++entry;
    }
}

// ---- traffic ----

void Client::sendRequest(protocol::Request* request) {
    // Called with null to send only what has been recorded. The mutex must be recursive, because
    // actionFinished calls this while already holding it.
    ScopedLock lock(mMutex);
    // A buffer may detach itself while it flushes.
    const std::vector<SmartPtr<CustomBuffer>> buffers = mCustomBuffers;
    // Custom buffers flush before the reduction buffer, so changes they record while flushing
    // still leave with this request.
    for (const SmartPtr<CustomBuffer>& buffer : buffers)
        buffer->flush();
    SmartPtr<protocol::Request> result;
    if (mReductionBuffer != nullptr)
        result = mReductionBuffer->flush(request);
    else
        result = request;
    // Null means there is nothing to send: no request was given and nothing was recorded. The
    // writer then stays marked idle.
    if (result == nullptr)
        return;
    // From here until the writer has drained the queue, finishing actions leave their changes in
    // the reduction buffer, where they gather for one later flush.
    mWriterIdle = false;
    mQueue.push_back(result);
    mQueueChanged.notifyAll();
}

bool Client::isWriterIdle() const {
    ScopedLock lock(mMutex);
    return mWriterIdle;
}

void Client::processResponse(core::ModelObject* object) {
    // Dispatched on the class definition: a failing dynamic_cast walks the C++ hierarchy comparing type names, and
    // this runs for every message from the peer. Objects are made by their definition, so the class is exact.
    const core::ClassDefinition* type = object->getClassDefinition();
    // The class test is what makes the unchecked casts below valid. Requests change the document
    // or answer with an error, while plain values are replies to synchronous calls.
    if (type->isSubclassOf(protocol::Request::getStaticClassDefinition()))
        protocol::execute(static_cast<protocol::Request&>(*object), *this);
    else if (type->isSubclassOf(protocol::ProtocolValue::getStaticClassDefinition()))
        setSyncReply(static_cast<protocol::ProtocolValue*>(object));
    // Anything else (a login message after the login) is ignored.
}

void Client::processResponses(const std::vector<SmartPtr<core::ModelObject>>& objects) {
    for (const SmartPtr<core::ModelObject>& object : objects)
        processResponse(object.get());
}

// ---- listener steps and user events ----

void Client::actionStarted() {
    ScopedLock lock(mMutex);
    // A depth and not a flag, since a synchronous call runs further actions inside the current
    // one.
    ++mActionDepth;
}

void Client::actionFinished() {
    ScopedLock lock(mMutex);
    // A busy writer is left alone: when it runs dry it sees either an action still running, which
    // ends here, or none, and then posts one that does.
    if (mWriterIdle)
        sendRequest(nullptr);
    --mActionDepth;
}

void Client::userAdded(protocol::UserInfo* info) {
    if (info == nullptr || mObjectManager == nullptr)
        return;
    SmartPtr<ClientUser> user(new ClientUser(info->getUserName(), info->getUserId(), this));
    mObjectManager->addUser(user.get());
}

void Client::userRemoved(int32 userId) {
    if (mObjectManager == nullptr)
        return;
    // An id without a user is ignored, so a repeated removal does no harm.
    if (core::User* user = mObjectManager->findUserById(userId))
        mObjectManager->removeUser(user);
}

// Runs on the model thread as the first step after the login. The users are added before the
// listener exists, so it is not told about them as if they had just joined.
void Client::initObjectManager(protocol::LoginSucceededResponse* response) {
    for (int32 i = 0; i < response->getUsersCount(); ++i)
        userAdded(response->getUser(i));
    mListener = new ClientObjectManagerListener(this);
    mObjectManager->addListener(mListener.get());
    // The action running now began before the listener existed and ends with its actionFinished.
    mListener->actionStarted(mObjectManager.get());
    // The change recording table belongs to this thread, so the document is entered here.
    if (core::ModelObject* root = mObjectManager->getRoot()) {
        // From here on changes to the document are reported to this client. The root is remembered
        // so that onDisconnected or the destructor can undo the entry.
        core::ChangeRecorder::registerRoot(root, this);
        mRecordingRoot = root;
    }
    // Comes last, so an override finds the users, the listener and the recording in place.
    onConnected();
}

// ---- custom buffers ----

void Client::addCustomBuffer(CustomBuffer* buffer) {
    if (buffer == nullptr)
        return;
    ScopedLock lock(mMutex);
    // There is no test for duplicates: a buffer added twice is flushed twice and has to be removed
    // twice.
    mCustomBuffers.emplace_back(buffer);
}

void Client::removeCustomBuffer(CustomBuffer* buffer) {
    // Declared outside the locked scope, so if this is the last reference, the buffer is destroyed
    // only after that scope has given up its lock.
    SmartPtr<CustomBuffer> removed;
    {
        ScopedLock lock(mMutex);
        auto found = std::find(mCustomBuffers.begin(), mCustomBuffers.end(), buffer);
        if (found == mCustomBuffers.end())
            return;
        removed = *found;
        mCustomBuffers.erase(found);
    }
}

// ---- change recording ----

namespace {

/// Appends a value change request of class R for the object's id and the definition's member id.
template <class R, class V>
void appendValueChange(protocol::ProtocolReductionBuffer* buffer, core::ModelObject* object,
                       const core::MemberDefinition* definition, const V& value) {
    if (buffer == nullptr)
        return;
    // The callers hold mMutex. The temporary pointer keeps the new request alive until append has
    // returned.
    buffer->append(protocol::makeValueChangeRequest<R>(object->getObjectId(), definition->getId(), value).get());
}

} // namespace

// Like the setters below, only records the change in the reduction buffer; it travels with the
// next sendRequest. Before the login there is no buffer and the change is not recorded.
void Client::setBoolValue(core::ModelObject* object, const core::BoolAttributeDefinition* definition, bool value) {
    ScopedLock lock(mMutex);
    if (mReductionBuffer != nullptr)
        mReductionBuffer->setBoolValue(object, definition, value);
}

void Client::setInt32Value(core::ModelObject* object, const core::Int32AttributeDefinition* definition, int32 value) {
    ScopedLock lock(mMutex);
    if (mReductionBuffer != nullptr)
        mReductionBuffer->setInt32Value(object, definition, value);
}

void Client::setInt64Value(core::ModelObject* object, const core::Int64AttributeDefinition* definition,
                           base::core::int64 value) {
    ScopedLock lock(mMutex);
    if (mReductionBuffer != nullptr)
        mReductionBuffer->setInt64Value(object, definition, value);
}

void Client::setFloatValue(core::ModelObject* object, const core::FloatAttributeDefinition* definition, float value) {
    ScopedLock lock(mMutex);
    if (mReductionBuffer != nullptr)
        mReductionBuffer->setFloatValue(object, definition, value);
}

void Client::setDoubleValue(core::ModelObject* object, const core::DoubleAttributeDefinition* definition,
                            double value) {
    ScopedLock lock(mMutex);
    if (mReductionBuffer != nullptr)
        mReductionBuffer->setDoubleValue(object, definition, value);
}

void Client::setStringValue(core::ModelObject* object, const core::StringAttributeDefinition* definition,
                            const String& value) {
    ScopedLock lock(mMutex);
    if (mReductionBuffer != nullptr)
        mReductionBuffer->setStringValue(object, definition, value);
}

// This and the array versions below build a request object themselves and append it, where the
// simple types above leave that to the reduction buffer.
void Client::recordUUIDValueChange(core::ModelObject* object, const core::UUIDAttributeDefinition* definition,
                                   const base::core::UUID& value) {
    ScopedLock lock(mMutex);
    appendValueChange<protocol::UUIDValueChangeRequest>(mReductionBuffer.get(), object, definition, value);
}

void Client::recordByteArrayValueChange(core::ModelObject* object, const core::ByteArrayAttributeDefinition* definition,
                                        const std::vector<uint8>& value) {
    ScopedLock lock(mMutex);
    appendValueChange<protocol::ByteArrayValueChangeRequest>(mReductionBuffer.get(), object, definition, value);
}

void Client::recordInt32ArrayValueChange(core::ModelObject* object,
                                         const core::Int32ArrayAttributeDefinition* definition,
                                         const std::vector<int32>& value) {
    ScopedLock lock(mMutex);
    appendValueChange<protocol::Int32ArrayValueChangeRequest>(mReductionBuffer.get(), object, definition, value);
}

void Client::recordFloatArrayValueChange(core::ModelObject* object,
                                         const core::FloatArrayAttributeDefinition* definition,
                                         const std::vector<float>& value) {
    ScopedLock lock(mMutex);
    appendValueChange<protocol::FloatArrayValueChangeRequest>(mReductionBuffer.get(), object, definition, value);
}

void Client::recordEnumValueChange(core::ModelObject* object, const core::EnumAttributeDefinition* definition,
                                   core::EnumValue* value) {
    ScopedLock lock(mMutex);
    // A null enum value has no ordinal to send, so nothing is recorded for it.
    if (mReductionBuffer == nullptr || value == nullptr)
        return;
    mReductionBuffer->append(
        protocol::makeEnumValueChangeRequest(object->getObjectId(), definition->getId(), value->getOrdinal()).get());
}

void Client::recordPointerChange(core::OneToOneRelationship* relationship, core::ModelObject* target) {
    ScopedLock lock(mMutex);
    if (mReductionBuffer == nullptr)
        return;
    // Objects and members travel as ids, which the peer resolves in its own copy; addresses mean
    // nothing there.
    const int32 objectId = relationship->getObject()->getObjectId();
    const int32 memberId = relationship->getDefinition()->getId();
    // Clearing a pointer has a request class of its own, so no object id has to be set aside to
    // mean null.
    if (target != nullptr) {
        SmartPtr<protocol::SetPointerValueToObjectChangeRequest> request(
            new protocol::SetPointerValueToObjectChangeRequest());
        request->bindRelationships();
        request->setObjectId(objectId);
        request->setPropertyId(memberId);
        request->setToObjectId(target->getObjectId());
        mReductionBuffer->append(request.get());
    } else {
        SmartPtr<protocol::SetPointerValueToNullChangeRequest> request(
            new protocol::SetPointerValueToNullChangeRequest());
        request->bindRelationships();
        request->setObjectId(objectId);
        request->setPropertyId(memberId);
        mReductionBuffer->append(request.get());
    }
}

void Client::invokeOperation(core::ModelObject* object, const core::OperationDefinition* operation,
                             const std::vector<SmartPtr<base::core::Object>>& arguments) {
    ScopedLock lock(mMutex);
    if (mReductionBuffer == nullptr || object == nullptr || operation == nullptr)
        return;
    // Goes into the same buffer as the value changes and does not wait for a result;
    // invokeOperationSync is the waiting form.
    mReductionBuffer->addInvokeOperation(object, operation, arguments, *this);
}

// ---- synchronous calls ----

SmartPtr<base::core::Object> Client::invokeOperationSync(core::ModelObject* object,
                                                         const core::OperationDefinition* operation,
                                                         const std::vector<SmartPtr<base::core::Object>>& arguments) {
    // Null is returned when the call cannot be made, when the answer is null or an error, and when
    // the client stops during the wait. Callers cannot tell these apart by the result.
    if (object == nullptr || operation == nullptr || mObjectManager == nullptr || mStopped.load())
        return nullptr;
    SyncReplySlot slot;
    // The slot lives on this stack frame and is listed before the request is sent, so the answer
    // finds it. The waiting flag is also set first, so a disconnect from now on knows to wake the
    // manager's loop.
    mReplySlots.push_back(&slot);
    mWaitingForReply.store(true);
    sendRequest(
        protocol::makeInvokeOperationRequest<protocol::SyncInvokeOperationRequest>(object, operation, arguments, *this)
            .get());
    return waitForSyncReply(slot);
}

// Runs the manager's actions on the calling thread until the answer is in. The answer itself
// arrives as such an action, so blocking here without running them would never end. These actions
// may start further synchronous calls.
SmartPtr<base::core::Object> Client::waitForSyncReply(SyncReplySlot& slot) {
    // The slot leaves the list however the wait ends, also by an exception from an action run meanwhile.
    struct Leave {
        Client& mClient;
        SyncReplySlot& mSlot;
        ~Leave() {
            // A slot left in the list would point into a stack frame that is gone, and the next
            // reply would be written there.
            std::vector<SyncReplySlot*>& slots = mClient.mReplySlots;
            slots.erase(std::remove(slots.begin(), slots.end(), &mSlot), slots.end());
            // Cleared only when no outer call is left, since this one may have been nested in
            // another.
            mClient.mWaitingForReply.store(!slots.empty());
        }
    } leave{*this, slot};
    while (!slot.mArrived && !mStopped.load() && mObjectManager != nullptr)
        mObjectManager->processPendingActions();
    // Still null when the stop ended the wait before an answer came.
    return slot.mReply;
}

namespace {

/// The oldest waiting call that has no answer yet, or null.
SyncReplySlot* firstUnanswered(const std::vector<SyncReplySlot*>& slots) {
    // Replies carry no call number here and are matched by order. If call A is waiting and an
    // action inside it makes call B, the first reply goes to A and the second to B. Both arrive in
    // B's loop; A finds its own already filled when B returns.
    for (SyncReplySlot* slot : slots) {
        if (!slot->mArrived)
            return slot;
    }
    return nullptr;
}

} // namespace

void Client::setSyncReply(protocol::ProtocolValue* value) {
    SyncReplySlot* slot = firstUnanswered(mReplySlots);
    if (slot == nullptr) {
        // Taken as an answer it would end the next call before its own answer came.
        logLine(StringBuilder("Dropped a reply that no synchronous call waits for: ")
                << value->getClassDefinition()->getName());
        return;
    }
    slot->mReply = protocol::toValue(*value, *this);
    // This flag and not mReply ends the wait, because null is a possible answer too.
    slot->mArrived = true;
}

// An error answer uses up its turn like any reply, so the replies after it still reach the calls
// they belong to.
void Client::setNullSyncReply() {
    SyncReplySlot* slot = firstUnanswered(mReplySlots);
    if (slot == nullptr) {
        logLine(StringBuilder("Dropped an error answer that no synchronous call waits for"));
        return;
    }
    slot->mReply.reset();
    slot->mArrived = true;
}

// ---- access ----

core::ModelObject* Client::getRoot() const {
    return mObjectManager != nullptr ? mObjectManager->getRoot() : nullptr;
}

// Finds the client through the root of the object's tree, and gives null when that root belongs to
// none. The lock covers the lookup only, so the caller must know that the client lives on while
// the pointer is used.
Client* Client::forObject(const core::ModelObject* object) {
    if (object == nullptr)
        return nullptr;
    const core::ModelObject* root = const_cast<core::ModelObject*>(object)->getRoot();
    Registry& table = registry();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.clients.find(root);
    return found != table.clients.end() ? found->second : nullptr;
}

// Accepts ASCII letters, digits, '-', '_' and '.', up to the maximum length: "queue-1.a" passes,
// while "", "/queue" and "a b" do not. Leaving out the slash keeps path separators away from the
// system call.
bool Client::isValidSemaphoreName(const String& name) {
    const int32 length = name.length();
    if (length < 1 || length > MAX_SEMAPHORE_NAME_LENGTH)
        return false;
    for (int32 i = 0; i < length; ++i) {
        // Compares whole code points, so an accented letter fails the ranges below as one
        // character.
        const base::core::char32 c = name.charAt(i);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace solvane::client
