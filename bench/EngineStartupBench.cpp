// Start-up of the engine program: the time from starting the process to its "Connecting to server " line (every
// schema module registered), and its resident memory at that moment. A loopback listener accepts the control
// connection, so nothing outside this machine is involved; the engine is killed after each measurement.

#include "base/core/NamedObject.h"
#include "base/core/String.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

// Handed to posix_spawn so that the engine inherits this process's environment.
extern char** environ;

namespace {

/// A listener on 127.0.0.1 that accepts one connection and answers its handshake with "accepted".
class Listener {
public:
    Listener() {
        mSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialized, so the port is 0 and the kernel picks a free one; getsockname below
        // reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(mSocket, 4);
        socklen_t length = sizeof(address);
        ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
        // Started after listen(), so a client that connects before accept() is reached waits in
        // the backlog and is not refused.
        mThread = std::thread([this] {
            const int connection = ::accept(mSocket, nullptr, nullptr);
            if (connection < 0)
                return;
            const char accepted = 0;
            (void)::write(connection, &accepted, 1);
            char buffer[256];
            // Discards what the client sends and holds the connection open until the client closes
            // it or dies.
            while (::read(connection, buffer, sizeof(buffer)) > 0) {
            }
            ::close(connection);
        });
    }
    ~Listener() {
        ::shutdown(mSocket, SHUT_RDWR);
        ::close(mSocket);
        // Shutting the socket down wakes an accept() that no client ever answered. With a client
        // connected, the join waits until that client is gone, so the engine must be killed before
        // the listener leaves scope.
        mThread.join();
    }
    int port() const { return mPort; }

private:
    int mSocket = -1;
    int mPort = 0;
    std::thread mThread;
};

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

void BM_EngineStartup(benchmark::State& state) {
    double residentMegabytes = 0;
    for (auto _ : state) {
        Listener listener;
        int output[2];
        if (::pipe(output) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, which is how the parent sees
        // its log lines.
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        const std::string port = std::to_string(listener.port());
        char* arguments[] = {const_cast<char*>(OSTREL_AUDIO_ENGINE_PATH), const_cast<char*>(port.c_str()), nullptr};
        // Taken just before the spawn, so creating the process counts towards the start-up time.
        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, OSTREL_AUDIO_ENGINE_PATH, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        // posix_spawn returns an error number directly, and 0 means success.
        if (spawned != 0) {
            ::close(output[0]);
            state.SkipWithError("the engine program did not start");
            return;
        }
        std::string text;
        char buffer[512];
        ssize_t count = 0;
        // Text is gathered across reads because the phrase may arrive in two pieces. The loop also
        // ends when read() returns 0, which can happen because the parent has closed its own copy
        // of the write end.
        while (text.find("Connecting to server ") == std::string::npos &&
               (count = ::read(output[0], buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        const auto reached = std::chrono::steady_clock::now();
        // Must come before the kill, as a dead process has no VmRSS line. Each iteration
        // overwrites the value, so the counter shows the last run.
        residentMegabytes = residentKilobytes(pid) / 1024.0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // A killed engine leaves its plug-in audio section behind.
        const std::string section = "ostrel-plugin-audio-" + std::to_string(pid);
        ::shm_unlink(base::core::toPosixObjectName(base::core::String(section)).c_str());
        ::close(output[0]);
        state.SetIterationTime(std::chrono::duration<double>(reached - started).count());
    }
    state.counters["resident_MB"] = residentMegabytes;
}
// Manual time counts only what SetIterationTime reports, which leaves out the listener's set-up,
// the kill and the clean-up.
BENCHMARK(BM_EngineStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
