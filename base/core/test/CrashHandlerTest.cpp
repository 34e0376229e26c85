/*
 * Crashes child processes on purpose and checks what the crash handler leaves behind. Most tests
 * hand a crash function to the fixture, whose child moves into the test's own directory, names its
 * process, which installs the handler, and crashes. The parent then examines the ending signal,
 * the captured output and the .info and .mdmp files. The last two tests start their children
 * directly because they need a different setup. Crash functions are plain function pointers, so
 * their lambdas cannot capture and share state with other threads through statics.
 */
#include "base/core/CrashHandler.h"

#include "base/core/Assert.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/Process.h"
#include "base/core/Thread.h"
#include "base/core/ThreadPool.h"
#include "base/core/test/ForkedChild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <pthread.h>

namespace base::core {
namespace {

using test::ChildResult;
using test::runInChild;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Each test crashes children inside a fresh working directory of its own.
class CrashHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test runs side by side out of each other's files.
        mDir =
            std::filesystem::temp_directory_path() / ("crash-test-" + std::to_string(getCurrentProcessId()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(mDir);
        std::filesystem::create_directories(mDir);
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    /// Runs `crash` in a child that named itself `name` (installing the handler) inside mDir.
    ChildResult crashChild(const char* name, void (*crash)()) {
        std::string dir = mDir.string();
        return runInChild([&] {
            // The reports land in the working directory. A failed change ends the child with 99,
            // and a crash function that returns gives 0, so neither passes for a signal.
            if (chdir(dir.c_str()) != 0) {
                return 99;
            }
            // Comes after the change of directory and before the crash, as this call installs the
            // handler.
            setProcessName(String(name));
            crash();
            return 0;
        });
    }

    /// Checks the ".info" text and returns the exception address it names.
    void expectInfo(const std::string& name, const char* code, const ChildResult& result) {
        const std::string info = readFile(mDir / (name + ".info"));
        // regex_match must cover the whole text, so anything after the 16 lower-case hex digits,
        // even a newline, fails.
        EXPECT_TRUE(std::regex_match(info, std::regex(std::string("Unhandled Exception\nExceptionCode:") + code +
                                                      "\nExceptionAddress:0x[0-9a-f]{16}")))
            << info;
        EXPECT_NE(result.mOutput.find("Crash dump created.\n" + info + "\n"), std::string::npos) << result.mOutput;
    }

    std::filesystem::path mDir;
};

// Crashes that the reports below must survive. The compiler must not see the null, nor turn the store into a trap.
__attribute__((no_sanitize("undefined"))) void writeThroughNull() {
    // The volatile on the pointer forces its value to be read back from memory, which hides the
    // null; the one on the char keeps the store from being dropped.
    volatile char* volatile target = nullptr;
    *target = 1;
}

int recurseWithoutEnd(volatile char* previous, long depth) {
    volatile char frame[4096];
    frame[0] = previous != nullptr ? previous[0] : 1;
    // 2^40 frames of at least 4 KiB make 4 PiB, so the stack runs out long before this limit.
    if (depth > (1L << 40)) {
        return frame[0];
    }
    // Adding frame[0] after the call keeps this frame in use, so the recursion cannot be turned
    // into a loop that reuses one frame.
    return recurseWithoutEnd(frame, depth + 1) + frame[0];
}

/// Puts `fd` on a pipe whose buffer is already full and which nobody reads.
void redirectToFullPipe(int fd) {
    int ends[2];
    // The read end stays open, so later writes meet a full buffer and not a missing reader.
    if (pipe(ends) != 0 || dup2(ends[1], fd) < 0) {
        _exit(98);
    }
    // Without O_NONBLOCK the loop below would hang on its last write; with it that write fails and
    // ends the loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char block[4096] = {};
    while (write(fd, block, sizeof(block)) > 0) {
    }
    // Back to blocking mode, so later writes to fd wait instead of failing.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

/// Puts `fd` on a pipe whose reader has gone.
void redirectToClosedPipe(int fd) {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], fd) < 0) {
        _exit(98);
    }
    // With no read end left, a write raises SIGPIPE or fails with EPIPE. The original write end
    // can go because fd is a duplicate of it.
    close(ends[0]);
    close(ends[1]);
}

/// A pool task that crashes.
class CrashingTask : public ThreadPool::Task {
public:
    bool run() override {
        writeThroughNull();
        return true;
    }
};

// The signal alone does not decide the code: SIGBUS gives 0xC0000005 for BUS_ADRERR but 0x80000002
// for BUS_ADRALN.
TEST(CrashExceptionCodeTest, SignalsMapToWindowsCodes) {
    const struct {
        int signal;
        int code;
        uint32 exceptionCode;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGSEGV, SEGV_ACCERR, 0xC0000005u}, {SIGBUS, BUS_ADRERR, 0xC0000005u},
        {SIGBUS, BUS_ADRALN, 0x80000002u},   {SIGILL, ILL_ILLOPC, 0xC000001Du},   {SIGILL, ILL_PRVOPC, 0xC0000096u},
        {SIGFPE, FPE_INTDIV, 0xC0000094u},   {SIGFPE, FPE_INTOVF, 0xC0000095u},   {SIGFPE, FPE_FLTDIV, 0xC000008Eu},
        {SIGFPE, FPE_FLTINV, 0xC0000090u},   {SIGABRT, SI_TKILL, 0x40000015u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exceptionCodeForSignal(c.signal, c.code), c.exceptionCode) << c.signal << "/" << c.code;
    }
}

