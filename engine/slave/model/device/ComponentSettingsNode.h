#pragma once

// The node of a component's settings: where each inport of the component takes its signal from, read by the
// enclosing root module whenever it rewires its atoms.
//
// Notes
// - The records never grow on the audio thread: the model thread plans their capacity and, before an insertion
//   that would outgrow it, sends larger storage ahead (ConnectionStorageArguments); the storage given up travels
//   back in the record and is freed with its batch.

#include "engine/core/core/Arguments.h"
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
    /// Larger record storage (a ConnectionStorageArguments record).
    static constexpr int32 kStorageKey = 5;
    /// Records reserved up front.
    static constexpr int32 kReservedRecords = 32;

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

    /// Keys 0 to 5 (see the constants); other keys and malformed records are ignored. An insertion without room
    /// is dropped (the model sends room first).
    void setArguments(int32 key, engine::Arguments* arguments) override;

    /// The records, one per inport.
    const std::vector<ConnectionRecord>& connections() const noexcept { return mConnections; }
    /// Whether the component runs per voice.
    bool isEffectivelyPolyphonic() const noexcept { return mEffectivelyPolyphonic; }

    /// A record of `index`, source, outport, quality and unconnected value, as keys 0 and 3 carry it.
    static engine::Arguments* makeRecord(int32 index, const EngineObjectNode* source, int32 outport, bool highQuality,
                                         double unconnectedValue);

    /// Model thread: counts one queued insertion and returns the storage record to send ahead of it when the
    /// planned records outgrow the planned capacity (null when there is room).
    engine::Arguments* planInsert();
    /// Model thread: counts one queued removal, or a clear.
    void planErase() noexcept;
    void planClear() noexcept { mPlannedSize = 0; }

private:
    std::vector<ConnectionRecord> mConnections;
    bool mEffectivelyPolyphonic = false;
    /// Model thread: records and capacity once every queued operation is applied.
    size_t mPlannedSize = 0;
    size_t mPlannedCapacity = 0;
};

/// Record storage sent ahead of an insertion; the node swaps it for what it held, which is freed with the record.
class ConnectionStorageArguments final : public engine::Arguments {
public:
    explicit ConnectionStorageArguments(size_t capacity) { mStorage.reserve(capacity); }
    std::vector<ComponentSettingsNode::ConnectionRecord> mStorage;
};

} // namespace vnl::core
