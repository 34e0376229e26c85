#pragma once

namespace solvane::core {

/// A unit of work handed to another thread. Whoever dequeues it runs it once and then destroys it; it is owned
/// through std::unique_ptr while it travels.
class Runnable {
public:
    Runnable() = default;
    Runnable(const Runnable&) = delete;
    Runnable& operator=(const Runnable&) = delete;

    /// The work.
    virtual void run() = 0;
    /// Destroyed through the base by whoever ran it (or by the queue that drops it unrun).
    virtual ~Runnable() = default;
};

} // namespace solvane::core
