#pragma once

// The node of a component's settings: where each inport of the component takes its signal from, read by the
// enclosing root module whenever it rewires its atoms.

#include "engine/slave/model/EngineObjectNode.h"

#include <vector>

namespace vnl::core {

class ComponentSettings;

/// The node of "component_settings"; it has no process callback.
class ComponentSettingsNode : public EngineObjectNode {
public:
    /// Argument keys.
    static constexpr int32 kInsertKey = 0;
    static constexpr int32 kRemoveKey = 1;
    static constexpr int32 kClearKey = 2;
    static constexpr int32 kOverwriteKey = 3;
    static constexpr int32 kPolyphonicKey = 4;

    /// Where one inport takes its signal from. The source is only compared with the root module's current
    /// execution entries, never followed on its own: it may name a node that is gone.
    struct ConnectionRecord {
        const EngineObjectNode* mSource = nullptr;
        int32 mOutportIndex = 0;
        bool mHighQuality = true;
        double mUnconnectedValue = 0.0;
    };

    /// A node with one record per current connection of `settings`.
    explicit ComponentSettingsNode(ComponentSettings* settings);

    /// Keys 0 to 4 (see the constants); other keys and malformed records are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// The records, one per inport.
    const std::vector<ConnectionRecord>& connections() const noexcept { return mConnections; }
    /// Whether the component runs per voice.
    bool isEffectivelyPolyphonic() const noexcept { return mEffectivelyPolyphonic; }

    /// A record of `index`, source, outport, quality and unconnected value, as keys 0 and 3 carry it.
    static engine::Arguments* makeRecord(int32 index, const EngineObjectNode* source, int32 outport, bool highQuality,
                                         double unconnectedValue);

private:
    std::vector<ConnectionRecord> mConnections;
    bool mEffectivelyPolyphonic = false;
};

} // namespace vnl::core
