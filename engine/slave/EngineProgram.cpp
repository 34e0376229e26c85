#include "engine/slave/EngineProgram.h"

#include "base/core/Assert.h"
#include "base/core/BlockPool.h"
#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/Process.h"
#include "base/core/Socket.h"
#include "base/core/StringBuilder.h"
#include "engine/core/core/CpuDetection.h"
#include "engine/core/core/MidiBlockSignals.h"
#include "engine/core/media/MediaManager.h"
#include "engine/core/midiserver/MidiPorts.h"
#include "engine/slave/EngineCommandLine.h"
#include "engine/slave/EngineSettings.h"
#include "engine/slave/LlvmSetup.h"
#include "engine/slave/PluginAudioMemory.h"
#include "engine/slave/ProcessObjects.h"
#include "engine/slave/midi/MidiProvider.h"
#include "engine/slave/model/EngineConfigurationClient.h"
#include "engine/slave/model/EngineDocumentClient.h"
#include "engine/slave/model/VantelEngine.h"
#include "engine/slave/model/fulgor/FulgorAtom.h"
#include "engine/slave/model/recording/SampleBackgroundWriter.h"
#include "engine/slave/plugin/ProcessPluginHost.h"
#include "schema/fulgor/FulgorModule.h"
#include "schema/fulgor_cache/FulgorCacheModule.h"
#include "schema/fulgor_test/FulgorTestModule.h"
#include "schema/vantel_common_atoms/VantelCommonAtomsModule.h"
#include "schema/vantel_core/VantelCoreModule.h"
#include "schema/vantel_engine_configuration/VantelEngineConfigurationModule.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/Model.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace engine {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

/// Plug-in editors cannot be made DPI aware here.
constexpr bool kSupportsDpiAware = false;

/// Written after the failure line when the command line cannot be read.
constexpr const char* kUsage =
    "Usage: OstrelAudioEngine [PORT [SERVICE-ID [dpi-aware]]]\n"
    "       OstrelAudioEngine PORT --render PROJECT-ID SAMPLE-RATE BLOCK-SIZE HOST32 HOST64\n"
    "  PORT         the application's loopback port (default 1234, then 1235)\n"
    "  SERVICE-ID   the application's service to log into, a number (default: the control surface service)\n"
    "  dpi-aware    plug-in editors DPI aware (no effect on this system)\n"
    "  --render     render the project of service PROJECT-ID offline at SAMPLE-RATE Hz in blocks of BLOCK-SIZE\n"
    "               frames, starting HOST32 and HOST64 as the 32-bit and 64-bit plug-in host programs";

/// A socket to `port` on 127.0.0.1, else ::1; the first failure's message when both fail.
SmartPtr<base::core::Socket> openLoopback(base::core::int32 port) {
    try {
        return base::core::Socket::open("127.0.0.1", port);
    } catch (const IOException& first) {
        try {
            return base::core::Socket::open("::1", port);
        } catch (const IOException&) {
            throw IOException(first.getMessage());
        }
    }
}

/// The control connection: the port of the command line, or 1234 and once more 1235. `triedLine` names the
/// addresses and ports tried, for the line after the failure's.
SmartPtr<base::core::Socket> openControlConnection(EngineCommandLine& line, String& triedLine) {
    StringBuilder tried;
    tried.append("Tried 127.0.0.1 and ::1 on port ").append(line.port);
    try {
        return openLoopback(line.port);
    } catch (const IOException&) {
        if (line.portGiven) {
            triedLine = String(tried);
            throw;
        }
        line.port += 1;
        tried.append(", then on port ").append(line.port);
        triedLine = String(tried);
        return openLoopback(line.port);
    }
}

void registerModules(solvane::core::Model& model) {
    base::core::standardOutputStream().writeLine("Registering modules...");
    vnl::engine_configuration::ensureEngineConfigurationModule(model);
    vnl::core::ensureCoreModules(model);
    vnl::common_atoms::ensureCommonAtomsModule(model);
}

void registerFulgorModules(solvane::core::Model& model) {
    fulgor::ensureFulgorModule(model);
    fulgor_cache::ensureFulgorCacheModule(model);
    fulgor_test::ensureFulgorTestModule(model);
}

/// Everything main owns, released in the shutdown order by shutdown().
struct EngineProcess {
    SmartPtr<base::core::Socket> controlSocket;
    std::unique_ptr<MidiProvider> midi;
    SmartPtr<solvane::core::Model> model;
    std::unique_ptr<solvane::core::EventDrivenThread> objectManagerThread;
    SmartPtr<solvane::client::Client> client;
    std::unique_ptr<ProcessPluginHost> pluginHost;