TEST_F(CrashHandlerTest, AccessViolationWritesInfoAndDump) {
    ChildResult result = crashChild("OSTREL_ENGINE", [] { forceCrash(); });
    EXPECT_EQ(result.signal(), SIGSEGV);
    expectInfo("OSTREL_ENGINE", "0xc0000005", result);

    // The dump: header, then registers, memory map and stack sections.
    const std::string dump = readFile(mDir / "OSTREL_ENGINE.mdmp");
    // The header checks read up to offset 56 + 8 = 64, so a shorter dump must stop the test here.
    ASSERT_GE(dump.size(), 64u);
    EXPECT_EQ(dump.substr(0, 8), "BCDUMP01");
    auto u32 = [&](size_t offset) {
        uint32 value;
        std::memcpy(&value, dump.data() + offset, 4);
        return value;
    };
    auto u64 = [&](size_t offset) {
        uint64 value;
        std::memcpy(&value, dump.data() + offset, 8);
        return value;
    };
    EXPECT_EQ(u32(8), 64u);
    EXPECT_EQ(u32(16), 0xC0000005u);
    EXPECT_EQ(static_cast<int32>(u32(20)), SIGSEGV);
    EXPECT_EQ(static_cast<int>(u32(28)), result.mPid);
    EXPECT_EQ(u64(48), 0u); // the null pointer that was written through
    std::map<uint32, std::string> sections;
    // A section is a 16-byte head, with its id at 0 and its payload size at 8, followed by the
    // payload without padding. With 23 registers of 8 bytes in the first section, the second one
    // starts at 64 + 16 + 184 = 264.
    for (size_t at = 64; at + 16 <= dump.size();) {
        uint64 size = u64(at + 8);
        // Checked before the copy, as substr would silently shorten a section that claims more
        // bytes than the dump has.
        ASSERT_LE(at + 16 + size, dump.size());
        sections[u32(at)] = dump.substr(at + 16, size);
        at += 16 + size;
    }
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_NE(sections[2].find("[stack]"), std::string::npos);
    ASSERT_GT(sections[3].size(), 8u);
    uint64 stackStart;
    std::memcpy(&stackStart, sections[3].data(), 8);
    EXPECT_EQ(stackStart, u64(56)); // the stack section starts at the stack pointer in the header
#if defined(__x86_64__)
    EXPECT_EQ(sections[1].size(), 23u * 8u);
#endif
}

// A failed assertion dies by SIGABRT like a plain abort; the code 0xc0000420 instead of 0x40000015
// tells them apart.
TEST_F(CrashHandlerTest, FatalAssertionReportsAssertionFailure) {
    ChildResult result = crashChild("OSTREL_PLUGIN_HOST", [] { BASE_FATAL_ASSERT(false, "broken"); });
    EXPECT_EQ(result.signal(), SIGABRT);
    expectInfo("OSTREL_PLUGIN_HOST", "0xc0000420", result);
    EXPECT_EQ(result.mError.rfind("Assertion failed in process [OSTREL_PLUGIN_HOST] ", 0), 0u) << result.mError;
}

