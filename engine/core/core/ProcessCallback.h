#pragma once

// The bound operation a graph object publishes for its parent to run once per internal block.
//
// A callback is a target pointer and a plain function pointer to a per-method trampoline, so running a child costs
// one indirect call and no virtual lookup, and two callbacks compare by value.

#include "engine/core/core/ProcessContext.h"

namespace engine {

/// A bound member operation taking the ProcessContext; empty when the operation is null.
class ProcessCallback {
public:
    /// The form every bound operation is called through.
    using Operation = void (*)(void* target, ProcessContext& context);

    /// The empty callback.
    constexpr ProcessCallback() noexcept = default;
    /// A callback of `operation` on `target`.
    constexpr ProcessCallback(void* target, Operation operation) noexcept : mTarget(target), mOperation(operation) {}

    /// A callback running `(target->*Method)(context)`; one trampoline per method, so equal bindings compare equal.
    template <auto Method, typename Target> static ProcessCallback bind(Target* target) noexcept {
        return ProcessCallback(static_cast<void*>(target), &trampoline<Method, Target>);
    }

    /// Runs the operation on the target and returns true; returns false and does nothing when it is empty.
    bool invoke(ProcessContext& context) const {
        if (mOperation == nullptr) {
            return false;
        }
        mOperation(mTarget, context);
        return true;
    }

    /// True when there is no operation.
    bool isEmpty() const noexcept { return mOperation == nullptr; }
    /// The object the operation runs on; null in the empty callback.
    void* target() const noexcept { return mTarget; }
    /// The operation; null in the empty callback.
    Operation operation() const noexcept { return mOperation; }

    /// Equal when targets and operations are equal.
    friend bool operator==(const ProcessCallback&, const ProcessCallback&) noexcept = default;

private:
    template <auto Method, typename Target> static void trampoline(void* target, ProcessContext& context) {
        (static_cast<Target*>(target)->*Method)(context);
    }

    void* mTarget = nullptr;
    Operation mOperation = nullptr;
};

} // namespace engine
