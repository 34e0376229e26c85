#pragma once

// Closes a JACK client whose server shut it down without cancelling a libjack thread that is still at work.
//
// jack_client_close cancels the client's threads (libjack runs them with asynchronous cancellation) and joins
// them. After the shutdown callback the thread that delivered it goes on reading the server's last notifications,
// and libjack handles some of those under a mutex shared by every client of the process: a cancel that lands
// there leaves the mutex locked for good, and every later open or close of any client in the process waits on it
// forever. The same holds for the notification thread when the process thread delivered the shutdown. Both end by
// themselves once the server's socket closes, so a dead client is closed on a thread of its own once the
// delivering thread and the notification thread (known from a callback that libjack runs on it) have ended, or
// after a bound (a server that lives on after dropping the client keeps the socket open). An open first waits,
// within the same bound, for such closes: a new client may take the dead one's slot in libjack's process-wide
// table, which the late close would then clear.
//
// Once libjack has shut down any client of the process, its next open closes and frees every client of the process
// still open, live ones included, behind their owners' backs. So after a shutdown no client is opened while another
// one of ours is open: the opener holds openLock() and calls beforeOpen, which has every other enrolled owner close
// its client (keeping what it needs to open it again later) before the open. An owner that cannot close in time
// (its client belongs to a thread that does not answer) makes the open wait for a later attempt. Owners take
// openLock() before their own lock, never after it, so an opener may take theirs.

#include <jack/types.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::midi {

/// One client's shutdown, from the callback to the close of the dead client.
class JackDeadClient {
public:
    /// How long a close waits for the delivering thread before it closes anyway; opens wait as long for closes.
    static constexpr double kBoundSeconds = 10.0;

    using CloseFunction = int (*)(jack_client_t*);

    JackDeadClient() { reset(); }

    /// For a new client, before its callbacks are set.
    void reset();
    /// In the shutdown callback, on the thread that delivers it: that thread's end releases the close.
    void delivered() noexcept;
    /// In a callback that libjack runs on the client's notification thread: the close waits for its end too.
    void notifies() noexcept;
    /// Closes `client` with `close` on a thread of its own (see the file comment); returns at once.
    void close(jack_client_t* client, CloseFunction close, double boundSeconds = kBoundSeconds);

    /// Before a client is opened: returns once no close of a dead client is pending, or after `boundSeconds`.
    static void waitForPendingCloses(double boundSeconds = kBoundSeconds);

    /// An owner of a live client that can close it for another client's open and open it again later.
    class Owner {
    public:
        /// With openLock() held: closes the owner's client if it is open (it opens it again on its own later);
        /// false when it could not be closed within the bound, and the open must not go ahead.
        virtual bool closeForOpen() noexcept = 0;

    protected:
        ~Owner() = default;
    };

    /// Held around every open of a client and every enrolment; taken before an owner's own lock.
    static std::mutex& openLock();
    /// With openLock() held: `owner` is asked to close for the opens of others until it leaves.
    static void enrol(Owner* owner);
    static void leave(Owner* owner);
    /// First in every shutdown callback, before its gate: libjack marks the process even for a callback we turn away.
    static void shutdownSeen() noexcept;
    /// With openLock() held, before `opener` (null: not an owner) opens a client: waits for pending closes and,
    /// after a shutdown, has every other owner close its client; false when one could not, and the open must wait.
    [[nodiscard]] static bool beforeOpen(const Owner* opener);
    /// With openLock() held, once an open succeeded: libjack has started afresh.
    static void opened() noexcept;

    /// The threads a close waits for: whether the shutdown was delivered, and how many of the marked threads
    /// (the delivering one, the notification thread) still run.
    struct Watched {
        std::atomic<bool> mDelivered{false};
        std::atomic<int> mRunning{0};
    };

private:
    std::shared_ptr<Watched> mWatched;
};

} // namespace platform::midi
