#pragma once

// The failure text of an action that is expected to throw IOException, for tests that compare messages.

#include "base/core/Exception.h"

#include <string>

namespace base::core::test {

/// The message of the IOException `action` throws, or "no exception".
template <class Action> std::string ioFailure(Action action) {
    try {
        action();
    } catch (const IOException& e) {
        return e.getMessage().toStdString();
    }
    return "no exception";
}

} // namespace base::core::test
