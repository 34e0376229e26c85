#include "base/core/CrashHandler.h"

#include "base/core/Assert.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace base::core {

namespace {

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t MAX_FILE_NAME = 1024;
constexpr size_t ALTERNATE_STACK_SIZE = 128 * 1024;
constexpr uint64 MAX_STACK_BYTES = 64 * 1024;
constexpr uint64 PAGE_SIZE = 4096;

constexpr uint32 SECTION_REGISTERS = 1;
constexpr uint32 SECTION_MEMORY_MAP = 2;
constexpr uint32 SECTION_STACK = 3;

/// Composed at install time so the handler never allocates.
char gDumpFileName[MAX_FILE_NAME] = ".mdmp";
char gInfoFileName[MAX_FILE_NAME] = ".info";

/// How long a console write waits for a reader that does not read before the text is dropped.
constexpr int CONSOLE_WAIT_MILLISECONDS = 1000;
/// Console text goes out in pieces small enough that a writable pipe or terminal takes each without blocking.
constexpr size_t CONSOLE_CHUNK = 512;
/// How long a thread that crashes while another one writes the report waits for it before ending the process.
constexpr int REPORT_WAIT_MILLISECONDS = 10000;

/// The report's progress: only the first crash is reported; later ones (abort() after an uncaught exception, a
/// crash in the handler, a crash of another thread meanwhile) wait for that report at most, then end the process.
enum CrashState : int { NOT_CRASHED, REPORTING, REPORTED };
std::atomic<int> gCrashState{NOT_CRASHED};
/// The kernel id of the thread writing the report.
std::atomic<long> gReportingThread{0};

struct DumpHeader {
    char mMagic[8];
    uint32 mHeaderSize;
    uint32 mMachine;
    uint32 mExceptionCode;
    int32 mSignal;
    int32 mSignalCode;
    uint32 mProcessId;
    uint32 mThreadId;
    uint32 mReserved;
    uint64 mExceptionAddress;
    uint64 mFaultAddress;
    uint64 mStackPointer;
};
static_assert(sizeof(DumpHeader) == 64);

struct SectionHead {
    uint32 mType;
    uint32 mReserved;
    uint64 mSize;
};
static_assert(sizeof(SectionHead) == 16);

#if defined(__x86_64__)
constexpr uint32 MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint32 MACHINE = EM_AARCH64;
#else
constexpr uint32 MACHINE = 0;
#endif

/// Writes all bytes; false on any failure (EFAULT for unreadable memory included).
bool writeAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

/// Appends "0x" and `digits` lower-case hexadecimal digits of `value` at `out`; returns the end.
char* appendHex(char* out, uint64 value, int digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    *out++ = '0';
    *out++ = 'x';
    for (int i = digits - 1; i >= 0; --i) {
        *out++ = HEX[(value >> (4 * i)) & 0xf];
    }
    return out;
}

char* appendText(char* out, const char* text) {
    while (*text != 0) {
        *out++ = *text++;
    }
    return out;
}

uint64 stackPointerOf(const void* context) {
    if (context == nullptr) {
        return 0;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uint64>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.sp;
#else
    (void)uc;
    return 0;
#endif
}

uint64 instructionPointerOf(const void* context) {
    if (context == nullptr) {
        return 0;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uint64>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

/// Starts a section at the current file position; returns the position of its head (or -1).
off_t beginSection(int fd, uint32 type) {
    off_t position = ::lseek(fd, 0, SEEK_CUR);
    SectionHead head{type, 0, 0};
    if (position < 0 || !writeAll(fd, &head, sizeof(head))) {
        return -1;
    }
    return position;
}

/// Patches the size of the section begun at `headPosition` to what was written since.
bool endSection(int fd, off_t headPosition) {
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (headPosition < 0 || end < 0) {
        return false;
    }
    uint64 size = static_cast<uint64>(end - headPosition) - sizeof(SectionHead);
    return ::pwrite(fd, &size, sizeof(size), headPosition + static_cast<off_t>(offsetof(SectionHead, mSize))) ==
           static_cast<ssize_t>(sizeof(size));
}

bool writeRegisters(int fd, const void* context) {
    if (context == nullptr || MACHINE == 0) {
        return true;
    }
    const auto* uc = static_cast<const ucontext_t*>(context);
    off_t head = beginSection(fd, SECTION_REGISTERS);
#if defined(__x86_64__)
    bool ok = writeAll(fd, uc->uc_mcontext.gregs, sizeof(uc->uc_mcontext.gregs));
#elif defined(__aarch64__)
    bool ok = writeAll(fd, uc->uc_mcontext.regs, sizeof(uc->uc_mcontext.regs)) &&
              writeAll(fd, &uc->uc_mcontext.sp, sizeof(uint64)) && writeAll(fd, &uc->uc_mcontext.pc, sizeof(uint64)) &&
              writeAll(fd, &uc->uc_mcontext.pstate, sizeof(uint64));
#else
    bool ok = true;
    (void)uc;
#endif
    return ok && endSection(fd, head);
}

bool writeMemoryMap(int fd) {
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        return true; // no /proc: the dump goes without the map
    }
    off_t head = beginSection(fd, SECTION_MEMORY_MAP);
    bool ok = head >= 0;
    char buffer[2048];
    while (ok) {
        ssize_t count = ::read(maps, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        ok = writeAll(fd, buffer, static_cast<size_t>(count));
    }
    ::close(maps);
    return ok && endSection(fd, head);
}

bool writeStack(int fd, uint64 stackPointer) {
    if (stackPointer == 0) {
        return true;
    }
    off_t head = beginSection(fd, SECTION_STACK);
    if (head < 0 || !writeAll(fd, &stackPointer, sizeof(stackPointer))) {
        return false;
    }
    // write(2) reports unreadable memory as EFAULT instead of faulting, so the stack is copied a page at a time
    // until the first page that cannot be read. The raw system call keeps sanitizer interceptors from checking
    // (and objecting to) the stack's red zones.
    uint64 address = stackPointer;
    uint64 end = stackPointer + MAX_STACK_BYTES;
    while (address < end) {
        uint64 pageEnd = (address | (PAGE_SIZE - 1)) + 1;
        uint64 chunk = (pageEnd < end ? pageEnd : end) - address;
        auto written = static_cast<ssize_t>(::syscall(SYS_write, fd, address, chunk));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        address += static_cast<uint64>(written);
    }
    return endSection(fd, head);
}

bool writeDump(int fd, const CrashInfo* info) {
    DumpHeader header{};
    std::memcpy(header.mMagic, "BCDUMP01", 8);
    header.mHeaderSize = sizeof(DumpHeader);
    header.mMachine = MACHINE;
    header.mProcessId = static_cast<uint32>(::getpid());
    header.mThreadId = static_cast<uint32>(::syscall(SYS_gettid));
    const void* context = nullptr;
    if (info != nullptr) {
        header.mExceptionCode = info->mExceptionCode;
        header.mSignal = info->mSignal;
        header.mSignalCode = info->mSignalCode;
        header.mExceptionAddress = info->mExceptionAddress;
        header.mFaultAddress = info->mFaultAddress;
        header.mStackPointer = stackPointerOf(info->mContext);
        context = info->mContext;
    }
    return writeAll(fd, &header, sizeof(header)) && writeRegisters(fd, context) && writeMemoryMap(fd) &&
           writeStack(fd, header.mStackPointer);
}

/// True when the caller is the first to crash and is to write the report; false when a report was already begun,
/// in which case it has waited for another thread's report to finish (a bounded time).
bool beginReport() {
    const long self = ::syscall(SYS_gettid);
    int state = NOT_CRASHED;
    if (gCrashState.compare_exchange_strong(state, REPORTING)) {
        gReportingThread.store(self);
        // A reader that went away must not end the process halfway through the report.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        return true;
    }
    // Ending the process now would cut the other thread's report short. A crash of the reporting thread itself
    // (an abort in the handler) cannot wait for it.
    const timespec millisecond{0, 1000000};
    for (int waited = 0;
         waited < REPORT_WAIT_MILLISECONDS && gCrashState.load() == REPORTING && gReportingThread.load() != self;
         ++waited) {
        ::nanosleep(&millisecond, nullptr);
    }
    return false;
}

void endReport() {
    gCrashState.store(REPORTED);
}

/// Ends the process with `signal`'s default action once the handler returns.
void dieOf(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Blocked while its handler runs, the re-raised signal is delivered (and kills) as the handler returns.
    ::raise(signal);
}

void crashSignalHandler(int signal, siginfo_t* signalInfo, void* context) {
    int savedErrno = errno;
    if (beginReport()) {
        CrashInfo info;
        info.mSignal = signal;
        info.mSignalCode = signalInfo != nullptr ? signalInfo->si_code : 0;
        info.mExceptionCode = exceptionCodeForSignal(signal, info.mSignalCode);
        if (signal == SIGABRT && signalInfo != nullptr && signalInfo->si_code == SI_QUEUE &&
            signalInfo->si_pid == ::getpid() &&
            static_cast<uint32>(signalInfo->si_value.sival_int) == CrashExceptionCode::ASSERTION_FAILURE) {
            info.mExceptionCode = CrashExceptionCode::ASSERTION_FAILURE;
        }
        if (signal != SIGABRT && signalInfo != nullptr) {
            info.mFaultAddress = reinterpret_cast<uint64>(signalInfo->si_addr);
        }
        info.mExceptionAddress = instructionPointerOf(context);
        info.mContext = context;
        writeCrashDump(&info);
        endReport();
    }
    dieOf(signal);
    errno = savedErrno;
}

[[noreturn]] void terminateHandler() {
    if (beginReport()) {
        ucontext_t context;
        CrashInfo info;
        info.mExceptionCode = CrashExceptionCode::CPP_EXCEPTION;
        if (::getcontext(&context) == 0) {
            info.mContext = &context;
            info.mExceptionAddress = instructionPointerOf(&context);
        }
        writeCrashDump(&info);
        endReport();
    }
    dieOf(SIGABRT);
    std::_Exit(128 + SIGABRT);
}

void composeFileNames() {
    std::string name = gProcessName.toStdString();
    if (name.size() + 6 > MAX_FILE_NAME) {
        name.resize(MAX_FILE_NAME - 6);
    }
    std::string dump = name + ".mdmp";
    std::string info = name + ".info";
    std::memcpy(gDumpFileName, dump.c_str(), dump.size() + 1);
    std::memcpy(gInfoFileName, info.c_str(), info.size() + 1);
}

/// The calling thread's alternate signal stack; removed and freed when the thread ends.
struct AlternateSignalStack {
    void* mMemory = nullptr;

    void install() {
        if (mMemory != nullptr) {
            return;
        }
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
            return; // someone else's stack is in place
        }
        void* memory =
            ::mmap(nullptr, ALTERNATE_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            return;
        }
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = ALTERNATE_STACK_SIZE;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, ALTERNATE_STACK_SIZE);
            return;
        }
        mMemory = memory;
    }

    ~AlternateSignalStack() {
        if (mMemory == nullptr) {
            return;
        }
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        ::munmap(mMemory, ALTERNATE_STACK_SIZE);
    }
};

} // namespace

