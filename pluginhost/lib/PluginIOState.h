#pragma once

// The bus layout and latency of an instance, with its stream form.

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginAudioContext.h"

#include <vector>

namespace engine {

class PluginInstance;

/// An audio bus: a name and its channel indices in order.
class PluginAudioBus : public base::core::Object {
public:
    /// A bus of `count` consecutive channels from `first`.
    PluginAudioBus(base::core::String name, int32 first, int32 count);
    base::core::String mName;     ///< bus name
    std::vector<int32> mChannels; ///< channel indices
};

/// A bus whose name changed.
struct RenamedBus {
    int32 mIndex;             ///< bus index
    base::core::String mName; ///< new name
};

/// The bus layout and latency of an instance.
class PluginIOState : public base::core::Object {
public:
    /// An empty layout (readers).
    PluginIOState() = default;
    /// Built from `instance`: buses, note flags and latency; then the instance's proxy handler makes its audio
    /// context and the format attaches its view. PluginException when a bus names a channel outside 0..1023.
    explicit PluginIOState(PluginInstance& instance);
    /// PluginException naming the direction and the count when a channel lies outside the context's
    /// PluginNativeAudioContext::kMaxChannels per direction.
    void checkChannelLimits() const;
    /// Reads the stream form; throws IOException on malformed or truncated input.
    static base::core::SmartPtr<PluginIOState> read(base::core::InputStream& in);
    /// Writes the stream form (the audio context is never streamed).
    void write(base::core::OutputStream& out) const;
    /// Same bus count per direction, same note flags and the same channel lists; names and latency not compared.
    bool equals(const PluginIOState& other) const;
    /// The channels the buses of one direction use (highest index + 1).
    static int32 channelCount(const std::vector<base::core::SmartPtr<PluginAudioBus>>& buses);

    std::vector<base::core::SmartPtr<PluginAudioBus>> mInputs;  ///< input buses
    std::vector<base::core::SmartPtr<PluginAudioBus>> mOutputs; ///< output buses
    base::core::SmartPtr<PluginAudioContext> mAudioContext;      ///< only where the instance lives
    bool mHasNoteInput = false;  ///< note input
    bool mHasNoteOutput = false; ///< note output
    int32 mLatency = 0;          ///< frames
};

} // namespace engine
