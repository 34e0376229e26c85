#pragma once

// A plug-in format (PluginApi) and a module loaded through it (Plugin).
//
// Aims
// - A format is one process-wide object that loads modules from files; a module creates instances and describes
//   itself. The VST 2.4 and VST 3 adapters, and the test format, are formats of this shape and nothing more.
//
// Notes
// - Format numbers are fixed: 0 VST 2.4, 1 VST 3. Other formats (tests) register their own numbers in a host's
//   PluginFormatTable; the wire only ever carries 0 and 1.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <vector>

namespace engine {

using base::core::int32;

class PluginHost;
class PluginInstance;
class PluginMetadata;
class Plugin;

/// A plug-in format: loads modules from files.
class PluginApi {
public:
    virtual ~PluginApi() = default;
    /// The format number (0 VST 2.4, 1 VST 3).
    virtual int32 formatNumber() const = 0;
    /// The format's name ("VST 2.4", "VST 3").
    virtual base::core::String name() const = 0;
    /// Loads the module at `path` for `host`; null when there is none. Throws PluginException (or one of its
    /// kinds) when the file cannot be loaded.
    virtual base::core::SmartPtr<Plugin> loadPlugin(PluginHost& host, const base::core::String& path) = 0;
    /// The preset file extension without the dot.
    virtual base::core::String presetFileExtension() const = 0;
};

/// A module loaded from one path for one host; it stays loaded while the host's cache holds it.
class Plugin : public base::core::Object {
public:
    /// A module of `api` (borrowed; formats live as long as the process) loaded from `path` for `host`.
    Plugin(PluginApi& api, PluginHost& host, base::core::String path)
        : mApi(&api), mHost(&host), mPath(std::move(path)) {}

    /// A new, not yet opened instance of the module, or of the sub-plug-in `subPluginId` names.
    virtual base::core::SmartPtr<PluginInstance> createInstance(int32 instanceId,
                                                                const base::core::String& subPluginId) = 0;
    /// Appends the ids of the plug-ins the module contains; true when it is a container of several.
    virtual bool listSubPlugins(std::vector<base::core::String>& ids) {
        (void)ids;
        return false;
    }
    /// The file the module was loaded from.
    virtual base::core::String getPath() const { return mPath; }
    /// Its format.
    virtual PluginApi& getApi() const { return *mApi; }
    /// Describes the module or one sub-plug-in.
    virtual base::core::SmartPtr<PluginMetadata> createMetadata(const base::core::String& subPluginId) = 0;
    /// The system's handle of the loaded library (null when the format keeps none).
    virtual void* moduleHandle() const { return nullptr; }

    /// The host the module was loaded for.
    PluginHost& host() const noexcept { return *mHost; }

private:
    PluginApi* mApi;
    PluginHost* mHost;
    base::core::String mPath;
};

/// The formats a host can load, by format number.
class PluginFormatTable {
public:
    /// Registers `api` (borrowed) under its format number, replacing an earlier one.
    void add(PluginApi& api);
    /// The format of `formatNumber`; PluginException "Unknown plugin API type: " + number for none.
    PluginApi& get(int32 formatNumber) const;
    /// The process's table: the formats the adapters registered (VST 2.4 and VST 3 once built).
    static PluginFormatTable& standard();

private:
    std::vector<PluginApi*> mFormats;
};

/// The standard format of `formatNumber`; PluginException "Unknown plugin API type: " + number for none.
PluginApi& getPluginApi(int32 formatNumber);

} // namespace engine
