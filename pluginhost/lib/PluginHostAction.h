#pragma once

// One unit of work for the plug-in host's main thread.

#include "base/core/Object.h"

#include <functional>

namespace engine {

/// Main-thread work queued with PluginHost::asyncExec.
class PluginHostAction : public base::core::Object {
public:
    /// Does the work on the host's main thread.
    virtual void run() = 0;
};

/// An action that calls one callable.
class LambdaPluginHostAction : public PluginHostAction {
public:
    /// Holds `callable`.
    explicit LambdaPluginHostAction(std::function<void()> callable) : mCallable(std::move(callable)) {}
    /// Calls it; an action without a callable throws std::bad_function_call.
    void run() override { mCallable(); }

private:
    std::function<void()> mCallable;
};

} // namespace engine