uint32 exceptionCodeForSignal(int32 signal, int32 signalCode) {
    switch (signal) {
    case SIGSEGV:
        return CrashExceptionCode::ACCESS_VIOLATION;
    case SIGBUS:
        return signalCode == BUS_ADRALN ? CrashExceptionCode::DATATYPE_MISALIGNMENT
                                        : CrashExceptionCode::ACCESS_VIOLATION;
    case SIGILL:
        return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? CrashExceptionCode::PRIVILEGED_INSTRUCTION
                                                                    : CrashExceptionCode::ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV:
            return CrashExceptionCode::INTEGER_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return CrashExceptionCode::INTEGER_OVERFLOW;
        case FPE_FLTDIV:
            return CrashExceptionCode::FLOAT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return CrashExceptionCode::FLOAT_OVERFLOW;
        case FPE_FLTUND:
            return CrashExceptionCode::FLOAT_UNDERFLOW;
        case FPE_FLTRES:
            return CrashExceptionCode::FLOAT_INEXACT_RESULT;
        case FPE_FLTSUB:
            return CrashExceptionCode::ARRAY_BOUNDS_EXCEEDED;
        default:
            return CrashExceptionCode::FLOAT_INVALID_OPERATION;
        }
    case SIGABRT:
        return CrashExceptionCode::FATAL_APP_EXIT;
    default:
        return CrashExceptionCode::ACCESS_VIOLATION;
    }
}

