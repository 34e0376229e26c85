/*
 * Connects the engine to one document, either as a live project or for a render. A factory opens
 * the socket and sends the sample rate and block size, createObjectManager installs the shared
 * memory and the object manager, and onConnected builds and starts the engine on the device. A
 * null configuration pointer marks render mode throughout: the client then owns its device, and
 * its failures end the process. With a configuration, the device belongs to that configuration,
 * and refused logins and lost connections are passed on to it. The current shared memory client is
 * process-wide state behind a mutex.
 */
#include "engine/slave/model/EngineDocumentClient.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/SharedMemory.h"
#include "base/core/Socket.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/DummyAudioHostApiIoDevice.h"
#include "engine/slave/model/EngineConfiguration.h"
#include "engine/slave/model/EngineConfigurationClient.h"
#include "engine/slave/model/EngineDocumentObjectManager.h"
#include "engine/slave/model/EngineServerConnection.h"
#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/plugin/ProcessPluginHost.h"
#include "pluginhost/lib/PluginManager.h"

#include <cmath>
#include <exception>
#include <mutex>

namespace vnl::core {

using base::core::int32;
using base::core::IOException;
using base::core::SmartPtr;
using base::core::StringBuilder;

namespace {

// Guards the pointer below, which is replaced at each project login.
std::mutex gSharedMemoryLock;
SmartPtr<base::core::SharedMemoryClient> gSharedMemoryClient;

int32 roundedRate(double rate) {
    // NaN, infinities, negative rates and rates above the int32 range become 0, since converting
    // them would not give a usable integer. Otherwise the nearest whole rate is taken: 44099.6
    // gives 44100.
    if (!std::isfinite(rate) || rate < 0.0 || rate > 2147483647.0)
        return 0;
    return static_cast<int32>(std::lround(rate));
}

/// The socket of a project connection: handshake by the service id, the byte 1 (with the object streams), then
/// the sample rate and the block size.
SmartPtr<EngineServerConnection> openProjectConnection(int32 port, int32 serviceId, int32 rate, int32 block) {
    SmartPtr<base::core::Socket> socket = base::core::Socket::openLocal(port);
    // The service handshake must be finished before the two numbers go out, because the peer reads
    // them from the same stream.
    socket->connectToService(serviceId);
    SmartPtr<EngineServerConnection> connection = EngineServerConnection::forSocket(socket.get());
    base::core::OutputStream& out = *socket->getOutputStream();
    // Each value takes four bytes, high byte first: 44100 goes out as 00 00 AC 44. The rate comes
    // before the block size, and the flush pushes both out before the client starts using the
    // connection.
    out.writeInt32BigEndian(rate);
    out.writeInt32BigEndian(block);
    out.flush();
    return connection;
}

} // namespace

// Checks values that come from the document before anything is mapped with them: the name must
// have the accepted form, and both sizes must be positive.
bool isValidSharedMemoryLayout(const base::core::String& name, int32 blockSize, int32 initialBlocks) {
    if (!solvane::client::Client::isValidSemaphoreName(name) || blockSize <= 0 || initialBlocks <= 0)
        return false;
    // The largest chunk the 8-bit chunk index can name must still have a size inside 64 bits.
    const unsigned __int128 largest = static_cast<unsigned __int128>(blockSize) *
                                      static_cast<unsigned __int128>(initialBlocks) *
                                      (static_cast<unsigned __int128>(1) << 30);
    // The product is formed in 128 bits so that it cannot wrap before the comparison. Blocks of
    // 2^20 bytes with 2^13 initial blocks reach 2^63 and pass; with 2^14 they reach 2^64, one more
    // than the limit, and are refused.
    return largest <= static_cast<unsigned __int128>(UINT64_MAX);
}

base::core::SharedMemoryClient* currentSharedMemoryClient() {
    std::lock_guard<std::mutex> guard(gSharedMemoryLock);
    return gSharedMemoryClient.get();
}

void setCurrentSharedMemoryClient(base::core::SharedMemoryClient* client) {
    // Declared before the guard, so it is destroyed after the mutex is released. If this was the
    // last reference, the old client is torn down outside the lock.
    SmartPtr<base::core::SharedMemoryClient> previous;
    std::lock_guard<std::mutex> guard(gSharedMemoryLock);
    previous = gSharedMemoryClient;
    gSharedMemoryClient = client;
}

SmartPtr<EngineDocumentClient>
EngineDocumentClient::createForProject(engine_configuration::EngineConfiguration* configuration, int32 port,
                                       solvane::core::Model* model, int32 serviceId,
                                       solvane::core::EventDrivenThread* thread) {
    // The device must already be open, because its rate and block size are part of the
    // connection's opening bytes.
    engine::IoDevice* device = configuration->getIoDevice();
    if (device == nullptr)
        throw IOException("No audio device is open");
    SmartPtr<EngineServerConnection> connection =
        openProjectConnection(port, serviceId, roundedRate(device->sampleRate()), device->blockSize());
    // Passing the configuration makes this a live project client, which leaves the device running
    // when it is destroyed.
    return new EngineDocumentClient(connection.get(), model, device, configuration, serviceId, thread);
}

SmartPtr<EngineDocumentClient> EngineDocumentClient::createForRender(int32 port, solvane::core::Model* model,
                                                                     int32 serviceId, int32 sampleRate,
                                                                     int32 blockSize, const base::core::String& host32,
                                                                     const base::core::String& host64,
                                                                     solvane::core::EventDrivenThread* thread) {
    SmartPtr<base::core::Socket> socket = base::core::Socket::openLocal(port);
    socket->connectToService(serviceId);
    SmartPtr<EngineServerConnection> connection = EngineServerConnection::forSocket(socket.get());
    SmartPtr<preferences::DummyAudioHostApiIoDevice> device =
        new preferences::DummyAudioHostApiIoDevice(sampleRate, blockSize, 16, 16);
    // Paced at real time until an engine runs the transport; then as fast as the graph goes.
    device->setRealTime(false, 1.0);
    // The stand-alone device runs before the client exists, so onConnected finds it open.
    device->open();
    device->start();
    base::core::OutputStream& out = *socket->getOutputStream();
    out.writeInt32BigEndian(sampleRate);
    out.writeInt32BigEndian(blockSize);
    out.flush();
    // The null configuration selects render mode, and the destructor then stops and closes this
    // device.
    SmartPtr<EngineDocumentClient> client =
        new EngineDocumentClient(connection.get(), model, device.get(), nullptr, serviceId, thread);
    // There is no configuration to ask for the plug-in host programs, so the client keeps the
    // paths until onConnected hands them to the plug-in manager.
    client->mPluginHostExecutable32 = host32;
    client->mPluginHostExecutable64 = host64;
    return client;
}

EngineDocumentClient::EngineDocumentClient(solvane::client::ServerConnection* connection,
                                           solvane::core::Model* model, engine::IoDevice* device,
                                           engine_configuration::EngineConfiguration* configuration, int32 serviceId,
                                           solvane::core::EventDrivenThread* thread)
    : Client(connection, "", "", model), mDevice(device), mObjectManagerThread(thread),
      mEngineConfiguration(configuration), mServiceId(serviceId) {}

// Tears down from the outside in: the object manager stops first, then the engine, and the device
// last, so nothing is still using a part when it goes.
EngineDocumentClient::~EngineDocumentClient() {
    auto* manager = dynamic_cast<EngineDocumentObjectManager*>(getObjectManager());
    if (manager != nullptr) {
        manager->markShuttingDown();
        manager->shutdown();
    }
    if (mEngine != nullptr) {
        mEngine->stop();
        // The manager outlives the engine here, so its link to the engine is cut before the engine
        // is deleted.
        if (manager != nullptr)
            manager->detachEngine();
        // Nothing queued from here on can reach the graph the engine takes with it.
        engine::exchangeCurrentNodeManager(nullptr);
        mEngine = nullptr;
    }
    // Only a render client closes the device; a live project's device stays open for the next
    // project.
    if (mEngineConfiguration == nullptr && mDevice != nullptr) {
        mDevice->stop();
        mDevice->close();
    }
    mEngineConfiguration = nullptr;
    mDevice = nullptr;
}

bool EngineDocumentClient::usesResponseQueueCapacitySemaphore() {
    return true;
}

void EngineDocumentClient::stopEngine() {
    if (mEngine != nullptr)
        mEngine->stop();
}

void EngineDocumentClient::onLoginFailed(const base::core::Exception& exception) {
    base::core::standardErrorStream().writeLine(StringBuilder().append("Login failed: ").append(exception.getMessage()));
    if (mEngineConfiguration == nullptr) {
        engine::requestProcessExit(1);
        return;
    }
    if (solvane::core::ObjectManager* manager = solvane::core::ObjectManager::forObject(mEngineConfiguration)) {
        // The posted function holds a reference to this client, so it survives until the
        // configuration's object manager has run the function. Posting also moves the release of
        // the client out of its own callback.
        SmartPtr<EngineDocumentClient> self(this);
        engine_configuration::EngineConfiguration* configuration = mEngineConfiguration;
        manager->postFunction([self, configuration](solvane::core::ObjectManager*) {
            configuration->onProjectLoginRefused(self.get());
        });
    }
}

void EngineDocumentClient::onConnected() {
    // The device can be closed between opening the connection and the end of the login, so it is
    // checked again here.
    if (mDevice == nullptr || !mDevice->isOpen()) {
        base::core::standardErrorStream().writeLine(
            "Not connecting to project because the audio device is no longer open");
        disconnect();
        return;
    }
    auto* document = dynamic_cast<VantelDocument*>(getRoot());
    auto* manager = dynamic_cast<EngineDocumentObjectManager*>(getObjectManager());
    if (document == nullptr || manager == nullptr) {
        base::core::standardErrorStream().writeLine("Not connecting to project: the document is not a project");
        disconnect();
        return;
    }
    // Any earlier engine is destroyed before the new one is constructed, so two engines never
    // exist side by side in this client.
    mEngine = nullptr;
    mEngine = std::make_unique<VantelEngine>(document, manager, mDevice.get());
    mEngine->enableWorkerIndex(true);
    // Plug-ins that may not run in the engine need the host programs before the project can load one.
    if (mEngineConfiguration != nullptr) {
        engine::PluginManager::getInstance().setHostExecutables(mEngineConfiguration->getPluginHostExecutable32(),
                                                                mEngineConfiguration->getPluginHostExecutable64());
    } else {
        engine::PluginManager::getInstance().setHostExecutables(mPluginHostExecutable32, mPluginHostExecutable64);
    }
    // The graph is built from the application's document here; whatever refuses it ends this project's open, not
    // the thread every project and the configuration share.
    try {
        mEngine->start();
    } catch (const base::core::Exception& failure) {
        abandonOpen(failure.getMessage());
        return;
    } catch (const base::core::AssertionFailedException& failure) {
        // A failed assertion that throws (throw mode, or "Throw" in the dialog) ends this open like any failure.
        abandonOpen(failure.getMessage());
        return;
    } catch (const std::exception& failure) {
        abandonOpen(base::core::String(failure.what()));
        return;
    }
    // The active project may have changed while this one was logging in. The configuration
    // compares the ids and drops this client if it is no longer the wanted one.
    if (mEngineConfiguration != nullptr) {
        base::core::standardOutputStream().writeLine(StringBuilder().append("Connected to project ").append(mServiceId));
        mEngineConfiguration->disconnectFromProject();
    }
}

void EngineDocumentClient::abandonOpen(const base::core::String& reason) {
    base::core::standardErrorStream().writeLine(
        StringBuilder().append("Could not start the project's engine: ").append(reason));
    // A start that failed after attaching must not leave the half-built graph running; the engine itself goes
    // with this client.
    mEngine->stop();
    // A live project only loses its connection here; the process and the configuration carry on.
    disconnect();
    // Render mode has nothing left to render.
    if (mEngineConfiguration == nullptr)
        engine::requestProcessExit(1);
}

void EngineDocumentClient::onConnectionBroken(const base::core::Exception& exception) {
    Client::onConnectionBroken(exception);
    if (mEngineConfiguration == nullptr) {
        // For a render, the end of the connection is the normal end of the job, hence exit code 0.
        engine::requestProcessExit(0);
        return;
    }
    // A peer that closed the connection leaves the exception without a message: the reason is said here.
    const bool closed = dynamic_cast<const base::core::ConnectionClosedException*>(&exception) != nullptr;
    // The closed case is tested first, then an empty message, so the log line always names some
    // reason.
    const base::core::String reason = closed ? base::core::String("the application closed it")
                                      : exception.getMessage().length() == 0 ? base::core::String("no reason was given")
                                                                             : exception.getMessage();
    base::core::standardErrorStream().writeLine(
        StringBuilder().append("Lost the connection to project ").append(mServiceId).append(": ").append(reason));
    // Losing any connection to the application ends the engine: the configuration shuts down as if its own
    // connection had broken. The shutdown lets go of this client, which must outlive the call.
    SmartPtr<EngineDocumentClient> self(this);
    // The configuration's client is found through the object it mirrors. Its handler records the
    // exit code and shuts the configuration down; if no such client is found, the exit is
    // requested directly.
    if (auto* configurationClient = dynamic_cast<engine_configuration::EngineConfigurationClient*>(
            solvane::client::Client::forObject(mEngineConfiguration)))
        configurationClient->onConnectionBroken(exception);
    else
        engine::requestProcessExit(0);
}

SmartPtr<solvane::core::ObjectManager> EngineDocumentClient::createObjectManager(solvane::core::ModelObject* root,
                                                                                 solvane::core::User* user) {
    SmartPtr<base::core::SharedMemoryClient> memory;
    if (auto* document = dynamic_cast<VantelDocument*>(root)) {
        const base::core::String& name = document->getEngineSharedMemoryName();
        const int32 blockSize = document->getEngineSharedMemoryBlockSize();
        const int32 blocks = document->getEngineSharedMemoryNumInitialBlocks();
        if (isValidSharedMemoryLayout(name, blockSize, blocks)) {
            memory = new base::core::SharedMemoryClient(name, blockSize, blocks);
            try {
                // Touching the first chunk maps it now, so a failure is logged at login. The
                // client object is kept and installed even then.
                memory->getChunk(0);
            } catch (const IOException& failure) {
                base::core::standardErrorStream().writeLine(
                    StringBuilder().append("Engine shared memory not mapped: ").append(failure.getMessage()));
            }
        } else if (!name.isEmpty() || blockSize != 0 || blocks != 0) {
            // Reached only when some value was given but the layout is invalid. A document that
            // leaves all three unset simply runs without shared memory, and nothing is logged.
            base::core::standardErrorStream().writeLine(StringBuilder()
                                                            .append("Refused engine shared memory \"")
                                                            .append(name)
                                                            .append("\" of ")
                                                            .append(blocks)
                                                            .append(" blocks of ")
                                                            .append(blockSize)
                                                            .append(" bytes"));
        }
    }
    // Runs even with null, so memory from an earlier project does not stay current for a document
    // that offers none.
    setCurrentSharedMemoryClient(memory.get());
    solvane::core::ObjectManager* parent = nullptr;
    // A live project's manager gets the configuration's manager as its parent; in render mode the
    // parent stays null.
    if (mEngineConfiguration != nullptr)
        parent = solvane::core::ObjectManager::forObject(mEngineConfiguration);
    SmartPtr<EngineDocumentObjectManager> manager = new EngineDocumentObjectManager(this, parent);
    manager->setRoot(root, mObjectManagerThread);
    manager->addUser(user);
    return manager.get();
}

} // namespace vnl::core
