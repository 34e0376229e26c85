/*
 * Hands the common fields to the base class, keeps the two channel counts and the scaling flag
 * itself, and serialises them behind the base class's own output.
 */
#include "pluginhost/lib/vst2/Vst2PluginMetadata.h"

namespace engine {

Vst2PluginMetadata::Vst2PluginMetadata(base::core::String vendor, base::core::String name, PluginApi& format,
                                       base::core::String pluginId, base::core::String version,
                                       base::core::String category, std::vector<int32> deviceKinds,
                                       int32 inputCount, int32 outputCount, bool viewDpiScaling)
    : PluginMetadata(std::move(vendor), std::move(name), format, std::move(pluginId), std::move(version),
                     std::move(category), std::move(deviceKinds)),
      mInputCount(inputCount), mOutputCount(outputCount), mViewDpiScaling(viewDpiScaling) {}

void Vst2PluginMetadata::write(base::core::OutputStream& out) const {
    // The base fields go first: the three values after them carry no tag or length, so a reader
    // can tell them apart by position alone.
    PluginMetadata::write(out);
    out.writeInt32(mInputCount);
    out.writeInt32(mOutputCount);
    out.writeBool(mViewDpiScaling);
}

} // namespace engine