void writeToConsole(int32 fd, const char* text, size_t size) {
    while (size > 0) {
        pollfd ready{fd, POLLOUT, 0};
        int events = ::poll(&ready, 1, CONSOLE_WAIT_MILLISECONDS);
        if (events < 0 && errno == EINTR) {
            continue;
        }
        if (events <= 0 || (ready.revents & POLLOUT) == 0) {
            return;
        }
        ssize_t written = ::write(fd, text, size < CONSOLE_CHUNK ? size : CONSOLE_CHUNK);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text += written;
        size -= static_cast<size_t>(written);
    }
}

int32 writeCrashDump(const CrashInfo* info) {
    // O_NONBLOCK: a FIFO of that name must not hold the report up; regular files ignore the flag.
    int dump = ::open(gDumpFileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    if (dump < 0) {
        return 1;
    }
    bool dumped = writeDump(dump, info);
    const char* outcome = dumped ? "Crash dump created.\n" : "Failed to create crash dump.\n";
    writeToConsole(STDOUT_FILENO, outcome, std::strlen(outcome));
    ::close(dump);

    char text[96];
    char* end = text;
    if (info != nullptr) {
        end = appendText(end, "Unhandled Exception\nExceptionCode:");
        end = appendHex(end, info->mExceptionCode, 8);
        end = appendText(end, "\nExceptionAddress:");
        end = appendHex(end, info->mExceptionAddress, 16);
    }
    int infoFile = ::open(gInfoFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (infoFile >= 0) {
        writeAll(infoFile, text, static_cast<size_t>(end - text));
        ::close(infoFile);
    }
    *end++ = '\n';
    writeToConsole(STDOUT_FILENO, text, static_cast<size_t>(end - text));
    return 1;
}

void installAlternateSignalStack() {
    thread_local AlternateSignalStack stack;
    stack.install();
}

const char* getCrashDumpFileName() {
    return gDumpFileName;
}

const char* getCrashInfoFileName() {
    return gInfoFileName;
}

void installCrashHandler() {
    composeFileNames();
    installAlternateSignalStack();
    struct sigaction action {};
    action.sa_sigaction = crashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : CRASH_SIGNALS) {
        ::sigaction(signal, &action, nullptr);
    }
    std::set_terminate(terminateHandler);
}

void raiseAssertionFailure() {
    union sigval value {};
    value.sival_int = static_cast<int>(CrashExceptionCode::ASSERTION_FAILURE);
    ::pthread_sigqueue(::pthread_self(), SIGABRT, value);
}

// The sanitizer's null check would end the process itself, before the crash handler sees the fault.
__attribute__((no_sanitize("undefined"))) void forceCrash() {
    // Read through a volatile pointer so the compiler cannot see the null and turn the store into a trap.
    volatile char* volatile target = nullptr;
    *target = 10;
    std::abort();
}

} // namespace base::core
