/*
 * Reaches Linux through a spawned process, a /proc file and direct system calls. The functions
 * share no state and can be called in any order. Failures come back as false, 0 or an empty
 * string, except that the input/output class change reports nothing.
 */
#include "host/services/PlatformServices.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace host::services {

bool openWithDesktop(const std::string& target) {
    if (target.empty())
        return false;
    std::string program = kOpenProgram;
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    // Without a waitpid the finished child would stay a zombie; EINTR only means a signal
    // interrupted the wait, so it is repeated.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

int64 getProcessPrivateBytes() {
    FILE* file = std::fopen("/proc/self/smaps_rollup", "re");
    if (file == nullptr)
        return 0;
    int64 kilobytes = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        long long value = 0;
        // The colon in each pattern keeps rows such as SwapPss out. Rows of 100, 300 and 20 kB
        // give 420 × 1024 = 430080.
        if (std::sscanf(line, "Private_Clean: %lld kB", &value) == 1 ||
            std::sscanf(line, "Private_Dirty: %lld kB", &value) == 1 || std::sscanf(line, "Swap: %lld kB", &value) == 1)
            kilobytes += value;
    }
    std::fclose(file);
    return kilobytes * 1024;
}

void setThreadBackgroundIo() {
    // ioprio_set(IOPRIO_WHO_PROCESS, this thread, IOPRIO_CLASS_IDLE): glibc has no wrapper.
    constexpr int kWhoProcess = 1;
    constexpr int kClassIdle = 3;
    constexpr int kClassShift = 13;
    // The class sits above 13 bits of priority data: 3 << 13 = 24576.
    syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(syscall(SYS_gettid)), kClassIdle << kClassShift);
}

std::string getComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace host::services
