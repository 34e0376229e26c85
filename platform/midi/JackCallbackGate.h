#pragma once

// Keeps a JACK client from being closed while one of our non-real-time callbacks (shutdown, port registration,
// buffer size) still runs.
//
// jack_client_close cancels the client's threads, and libjack runs them with asynchronous cancellation: a close
// that lands while the thread that delivered a callback is still in our code unwinds through our frames at any
// instruction (half a post to a queue, a reference count half released). So every such callback does its work
// between enter() and leave(), and the closer calls close() first: from then on callbacks do nothing, and close()
// returns once the running ones have left. Atomics only; a callback never waits.
//
// The function JACK calls holds only the enter()/leave() pair and calls the work in a function of its own: it has
// no destructors to run and is not noexcept, so a cancel that lands in it after leave() unwinds through it cleanly
// (an unwind through a noexcept frame, or one with cleanups at that instruction, ends the process).

#include <atomic>
#include <thread>

namespace platform::midi {

class JackCallbackGate {
public:
    /// At a callback's start: false once the client is being closed (the callback then does nothing). A callback
    /// that entered calls leave() as its last step.
    bool enter() noexcept {
        // Counted before the flag is read: either close() sees this callback running or the callback sees the close.
        mRunning.fetch_add(1);
        if (!mClosing.load())
            return true;
        mRunning.fetch_sub(1);
        return false;
    }
    void leave() noexcept { mRunning.fetch_sub(1); }

    /// Before jack_client_close: turns later callbacks away and waits for the running ones to return. Callbacks
    /// are short (a flag, a post), so the wait is too.
    void close() noexcept {
        mClosing.store(true);
        while (mRunning.load() != 0)
            std::this_thread::yield();
    }
    /// After a new client is opened, before its callbacks are set: lets them in again.
    void open() noexcept { mClosing.store(false); }

private:
    std::atomic<int> mRunning{0};
    std::atomic<bool> mClosing{false};
};

} // namespace platform::midi
