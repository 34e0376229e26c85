#pragma once

// Named threads with priority kinds.
//
// A Thread is an Object: its owner holds it through SmartPtr handles, and the last release joins the running
// system thread (canDestroyNow) unless that release happens on the thread itself, which then ends on its own.
// The full name is kept in the object; the system shows at most 15 bytes of it.
//
// Priority kinds, applied by the thread to itself when it starts:
//   1      real-time: SCHED_FIFO; when that is refused, a warning once per process and the highest nice level
//   4 - 7  normal, below normal, lowest, idle: SCHED_OTHER at nice 0, 5, 10, 19
//   other  nothing changes; the thread keeps the scheduling it was created with (kind 2 serves the model and
//          MIDI threads this way)

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <pthread.h>

#include <atomic>
#include <functional>

namespace base::core {

/// A system thread with a name and a priority kind; subclasses implement run().
class Thread : public Object {
public:
    /// The life of a Thread (`getState`).
    enum State : uint8 {
        /// Constructed, no system thread yet.
        Created = 0,
        /// start() was called.
        Started = 1,
        /// Joined (or never to be joined again).
        Joined = 2,
    };

    /// The priority kind of a thread constructed with a name only.
    static constexpr uint8 kDefaultPriority = 4;

    /// A thread of kind 4 that has not started.
    explicit Thread(const String& name);
    /// A thread of the given priority kind that has not started.
    Thread(const String& name, uint8 priority);
    /// Joins a started thread, unless called on the thread itself.
    ~Thread() override;

    /// Joins a started thread unless called on the thread itself; always true.
    bool canDestroyNow() override;

    /// Runs first on the new thread: names it and applies the priority kind.
    virtual void prepareThread();
    /// The thread's work.
    virtual void run() = 0;

    /// Starts the system thread; the process ends when it cannot be created. Starting twice is an assertion.
    void start();
    /// Waits for the system thread to end (when there is one) and moves to state Joined.
    void join();

    /// Whether the calling thread is this thread.
    bool isCurrentThread() const;
    /// The system thread id (the kernel's tid), 0 when no thread runs.
    uint32 getThreadId() const { return mThreadId.load(); }
    /// The full name.
    const String& getName() const { return mName; }
    /// The priority kind.
    uint8 getPriority() const { return mPriority; }
    /// Created, Started or Joined.
    State getState() const { return mState; }

    /// Applies priority `kind` to the calling thread (see the table at the top of this header).
    void setPriority(uint8 kind);

    /// Moves the calling thread, which no Thread object need own, to kind 1's real-time scheduling, unless it runs
    /// under a real-time policy already; a refusal is handled as for kind 1. True when it runs real-time.
    static bool enterRealTime();
    /// The calling thread's system id.
    static uint32 currentThreadId();
    /// Sleeps `seconds`, rounded to whole milliseconds; 0 milliseconds yields the processor.
    static void sleep(double seconds);
    /// The number of logical processors, read once per process; at least 1.
    static int32 getNumberOfProcessors();
    /// The processors the calling thread may run on (its affinity mask, read on each call), at least 1 and at most
    /// getNumberOfProcessors(): what a pool of busy threads can use at once.
    static int32 getNumberOfUsableProcessors();
    /// Nothing to do here: timers already have fine resolution.
    static void enableHighResolutionTimer();
    /// Names the calling thread for debuggers and tools (the system keeps the first 15 bytes, cut between
    /// characters).
    static void setThreadName(const char* name);

private:
    static void* startRoutine(void* thread) noexcept;

    std::atomic<uint32> mThreadId{0};
    /// Whether setPriority moved this thread to SCHED_FIFO (undone by kinds 4 to 7).
    bool mRealTime = false;
    pthread_t mHandle{};
    /// Whether mHandle is a thread not yet joined or detached.
    bool mHasHandle = false;
    String mName;
    uint8 mPriority;
    State mState = Created;
};

/// A thread that calls a plain function with a context pointer.
class GenericThread : public Thread {
public:
    /// The thread function.
    using Function = void (*)(void* context);

    /// A thread that will call function(context).
    GenericThread(Function function, void* context, const String& name, uint8 priority);

    /// Calls the function with the context.
    void run() override;

private:
    Function mFunction;
    void* mContext;
};

/// A thread that calls a stored callable.
class LambdaThread : public Thread {
public:
    /// A thread that will call `callable` (an empty one throws std::bad_function_call on the thread).
    LambdaThread(std::function<void()> callable, const String& name, uint8 priority);

    /// Calls the callable.
    void run() override;

private:
    std::function<void()> mCallable;
};

} // namespace base::core
