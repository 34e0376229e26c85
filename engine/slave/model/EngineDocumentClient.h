#pragma once

// Aims: the client of one project's document. It logs in over the project's own connection (handshake by the
// project's service id, the byte 1, the sample rate and block size), maps the application's engine shared memory,
// gives the document an EngineDocumentObjectManager on the engine's "Object Manager" thread and, once the tree
// exists, creates and starts the project's VantelEngine on the audio device.
//
// Notes:
// - Normal mode: the engine configuration makes the client and hears of a refused login (it retries) and of the
//   connection's end (the configuration's own shutdown). Render mode: the client has its own test device; a
//   refused login ends the process with exit code 1 and the end of the connection with exit code 0.
// - The shared-memory figures come from the peer: the name must be a valid object name and the block size and
//   initial block count positive with the chunks' sizes inside 64 bits, else no shared memory is mapped.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "solvane/lib/client-server/Client.h"
#include "solvane/lib/core/EventDrivenThread.h"

namespace base::core {
class SharedMemoryClient;
}

#include <memory>

namespace engine {
class IoDevice;
}
namespace vnl::engine_configuration {
class EngineConfiguration;
}

namespace vnl::core {

class EngineDocumentObjectManager;
class VantelEngine;

/// The client of a project document; see the notes at the top of this header.
class EngineDocumentClient : public solvane::client::Client {
public:
    /// A client of project `serviceId` for `configuration`, on its open device (threads not started).
    /// IOException when the socket, the handshake or the preamble fails.
    static base::core::SmartPtr<EngineDocumentClient>
    createForProject(engine_configuration::EngineConfiguration* configuration, base::core::int32 port,
                     solvane::core::Model* model, base::core::int32 serviceId,
                     solvane::core::EventDrivenThread* thread);
    /// A render-mode client with a test device at `sampleRate` and `blockSize`, opened and started
    /// (threads not started). IOException when the socket, the handshake, the device or the preamble fails.
    static base::core::SmartPtr<EngineDocumentClient>
    createForRender(base::core::int32 port, solvane::core::Model* model, base::core::int32 serviceId,
                    base::core::int32 sampleRate, base::core::int32 blockSize, const base::core::String& host32,
                    const base::core::String& host64, solvane::core::EventDrivenThread* thread);

    ~EngineDocumentClient() override;

    /// True: the login names a queue-capacity semaphore of the engine's own.
    bool usesResponseQueueCapacitySemaphore() override;
    /// "Login failed: " and the message; normal mode: the configuration retries, render mode: exit code 1.
    void onLoginFailed(const base::core::Exception& exception) override;
    /// The project's engine created and started, or a disconnect when the device closed meanwhile or the engine
    /// could not start.
    void onConnected() override;
    /// Normal mode: the configuration's connection-broken path; render mode: exit code 0.
    void onConnectionBroken(const base::core::Exception& exception) override;
    /// The shared memory of the document mapped, and an EngineDocumentObjectManager for `root`.
    base::core::SmartPtr<solvane::core::ObjectManager> createObjectManager(solvane::core::ModelObject* root,
                                                                           solvane::core::User* user) override;

    /// The project's service id.
    base::core::int32 getServiceId() const { return mServiceId; }
    /// The project's engine, or null before the login completed.
    VantelEngine* getEngine() const { return mEngine.get(); }
    /// Stops the engine (detached from the device), keeping it until the client goes.
    void stopEngine();
    /// The audio device.
    engine::IoDevice* getDevice() const { return mDevice.get(); }

private:
    EngineDocumentClient(solvane::client::ServerConnection* connection, solvane::core::Model* model,
                         engine::IoDevice* device, engine_configuration::EngineConfiguration* configuration,
                         base::core::int32 serviceId, solvane::core::EventDrivenThread* thread);
    /// Ends an open whose engine failed to start: one line with `reason`, the engine stopped, the connection
    /// closed; render mode exits with code 1.
    void abandonOpen(const base::core::String& reason);

    base::core::SmartPtr<engine::IoDevice> mDevice;
    std::unique_ptr<VantelEngine> mEngine;
    solvane::core::EventDrivenThread* mObjectManagerThread;
    engine_configuration::EngineConfiguration* mEngineConfiguration;
    base::core::String mPluginHostExecutable32;
    base::core::String mPluginHostExecutable64;
    base::core::int32 mServiceId;
};

/// Whether the peer's shared-memory figures may be mapped: a valid name, sizes above 0, and every chunk size
/// (block size × initial blocks × 2^(n−1), n up to 31) inside 64 bits.
bool isValidSharedMemoryLayout(const base::core::String& name, base::core::int32 blockSize,
                               base::core::int32 initialBlocks);

/// The current project's view of the application's engine shared memory, or null.
base::core::SharedMemoryClient* currentSharedMemoryClient();
/// Replaces (or clears) the current project's shared-memory client.
void setCurrentSharedMemoryClient(base::core::SharedMemoryClient* client);

} // namespace vnl::core
