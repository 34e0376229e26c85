#pragma once

// Aims: keep one local document in step with its authoritative copy in the application. A client logs in over a
// connection, decodes the document it receives, gives it an object manager, executes every request the
// application sends on that manager's thread, and sends the engine's own changes back in batches.
//
// Notes:
// - Two threads per client: the writer "Client Request" (the login request, then the queue) and the reader
//   "Client Response" (the login answer, then one message after the other). Everything else (actions, listener
//   calls, the hooks, change recording) runs on the object manager's thread.
// - Flow control: the client names a semaphore of its own in the login request (initial count 2, one count given
//   back per processed message) and takes one count of the application's semaphore before writing each request.
//   At most getResponseQueueCapacity() received messages wait for the object manager at once (mInFlight).
// - Changes recorded during an action leave when an action ends while the writer has nothing left to write; while
//   the writer is busy they wait, and a writer that runs dry outside any action posts an empty action so a flush
//   follows.
// - Stopping never hangs: every wait of the two threads re-checks the stop flag, so disconnect() ends them even
//   while the application withholds counts or the object manager is busy; the named semaphores are freed only
//   once the writer has finished with them.
// - A synchronous call keeps running the object manager's queue on its own thread until its answer arrives or the
//   client stops. Calls may nest (an action run during the wait makes one); each has its own reply slot, and answers
//   go to the waiting calls in the order they were sent. An answer or "error_value" that arrives while no call
//   waits is dropped with a log line.
// - Input is checked where it enters: a request the document cannot take (unknown object or member, a member of
//   another kind or value type, an enumeration value that does not exist) is refused with an "Unsupported
//   operation: " log line and changes nothing, whatever the assertion mode; a semaphore name from the peer is
//   validated before it is opened.

#include "base/core/Condition.h"
#include "base/core/Exception.h"
#include "base/core/Object.h"
#include "base/core/RecursiveMutex.h"
#include "base/core/Semaphore.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Thread.h"
#include "base/core/Types.h"
#include "solvane/lib/client-server/ClientOrServer.h"
#include "solvane/lib/client-server/ServerConnection.h"
#include "solvane/lib/core/ChangeRecorder.h"
#include "solvane/lib/core/Model.h"
#include "solvane/lib/core/ModelObject.h"
#include "solvane/lib/core/ObjectIdMap.h"
#include "solvane/lib/core/ObjectManager.h"
#include "solvane/lib/core/User.h"

#include <atomic>
#include <memory>
#include <vector>

namespace solvane::protocol {
class LoginSucceededResponse;
class ProtocolReductionBuffer;
class ProtocolValue;
class Request;
class UserInfo;
} // namespace solvane::protocol

