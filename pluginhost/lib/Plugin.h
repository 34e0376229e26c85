#pragma once

// The plug-in layer's module types as the host's bookkeeping sees them: a loaded module (Plugin), the interface
// family that loads modules (PluginApi: "VST 2.4", "VST 3"), and the layer's exception.

#include "base/core/Exception.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"

namespace engine {

class PluginApi;
class PluginHost;

/// The exception of the plug-in layer.
class PluginException : public base::core::Exception {
public:
    /// Stores the message.
    explicit PluginException(const base::core::String& message) : base::core::Exception(message) {}
    /// A heap copy.
    PluginException* clone() const override { return new PluginException(*this); }
};

/// A loaded plug-in module: the interface family it was loaded through and its path.
class Plugin : public base::core::Object {
public:
    /// A module loaded by `api` (borrowed; the families live as long as the process) from `path`.
    Plugin(const PluginApi& api, base::core::String path) : mApi(&api), mPath(std::move(path)) {}

    /// The family that loaded the module.
    const PluginApi& api() const noexcept { return *mApi; }
    /// The path it was loaded from.
    const base::core::String& path() const noexcept { return mPath; }

private:
    const PluginApi* mApi;
    base::core::String mPath;
};

/// A plug-in interface family that loads modules.
class PluginApi {
public:
    virtual ~PluginApi() = default;
    /// The family's name ("VST 2.4", "VST 3").
    virtual const char* name() const noexcept = 0;
    /// Loads the module at `path` for `host`; null when it cannot be loaded.
    virtual base::core::SmartPtr<Plugin> loadPlugin(const base::core::String& path, PluginHost& host) = 0;
};

} // namespace engine
