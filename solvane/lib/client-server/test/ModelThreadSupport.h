#pragma once

// What the client's tests share about the model thread: running a function there as an action, the object manager
// a test client puts on it, and polling for a condition.

#include "solvane/lib/core/DefaultObjectManager.h"
#include "solvane/lib/core/EventDrivenThread.h"
#include "solvane/lib/core/ObjectManager.h"

#include <chrono>
#include <functional>
#include <thread>

namespace solvane::client::test {

/// Runs a function as an action on a manager's thread.
class FunctionAction : public core::ObjectManagerAction {
public:
    explicit FunctionAction(std::function<void()> function) : mFunction(std::move(function)) {}
    void execute(core::ObjectManager*) override { mFunction(); }

private:
    std::function<void()> mFunction;
};

/// A DefaultObjectManager of `root` on `thread`, with `user` added.
inline base::core::SmartPtr<core::ObjectManager> makeObjectManager(core::ModelObject* root, core::User* user,
                                                                   core::EventDrivenThread* thread) {
    base::core::SmartPtr<core::DefaultObjectManager> manager(new core::DefaultObjectManager());
    manager->setRoot(root, thread);
    manager->addUser(user);
    return manager;
}

/// Polls `condition` every two milliseconds for up to `seconds`.
inline bool eventually(const std::function<bool()>& condition, int seconds = 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

} // namespace solvane::client::test
