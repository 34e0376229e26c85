#pragma once

// Closes a JACK client whose server shut it down without cancelling a libjack thread that is still at work.
//
// jack_client_close cancels the client's threads (libjack runs them with asynchronous cancellation) and joins
// them. After the shutdown callback the thread that delivered it goes on reading the server's last notifications,
// and libjack handles some of those under a mutex shared by every client of the process: a cancel that lands
// there leaves the mutex locked for good, and every later open or close of any client in the process waits on it
// forever. That thread ends by itself once the server's socket closes, so a dead client is closed on a thread of
// its own once the delivering thread has ended, or after a bound (a server that lives on after dropping the
// client keeps the socket open). An open first waits, within the same bound, for such closes: a new client may
// take the dead one's slot in libjack's process-wide table, which the late close would then clear.

#include <jack/types.h>

#include <atomic>
#include <memory>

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
    /// Closes `client` with `close` on a thread of its own (see the file comment); returns at once.
    void close(jack_client_t* client, CloseFunction close, double boundSeconds = kBoundSeconds);

    /// Before a client is opened: returns once no close of a dead client is pending, or after `boundSeconds`.
    static void waitForPendingCloses(double boundSeconds = kBoundSeconds);

private:
    /// Set when the thread that delivered the shutdown has ended.
    std::shared_ptr<std::atomic<bool>> mDeliveringThreadEnded;
};

} // namespace platform::midi