namespace solvane::client {

class ClientObjectManagerListener;
class ClientReadOptions;
class ClientUser;
class CustomBuffer;

/// The answer of one waiting synchronous call.
struct SyncReplySlot {
    bool mArrived = false;                         ///< the answer (or an "error_value") has come
    base::core::SmartPtr<base::core::Object> mReply; ///< the answer's value, or null
};

/// The synchronisation client of one document; see the notes at the top of this header.
class Client : public base::core::Object,
               public protocol::ClientOrServer,
               public core::ObjectIdMap,
               public core::ChangeRecorder {
public:
    /// The prefix of the client's own queue-capacity semaphore name; a UUID text follows.
    static constexpr const char* QUEUE_CAPACITY_SEMAPHORE_PREFIX = "solvane-queue-capacity-";
    /// The longest semaphore name accepted from the application, in characters.
    static constexpr base::core::int32 MAX_SEMAPHORE_NAME_LENGTH = 200;

    /// A client of `connection` logging in with the user name and password, decoding documents against `model`.
    /// Makes its two threads (not started); sends nothing.
    Client(ServerConnection* connection, const base::core::String& userName, const base::core::String& password,
           core::Model* model);
    /// Stops both threads, frees what is left and drops the client's registry entries.
    ~Client() override;

    // ---- virtual operations ----

    /// The live object with this id in the document, or null (also before login).
    core::ModelObject* getObjectById(base::core::int32 id) override;
    /// The client's read options (every member; external references are object ids).
    const core::ReadOptions& getReadOptions() override;
    /// The message write options (transient members, "managed_object_ID" among them, left out).
    const core::WriteOptions& getWriteOptions() override;
    /// The model documents are decoded against.
    core::Model* getModel() override;
    /// True.
    bool isClient() override;
    /// False: only the project document client gives the application a semaphore of its own.
    virtual bool usesResponseQueueCapacitySemaphore();
    /// A new name "solvane-queue-capacity-" followed by a random UUID text from the system's random source.
    virtual base::core::String makeQueueCapacitySemaphoreName();
    /// 2: the initial count of the client's own semaphore and the number of in-flight permits.
    virtual base::core::int32 getResponseQueueCapacity();
    /// Writes "Login failed: " and the exception's message to the standard-error log stream.
    virtual void onLoginFailed(const base::core::Exception& exception);
    /// Nothing; on the object manager's thread once the manager is initialised.
    virtual void onConnected();
    /// onDisconnected; on the object manager's thread when the connection broke.
    virtual void onConnectionBroken(const base::core::Exception& exception);
    /// Clean-up after the connection has ended, on the object manager's thread: detaches the custom buffers,
    /// retires both named semaphores, removes the listener and drops the client's registry entries.
    virtual void onDisconnected();
    /// A DefaultObjectManager on its own thread with `root` as document and `user` added.
    virtual base::core::SmartPtr<core::ObjectManager> createObjectManager(core::ModelObject* root, core::User* user);
    /// True unless a synchronous call waits for its reply.
    virtual bool isNotWaitingForReply();

    // ---- life cycle ----

    /// Starts the writer, then the reader.
    void start();
    /// Stops both threads once: sets the stop flag, closes the connection and wakes the writer.
    void disconnect();
    /// Stops (see disconnect), joins the writer and the reader, then shuts the object manager down.
    void shutdown();
    /// disconnect(), then shutdown().
    void stop();
    /// Whether the client was stopped.
    bool isStopped() const { return mStopped.load(); }
    /// True while the writer has sent everything and waits for the next request.
    bool isWriterIdle() const;

    // ---- traffic ----

    /// Flushes the custom buffers and the pending changes, with `request` (may be null) last, into the queue.
    void sendRequest(protocol::Request* request);
    /// Executes a received object on the object manager's thread: a request is executed, a protocol value answers
    /// the waiting synchronous call (dropped when none waits), anything else is ignored.
    void processResponse(core::ModelObject* object);
    /// processResponse for each object, in order.
    void processResponses(const std::vector<base::core::SmartPtr<core::ModelObject>>& objects);
    /// Writes one object to the connection with the message write options.
    void writeObject(core::ModelObject* object);
    /// Writes the requests in order as the writer does: one count of the application's semaphore before each.
    /// False when the client stopped before all were written.
    bool writeRequests(const std::vector<base::core::SmartPtr<protocol::Request>>& requests);

    // ---- listener steps and user events ----

    /// One more action is open.
    void actionStarted();
    /// An action ends: flushes when the writer is idle, then one action less is open.
    void actionFinished();
    /// A user of the document joined: a ClientUser is added to the object manager. Null adds nothing.
    void userAdded(protocol::UserInfo* info);
    /// The first user with this id leaves the object manager; an unknown id removes nothing.
    void userRemoved(base::core::int32 userId);
    /// Adds the users of the login answer, registers the listener and calls onConnected (InitObjectManagerAction).
    void initObjectManager(protocol::LoginSucceededResponse* response);

    // ---- custom buffers ----

    /// Appends `buffer` (counted).
    void addCustomBuffer(CustomBuffer* buffer);
    /// Removes the first entry equal to `buffer`, keeping the order of the rest.
    void removeCustomBuffer(CustomBuffer* buffer);

    // ---- change recording (the object model's ChangeRecorder), on the object manager's thread ----
    // Reducible values are coalesced per object and member until the next flush; everything else keeps its order.
    // Before login and after the connection ended nothing is recorded.

    /// Records a bool change with the reduction buffer's rule.
    void setBoolValue(core::ModelObject* object, const core::BoolAttributeDefinition* definition, bool value) override;
    /// Records an int32 change with the reduction buffer's rule.
    void setInt32Value(core::ModelObject* object, const core::Int32AttributeDefinition* definition,
                       base::core::int32 value) override;
    /// Records an int64 change with the reduction buffer's rule.
    void setInt64Value(core::ModelObject* object, const core::Int64AttributeDefinition* definition,
                       base::core::int64 value) override;
    /// Records a float change with the reduction buffer's rule.
    void setFloatValue(core::ModelObject* object, const core::FloatAttributeDefinition* definition,
                       float value) override;
    /// Records a double change with the reduction buffer's rule.
    void setDoubleValue(core::ModelObject* object, const core::DoubleAttributeDefinition* definition,
                        double value) override;
    /// Records a String change with the reduction buffer's rule.
    void setStringValue(core::ModelObject* object, const core::StringAttributeDefinition* definition,
                        const base::core::String& value) override;
    /// Appends a UUID value change request.
    void recordUUIDValueChange(core::ModelObject* object, const core::UUIDAttributeDefinition* definition,
                               const base::core::UUID& value) override;
    /// Appends a byte array value change request.
    void recordByteArrayValueChange(core::ModelObject* object, const core::ByteArrayAttributeDefinition* definition,
                                    const std::vector<base::core::uint8>& value) override;
    /// Appends an int32 array value change request.
    void recordInt32ArrayValueChange(core::ModelObject* object, const core::Int32ArrayAttributeDefinition* definition,
                                     const std::vector<base::core::int32>& value) override;
    /// Appends a float array value change request.
    void recordFloatArrayValueChange(core::ModelObject* object, const core::FloatArrayAttributeDefinition* definition,
                                     const std::vector<float>& value) override;
    /// Appends an enumeration value change request carrying the value's ordinal.
    void recordEnumValueChange(core::ModelObject* object, const core::EnumAttributeDefinition* definition,
                               core::EnumValue* value) override;
    /// Appends a pointer change request: to the target's id, or to null.
    void recordPointerChange(core::OneToOneRelationship* relationship, core::ModelObject* target) override;
    /// Queues a call of an operation the application implements (coalesced when the operation is reducible).
    void invokeOperation(core::ModelObject* object, const core::OperationDefinition* operation,
                         const std::vector<base::core::SmartPtr<base::core::Object>>& arguments) override;

    // ---- synchronous calls, on the object manager's thread ----

    /// Sends the pending changes with a synchronous call last, then waits for the application's answer; the
    /// answer's value, or null (a null, void or error answer, or the client stopped while waiting).
    base::core::SmartPtr<base::core::Object>
    invokeOperationSync(core::ModelObject* object, const core::OperationDefinition* operation,
                        const std::vector<base::core::SmartPtr<base::core::Object>>& arguments);
    /// Runs the object manager's pending actions until the answer for `slot` has arrived or the client stopped,
    /// then takes the answer out and returns it.
    base::core::SmartPtr<base::core::Object> waitForSyncReply(SyncReplySlot& slot);
    /// The answer to the oldest waiting call that has none yet is `value`'s value (the application answers calls
    /// in the order it received them); dropped with a log line when no call waits.
    void setSyncReply(protocol::ProtocolValue* value);
    /// That call ends with no value (an "error_value"); dropped with a log line when no call waits.
    void setNullSyncReply();

    // ---- access ----

    /// The object manager, or null before login.
    core::ObjectManager* getObjectManager() const { return mObjectManager.get(); }
    /// The decoded document, or null before login.
    core::ModelObject* getRoot() const;
    /// The client's own user, or null before login.
    ClientUser* getUser() const { return mUser.get(); }
    /// The client whose document contains `object`, or null: looks the object's root up in the process-wide
    /// registry that a client fills at login and empties when it disconnects or goes.
    static Client* forObject(const core::ModelObject* object);
    /// Whether `name` may name a semaphore: 1 to MAX_SEMAPHORE_NAME_LENGTH ASCII letters, digits, '-', '_', '.'.
    static bool isValidSemaphoreName(const base::core::String& name);

private:
    friend class ProcessResponseAction;

    /// The writer thread's function.
    static void writerMain(void* client);
    /// The reader thread's function.
    static void readerMain(void* client);
    /// The writer: login request, gate, then the queue.
    void runWriter();
    /// The reader: login answer, then messages.
    void runReader();
    /// Reads and applies the login answer; false when the login failed (already handled).
    bool login();
    /// A read or post failed after the login answer: ends the client's traffic.
    void handleReadFailure(const base::core::Exception& exception);
    /// Takes one count of `semaphore`, re-checking the stop flag while it waits; false when stopped first.
    bool acquireUnlessStopped(base::core::Semaphore& semaphore);
    /// Gives back the permits of one processed (or dropped) message.
    void returnPermits();
    /// The named semaphores are done with: freed now when the writer has ended, else when it ends.
    void retireQueueCapacitySemaphores();
    /// Drops the registry entries that name this client.
    void unregister();
    /// Joins `thread` unless it is the calling thread or was never started.
    static void joinThread(base::core::Thread& thread);

    base::core::SmartPtr<ServerConnection> mConnection;
    base::core::SmartPtr<core::ObjectManager> mObjectManager;
    base::core::SmartPtr<core::Model> mModel;
    base::core::String mUserName;
    base::core::String mPassword;
    base::core::SmartPtr<ClientUser> mUser;
    std::vector<base::core::SmartPtr<protocol::Request>> mQueue;
    /// Set while a synchronous call waits; read by disconnect on any thread.
    std::atomic<bool> mWaitingForReply{false};
    /// The reply slots of the waiting synchronous calls, oldest first (model thread only). A call started while
    /// another waits has a slot of its own, so neither takes the other's answer.
    std::vector<SyncReplySlot*> mReplySlots;
    std::atomic<bool> mStopped{false};
    base::core::int32 mActionDepth = 0;
    bool mWriterIdle = false;
    base::core::SmartPtr<protocol::ProtocolReductionBuffer> mReductionBuffer;
    base::core::Semaphore mLoginGate;
    base::core::SmartPtr<ClientObjectManagerListener> mListener;
    mutable base::core::RecursiveMutex mMutex;
    base::core::Condition mQueueChanged;
    base::core::SmartPtr<ClientReadOptions> mReadOptions;
    std::unique_ptr<base::core::Semaphore> mRequestQueueCapacity;
    std::unique_ptr<base::core::Semaphore> mResponseQueueCapacity;
    base::core::Semaphore mInFlight;
    std::vector<base::core::SmartPtr<CustomBuffer>> mCustomBuffers;
    /// Set under mMutex when the writer has returned; it no longer touches the named semaphores.
    bool mWriterFinished = false;
    /// Set under mMutex once the named semaphores are no longer needed.
    bool mSemaphoresRetired = false;
    /// The document root this client registered with the object model's change recording, or null.
    core::ModelObject* mRecordingRoot = nullptr;
    base::core::SmartPtr<base::core::GenericThread> mWriterThread;
    base::core::SmartPtr<base::core::GenericThread> mReaderThread;
};

} // namespace solvane::client
