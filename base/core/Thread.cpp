#include "base/core/Thread.h"

#include "base/core/CrashHandler.h"

#include "base/core/Assert.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/SystemError.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace base::core {

namespace {

/// The longest name the kernel keeps for a thread, in bytes.
constexpr size_t kMaxSystemThreadNameBytes = 15;

/// The SCHED_FIFO priority of kind-1 threads: above ordinary real-time helpers, below the kernel's own threads.
constexpr int kRealTimePriority = 80;

/// Nice levels standing in for the ordinary thread priorities.
constexpr int kNiceHighest = -10;
constexpr int kNiceNormal = 0;
constexpr int kNiceBelowNormal = 5;
constexpr int kNiceLowest = 10;
constexpr int kNiceIdle = 19;

/// How often kind 1 could not get real-time scheduling in this process; the warning goes out on the first time.
std::atomic<int32> gRealTimeFailures{0};

/// Sets the calling thread's nice level; refusals (lowering it needs privileges) leave it unchanged.
void setNiceLevel(int nice) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

/// Leaves SCHED_FIFO for the ordinary scheduler.
void leaveRealTime() {
    sched_param parameters{};
    parameters.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
}

} // namespace

Thread::Thread(const String& name) : Thread(name, kDefaultPriority) {}

Thread::Thread(const String& name, uint8 priority) : mName(name), mPriority(priority) {}

Thread::~Thread() {
    if (mState == Started && !isCurrentThread())
        join();
    // Released on its own thread: nobody will join it, so the system frees it when it ends.
    if (mHasHandle)
        pthread_detach(mHandle);
}

bool Thread::canDestroyNow() {
    if (mState == Started && !isCurrentThread())
        join();
    return true;
}

void Thread::prepareThread() {
    setThreadName(mName.toStdString().c_str());
    setPriority(mPriority);
}

void Thread::start() {
    BASE_ASSERT(mState == Created, "Thread started twice");
    if (mState != Created)
        return;
    mState = Started;
    // New threads start under the ordinary scheduler whatever their creator runs under (a real-time thread may
    // start helpers); their priority kind then decides.
    pthread_attr_t attributes;
    sched_param parameters{};
    parameters.sched_priority = 0;
    bool created = pthread_attr_init(&attributes) == 0;
    if (created) {
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
        pthread_attr_setschedparam(&attributes, &parameters);
        created = pthread_create(&mHandle, &attributes, &Thread::startRoutine, this) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!created)
        BASE_ABORT("Fatal state: CreateThread() failed");
    mHasHandle = true;
    // The id is known once start returns, as callers of getThreadId and isCurrentThread expect.
    mThreadId.wait(0);
}

void* Thread::startRoutine(void* argument) noexcept {
    auto* thread = static_cast<Thread*>(argument);
    thread->mThreadId.store(currentThreadId());
    thread->mThreadId.notify_all();
    // A stack overflow on this thread must still reach the crash handler.
    installAlternateSignalStack();
    thread->prepareThread();
    // run may drop the last reference to the thread: nothing here touches it afterwards.
    thread->run();
    return nullptr;
}

void Thread::join() {
    if (mHasHandle) {
        if (pthread_join(mHandle, nullptr) != 0)
            pthread_detach(mHandle);
        mHasHandle = false;
        mThreadId.store(0);
    }
    mState = Joined;
}

bool Thread::enterRealTime() {
    int policy = SCHED_OTHER;
    sched_param parameters{};
    if (pthread_getschedparam(pthread_self(), &policy, &parameters) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR))
        return true;
    parameters.sched_priority = kRealTimePriority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
    if (error == 0)
        return true;
    if (gRealTimeFailures.fetch_add(1) + 1 == 1) {
        OutputStream& out = standardOutputStream();
        out.writeLine("WARNING Couldn't setThreadPriority");
        out.writeLine("Reason:");
        out.writeLine(getWindowsErrorMessage(static_cast<uint32>(error)));
    }
    setNiceLevel(kNiceHighest);
    return false;
}

bool Thread::isCurrentThread() const {
    return mThreadId.load() == currentThreadId();
}

void Thread::setPriority(uint8 kind) {
    switch (kind) {
    case 1:
        if (!mRealTime)
            mRealTime = enterRealTime();
        return;
    case 4:
    case 5:
    case 6:
    case 7: {
        static constexpr int kNiceLevels[] = {kNiceNormal, kNiceBelowNormal, kNiceLowest, kNiceIdle};
        if (mRealTime) {
            leaveRealTime();
            mRealTime = false;
        }
        setNiceLevel(kNiceLevels[kind - 4]);
        return;
    }
    default:
        return;
    }
}

uint32 Thread::currentThreadId() {
    return static_cast<uint32>(gettid());
}

void Thread::sleep(double seconds) {
    const double millis = std::trunc(seconds * 1000.0 + 0.5);
    if (!(millis >= 1.0)) {
        sched_yield();
        return;
    }
    // Cut to about 31 years so the deadline cannot overflow.
    const int64 nanos = static_cast<int64>(std::fmin(millis, 1e12)) * 1'000'000;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const int64 total = deadline.tv_nsec + nanos % 1'000'000'000;
    deadline.tv_sec += static_cast<time_t>(nanos / 1'000'000'000 + total / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(total % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

int32 Thread::getNumberOfProcessors() {
    static const int32 count = [] {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online >= 1 ? static_cast<int32>(online) : 1;
    }();
    return count;
}

int32 Thread::getNumberOfUsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return getNumberOfProcessors();
    return std::clamp(static_cast<int32>(CPU_COUNT(&set)), 1, getNumberOfProcessors());
}

void Thread::enableHighResolutionTimer() {}

void Thread::setThreadName(const char* name) {
    char shortName[kMaxSystemThreadNameBytes + 1] = {};
    size_t length = std::strlen(name);
    if (length > kMaxSystemThreadNameBytes) {
        length = kMaxSystemThreadNameBytes;
        // Do not split a UTF-8 sequence: back up over continuation bytes to the start of the cut character.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(shortName, name, length);
    pthread_setname_np(pthread_self(), shortName);
}

GenericThread::GenericThread(Function function, void* context, const String& name, uint8 priority)
    : Thread(name, priority), mFunction(function), mContext(context) {}

void GenericThread::run() {
    mFunction(mContext);
}

LambdaThread::LambdaThread(std::function<void()> callable, const String& name, uint8 priority)
    : Thread(name, priority), mCallable(std::move(callable)) {}

void LambdaThread::run() {
    mCallable();
}

} // namespace base::core
