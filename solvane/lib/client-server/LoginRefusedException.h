#pragma once

#include "base/core/Exception.h"

namespace solvane::client {

/// The application refused the login; the message is its reason, exactly as sent.
class LoginRefusedException : public base::core::IOException {
public:
    /// The refusal with the application's reason.
    explicit LoginRefusedException(const base::core::String& reason) : IOException(reason) {}
    LoginRefusedException(const LoginRefusedException& other) = default;
    LoginRefusedException* clone() const override { return new LoginRefusedException(*this); }
};

} // namespace solvane::client
