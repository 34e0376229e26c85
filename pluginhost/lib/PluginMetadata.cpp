/*
 * Holds a plug-in's description and writes it as strings followed by a counted list of device
 * kinds.
 */
#include "pluginhost/lib/PluginMetadata.h"

namespace engine {

// The format is kept as a plain pointer, so the object passed in must outlive this one.
PluginMetadata::PluginMetadata(base::core::String vendor, base::core::String name, PluginApi& format,
                               base::core::String pluginId, base::core::String version, base::core::String category,
                               std::vector<int32> deviceKinds)
    : mVendor(std::move(vendor)), mName(std::move(name)), mFormat(&format), mPluginId(std::move(pluginId)),
      mVersion(std::move(version)), mCategory(std::move(category)), mDeviceKinds(std::move(deviceKinds)) {
    // Guarantees at least one kind, so the count that write() sends starts at 1.
    if (mDeviceKinds.empty()) {
        mDeviceKinds.push_back(0);
    }
}

void PluginMetadata::write(base::core::OutputStream& out) const {
    out.writeString(mVendor);
    out.writeString(mName);
    out.writeString(mPluginId);
    out.writeString(mVersion);
    out.writeString(mCategory);
    out.writeInt32(static_cast<int32>(mDeviceKinds.size()));
    for (int32 kind : mDeviceKinds) {
        out.writeInt32(kind);
    }
}

} // namespace engine