// An uncaught exception also ends in SIGABRT, so it is the code that shows an exception was behind
// it.
TEST_F(CrashHandlerTest, UncaughtExceptionIsReported) {
    ChildResult result = crashChild("UNCAUGHT", [] { throw std::runtime_error("nobody catches this"); });
    EXPECT_EQ(result.signal(), SIGABRT);
    expectInfo("UNCAUGHT", "0xe06d7363", result);
}

TEST_F(CrashHandlerTest, PlainAbortIsReportedOnce) {
    ChildResult result = crashChild("ABORTING", [] { std::abort(); });
    EXPECT_EQ(result.signal(), SIGABRT);
    expectInfo("ABORTING", "0x40000015", result);
    // First and last occurrence coincide when the text appears once; expectInfo has already
    // checked that it is there.
    EXPECT_EQ(result.mOutput.find("Crash dump created."), result.mOutput.rfind("Crash dump created."));
}

// An overflowing thread has no room left for a handler's frame on its own stack, so the signal has
// to be delivered on a separate one.
TEST_F(CrashHandlerTest, StackOverflowIsReportedOnTheAlternateStack) {
    ChildResult result = crashChild("OVERFLOW", [] {
        struct Recurse {
            // The depth limit is far beyond any stack; it only keeps the recursion finite for the compiler.
            static int down(volatile char* previous, long depth) {
                volatile char frame[4096];
                frame[0] = previous != nullptr ? previous[0] : 1;
                if (depth > (1L << 40)) {
                    return frame[0];
                }
                return down(frame, depth + 1) + frame[0];
            }
        };
        Recurse::down(nullptr, 0);
    });
    EXPECT_EQ(result.signal(), SIGSEGV);
    expectInfo("OVERFLOW", "0xc0000005", result);
}

