#pragma once

// What a module says about itself, with its stream form (the metadata service sends it).

#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "pluginhost/lib/Plugin.h"

#include <vector>

namespace engine {

/// A module's or sub-plug-in's description.
class PluginMetadata : public base::core::Object {
public:
    /// The description; an empty kind list becomes the single kind 0.
    PluginMetadata(base::core::String vendor, base::core::String name, PluginApi& format,
                   base::core::String pluginId, base::core::String version, base::core::String category,
                   std::vector<int32> deviceKinds);
    /// Writes vendor, name, id, version, category and the kinds (the format is not written).
    virtual void write(base::core::OutputStream& out) const;

    base::core::String mVendor;    ///< vendor
    base::core::String mName;      ///< name
    PluginApi* mFormat;            ///< format, borrowed
    base::core::String mPluginId;  ///< plug-in id
    base::core::String mVersion;   ///< version
    base::core::String mCategory;  ///< category
    std::vector<int32> mDeviceKinds; ///< never empty
};

} // namespace engine