    void shutdown() {
        if (client != nullptr)
            client->shutdown();
        // Bounces and renders still queued are written out now, and the writer's thread joined, in render mode
        // too (the configuration's shutdown does the same), not left to a static destructor after main returns.
        vnl::core::SampleBackgroundWriter::stopWriterThread();
        // The model thread ends before the client and its object managers are released here: a project's manager
        // still ticking on it would reach into the configuration's manager while it is destroyed.
        if (objectManagerThread != nullptr)
            objectManagerThread->quit();
        client = nullptr;
        // Only now, with every project's graph gone, may the in-process plug-in instances go: a graph still running
        // would call into an instance the host destroyed.
        releasePluginManager();
        pluginHost = nullptr;
        vnl::common_atoms::FulgorAtom::setModelThread(nullptr);
        objectManagerThread = nullptr;
        // From here on media jobs run where they are posted, so the model's last releases finish at once.
        engine::MediaManager::stopQueueThread();
        model = nullptr;
        setMidiBlockSignals(nullptr);
        midi = nullptr;
        // Closes the MIDI system's JACK client now that nothing uses it: a client left to die with the process stays
        // in the server's graph until the server sees the process gone, and every cycle until then is one it did
        // not finish.
        engine::MidiSystem::platformMidiApi().setBackend(nullptr);
        controlSocket = nullptr;
        releasePluginAudioMemory();
    }

    ~EngineProcess() { shutdown(); }
};

/// Test hook: the names of the threads still running besides this one, which a clean shutdown has joined.
void reportThreadsLeft() {
    StringBuilder line;
    line.append("Test hook: threads left at exit:");
    const std::string self = std::to_string(::gettid());
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self)
            continue;
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        line.append(" \"").append(name.c_str()).append("\"");
    }
    base::core::standardOutputStream().writeLine(line);
}

/// `afterFailure` receives what to write after the failure's line should the step under way fail.
int run(int argc, char** argv, String& afterFailure) {
    base::core::setProcessName("OSTREL_ENGINE");
    base::core::installCrashHandler();
    // A write past the file-size limit then fails with EFBIG, which the sample writer reports and survives,
    // instead of ending the process with the take's header never written.
    std::signal(SIGXFSZ, SIG_IGN);
    // A write to a pipe or socket whose reader has gone fails with EPIPE instead: libjack signals the server's FIFOs
    // from its threads, and a JACK server that exits under a playing project would otherwise end the engine
    // silently. Our own sockets send with MSG_NOSIGNAL; children get the default action back.
    std::signal(SIGPIPE, SIG_IGN);
    // High priority: nice -5 where allowed; a refusal is ignored.
    setpriority(PRIO_PROCESS, 0, -5);
    base::core::setChildProcessesEndWithParent(true);
    base::core::enableLowFragmentationHeap();
    detectCpuLevel();
    createProcessObjects();
    engine::MediaQueue::installQueueControl();
    base::core::BlockPool::initializeAll();
    initializeLlvm();
    logCpuLevel();

    std::vector<String> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    afterFailure = kUsage;
    EngineCommandLine line = EngineCommandLine::parse(arguments, kSupportsDpiAware);
    afterFailure = String();

    EngineProcess process;
    if (!line.renderMode) {
        process.controlSocket = openControlConnection(line, afterFailure);
        afterFailure = String();
        if (line.id == -1)
            process.controlSocket->connectToService("ControlSurfaceService", "ControlSurfaceService");
        else
            process.controlSocket->connectToService(line.id);
        process.midi = std::make_unique<MidiProvider>(process.controlSocket.get());
        process.midi->start();
        setMidiBlockSignals(&MidiProvider::blockSignals());
    }
    gServerPort = line.port;

    process.model = new solvane::core::Model();
    registerModules(*process.model);
    base::core::standardOutputStream().writeLine(StringBuilder().append("Connecting to server :").append(line.port));
    registerFulgorModules(*process.model);
    createPluginAudioMemory();

    process.objectManagerThread = solvane::core::EventDrivenThread::create("Object Manager", 2);
    process.objectManagerThread->setPeriod(0.015);
    vnl::common_atoms::FulgorAtom::setModelThread(process.objectManagerThread.get());
    if (line.renderMode) {
        process.client = vnl::core::EngineDocumentClient::createForRender(
            line.port, process.model.get(), line.id, line.sampleRate, line.blockSize, line.pluginHost32,
            line.pluginHost64, process.objectManagerThread.get());
    } else {
        process.client = vnl::engine_configuration::EngineConfigurationClient::create(
            line.port, process.model.get(), process.objectManagerThread.get());
    }
    // The host is made on the main thread, which runs its loop, before any request can load a plug-in into it.
    process.pluginHost = std::make_unique<ProcessPluginHost>(kSupportsDpiAware && line.dpiAware);
    configurePluginManager(line.pluginHost32, line.pluginHost64, process.objectManagerThread.get());
    process.client->start();
    process.objectManagerThread->start();

    process.pluginHost->runMessageLoop();

    process.shutdown();
    shutdownLlvm();
    if (vnl::core::VantelEngine::testHooksEnabled())
        reportThreadsLeft();
    const base::core::int32 code = requestedExitCode();
    return code < 0 ? 0 : code;
}

} // namespace

int runEngineProgram(int argc, char** argv) {
    String afterFailure;
    try {
        return run(argc, argv, afterFailure);
    } catch (const base::core::AssertionFailedException& failure) {
        base::core::standardErrorStream().writeLine(
            StringBuilder().append("Assertion failed: ").append(failure.getMessage()));
    } catch (const base::core::Exception& failure) {
        base::core::standardErrorStream().writeLine(
            StringBuilder().append("Exception throw: ").append(failure.getMessage()));
    }
    if (!afterFailure.isEmpty())
        base::core::standardErrorStream().writeLine(afterFailure);
    return 1;
}

} // namespace engine
