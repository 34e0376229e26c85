#pragma once

// The exceptions of the plug-in layer. The kind code lets a caller tell a file that is no plug-in from one built
// for another processor without parsing the message.

#include "base/core/Exception.h"

namespace engine {

/// The exception of the whole plug-in layer; format adapters throw it with their own messages.
class PluginException : public base::core::Exception {
public:
    /// Stores the message.
    explicit PluginException(const base::core::String& message) : base::core::Exception(message) {}
    /// Stores the message and a copy of the cause.
    PluginException(const base::core::String& message, const base::core::Exception& cause)
        : base::core::Exception(message, cause) {}
    /// A heap copy.
    PluginException* clone() const override { return new PluginException(*this); }
    /// 0 for this class; 1 not a plug-in; 2 wrong architecture.
    virtual base::core::int32 kind() const { return 0; }
};

/// A file without the format's entry point.
class NotAPluginException : public PluginException {
public:
    /// "Not a plug-in file".
    NotAPluginException() : PluginException(base::core::String("Not a plug-in file")) {}
    NotAPluginException* clone() const override { return new NotAPluginException(*this); }
    base::core::int32 kind() const override { return 1; }
};

/// A library built for another processor architecture than the running program's.
class WrongPluginArchitectureException : public PluginException {
public:
    /// "Wrong architecture".
    WrongPluginArchitectureException() : PluginException(base::core::String("Wrong architecture")) {}
    WrongPluginArchitectureException* clone() const override { return new WrongPluginArchitectureException(*this); }
    base::core::int32 kind() const override { return 2; }
};

} // namespace engine
