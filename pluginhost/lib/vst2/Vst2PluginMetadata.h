#pragma once

// The description of a VST 2 plug-in: the common fields, its audio input and output counts and whether it scales
// its own view.

#include "pluginhost/lib/PluginMetadata.h"

namespace engine {

/// A VST 2 plug-in's description.
class Vst2PluginMetadata : public PluginMetadata {
public:
    Vst2PluginMetadata(base::core::String vendor, base::core::String name, PluginApi& format,
                       base::core::String pluginId, base::core::String version, base::core::String category,
                       std::vector<int32> deviceKinds, int32 inputCount, int32 outputCount, bool viewDpiScaling);
    /// The common fields, then the input count, the output count (int32) and the scaling flag (bool).
    void write(base::core::OutputStream& out) const override;

    int32 mInputCount;     ///< audio inputs
    int32 mOutputCount;    ///< audio outputs
    bool mViewDpiScaling;  ///< scales its own view
};

} // namespace engine