TEST_F(CrashHandlerTest, CrashOnAnyThreadIsReported) {
    const struct {
        const char* name;
        void (*crash)();
    } cases[] = {
        {"MAIN_WITH_POOL",
         [] {
             ThreadPool pool(String("Crash Pool"), 3, 4);
             writeThroughNull();
         }},
        {"ON_THREAD",
         [] {
             LambdaThread thread([] { writeThroughNull(); }, String("Crashing Thread"), 4);
             thread.start();
             thread.join();
         }},
        {"ON_POOL_WORKER",
         [] {
             ThreadPool pool(String("Crash Pool"), 3, 4);
             pool.post(new CrashingTask());
             // Keeps the child from leaving before a worker has taken the task; the crash cuts the
             // sleep short.
             Thread::sleep(30.0);
         }},
        {"OVERFLOW_ON_THREAD",
         [] {
             // An alternate signal stack belongs to one thread, so this case needs one set up for
             // the new thread, not just for the main one.
             LambdaThread thread([] { recurseWithoutEnd(nullptr, 0); }, String("Overflowing Thread"), 4);
             thread.start();
             thread.join();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result = crashChild(c.name, c.crash);
        EXPECT_EQ(result.signal(), SIGSEGV);
        expectInfo(c.name, "0xc0000005", result);
    }
}

TEST_F(CrashHandlerTest, ThreadsCrashingTogetherWaitForTheFirstReport) {
    ChildResult result = crashChild("TOGETHER", [] {
        static std::atomic<bool> go{false};
        LambdaThread first(
            [] {
                while (!go.load()) {
                }
                writeThroughNull();
            },
            String("First"), 4);
        LambdaThread second(
            [] {
                while (!go.load()) {
                }
                writeThroughNull();
            },
            String("Second"), 4);
        first.start();
        second.start();
        // Releases both spinning threads just before this one crashes too, so three threads fault
        // at nearly the same time.
        go.store(true);
        writeThroughNull();
    });
    EXPECT_EQ(result.signal(), SIGSEGV);
    expectInfo("TOGETHER", "0xc0000005", result);
    // More than the 64-byte header means the process lived on until the dump had contents.
    EXPECT_GT(std::filesystem::file_size(mDir / "TOGETHER.mdmp"), 64u);
}

TEST_F(CrashHandlerTest, StandardOutputNobodyReadsDoesNotStopTheReport) {
    const struct {
        const char* name;
        void (*crash)();
    } cases[] = {
        {"FULL_OUTPUT",
         [] {
             redirectToFullPipe(STDOUT_FILENO);
             writeThroughNull();
         }},
        {"CLOSED_OUTPUT",
         [] {
             // A write to this pipe raises SIGPIPE, which by default would end the child with a
             // signal other than the expected SIGSEGV.
             redirectToClosedPipe(STDOUT_FILENO);
             writeThroughNull();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildResult result = crashChild(c.name, c.crash);
        EXPECT_EQ(result.signal(), SIGSEGV);
        // expectInfo does not fit here, as it also looks for the text in the output that these
        // cases redirect.
        EXPECT_TRUE(std::regex_match(readFile(mDir / (std::string(c.name) + ".info")),
                                     std::regex("Unhandled Exception\nExceptionCode:0xc0000005\n"
                                                "ExceptionAddress:0x[0-9a-f]{16}")));
    }
}

TEST_F(CrashHandlerTest, FatalAssertionEndsWhileAnotherThreadHoldsTheLog) {
    ChildResult result = crashChild("LOG_HELD", [] {
        redirectToFullPipe(STDERR_FILENO);
        // Blocks on the full pipe inside the log stream, holding its lock for good.
        LambdaThread holder([] { standardErrorStream().writeLine("never gets out"); }, String("Log Holder"), 4);
        holder.start();
        // Gives the holder time to take the lock and block before the assertion fails.
        Thread::sleep(0.1);
        BASE_FATAL_ASSERT(false, "while the log is held");
    });
    EXPECT_EQ(result.signal(), SIGABRT);
    expectInfo("LOG_HELD", "0xc0000420", result);
}

TEST_F(CrashHandlerTest, AbortOnTheReportingThreadEndsTheProcessAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    ChildResult result = crashChild("ABORT_IN_HANDLER", [] {
        static std::atomic<bool> crashing{false};
        static pthread_t reporter = pthread_self();
        // The report waits on the full pipe while the abort arrives on its thread.
        redirectToFullPipe(STDOUT_FILENO);
        LambdaThread aborter(
            [] {
                while (!crashing.load()) {
                }
                // Gives the crash time to reach the blocked write, as the flag is set just before
                // the faulting store.
                Thread::sleep(0.2);
                pthread_kill(reporter, SIGABRT);
            },
            String("Aborter"), 4);
        aborter.start();
        crashing.store(true);
        writeThroughNull();
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.signal(), SIGABRT);
    // The dump must exist although the output is stuck, so it has to be written before the
    // announcement.
    EXPECT_TRUE(std::filesystem::exists(mDir / "ABORT_IN_HANDLER.mdmp"));
    // Waiting for its own report would take the whole wait for other threads' reports (10 s).
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST_F(CrashHandlerTest, WithoutProcessNameTheFilesAreNamedByExtensionOnly) {
    std::string dir = mDir.string();
    ChildResult result = runInChild([&] {
        if (chdir(dir.c_str()) != 0) {
            return 99;
        }
        // Installs the handler without setProcessName, so no name is set and the files are just
        // .info and .mdmp.
        installCrashHandler();
        forceCrash();
    });
    EXPECT_EQ(result.signal(), SIGSEGV);
    EXPECT_TRUE(std::filesystem::exists(mDir / ".mdmp"));
    expectInfo("", "0xc0000005", result);
}

TEST_F(CrashHandlerTest, WithoutCrashInformationTheInfoFileIsEmpty) {
    std::string dir = mDir.string();
    ChildResult result = runInChild([&] {
        if (chdir(dir.c_str()) != 0) {
            return 99;
        }
        gProcessName = String("DIRECT");
        installCrashHandler();
        // No signal is involved: the function returns, and its result of 1 becomes the exit code.
        return writeCrashDump(nullptr);
    });
    EXPECT_EQ(result.exitCode(), 1);
    EXPECT_EQ(readFile(mDir / "DIRECT.info"), "");
    EXPECT_EQ(readFile(mDir / "DIRECT.mdmp").substr(0, 8), "BCDUMP01");
    // The usual output with an empty text between the announcement and the final newline.
    EXPECT_EQ(result.mOutput, "Crash dump created.\n\n");
}

} // namespace
} // namespace base::core
