#pragma once

// The nodes of the scope observer and of the cyclic-buffer analysis component.
//
// Notes
// - Scope observer (ScopeObserverRecord, 8,196 bytes): a rolling overview at 180 points per second; the ring
//   index lives in the record and is read back (masked to 0..1023) before every write, so the application may
//   reset it. The decimation follows the engine's rate when the node is made (from the first block when no
//   engine runs yet). The node embeds its helper's node (forward key 0).
// - Cyclic buffer (CyclicBufferRecord): producers append 16-bit values; a buffer that does not fit the slot the
//   application gave is refused (nothing written). It has no process callback.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/analysis/SharedMemoryAnalysisAtomNode.h"

namespace vnl::core {

class CyclicBufferAnalysisComponent;
class ScopeObserverComponent;

/// The node of a ScopeObserverComponent.
class ScopeObserverComponentNode : public ComponentNode {
public:
    static constexpr int32 kRingEntries = 1024;
    static constexpr base::core::uint32 kRecordBytes = 4 + 8 * kRingEntries;
    static constexpr int32 kPointsPerSecond = 180;

    /// The node with its embedded helper node and the decimation of the engine's current rate.
    explicit ScopeObserverComponentNode(ScopeObserverComponent* component);
    /// Deletes the embedded helper node.
    ~ScopeObserverComponentNode() override;

    /// Key 0 (from the helper node): refresh and the keep-parent-awake flag; the rest as ComponentNode.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Any port: the observed signal.
    bool connectInput(uint32 index, engine::Outport* source) override;
    /// 0: mono audio.
    int32 inportLayoutCode(int32 index) override;
    /// process while the helper node is enabled and an input is connected.
    engine::ProcessCallback getProcessCallback() override;
    /// The component node's step; then, while enabled, unbypassed and keeping the parent awake.
    void attachSettingsNode() override;
    /// Gives up the helper node when `child` is it.
    bool forgetChild(EngineObjectNode* child) override;

    /// Samples per point.
    int32 decimation() const noexcept { return mDecimation; }
    /// Whether the parent is kept awake.
    bool keepsParentAwake() const noexcept { return (mNodeFlags & kBusyFlag) != 0; }

private:
    void process(engine::ProcessContext& context);
    void take(float x, base::core::uint8* record) noexcept;
    bool isEnabled() const noexcept { return mHelper != nullptr && mHelper->isEnabled(); }

    EngineSharedMemoryHelperNode* mHelper = nullptr;
    int32 mDecimation = 0;
    int32 mCount = 0;
    engine::AudioOutport* mInput = nullptr;
    float mMinimum = 0.0f;
    float mMaximum = 0.0f;
};

/// The node of a CyclicBufferAnalysisComponent.
class CyclicBufferAnalysisComponentNode : public SharedMemoryAnalysisAtomNode {
public:
    /// Buffer types (the ordinals of "cyclic_buffer_type").
    enum Type : int32 { Byte = 0, Short = 1, Int = 2, Float = 3, Double = 4 };

    /// The node with the component's buffer size and type.
    explicit CyclicBufferAnalysisComponentNode(CyclicBufferAnalysisComponent* component);

    /// None: producers write through append.
    engine::ProcessCallback getProcessCallback() override;

    /// Appends `value` (short buffers with a record that holds the whole buffer; nothing otherwise).
    void append(base::core::int16 value) noexcept;
    /// Bytes per entry of `type`: 1, 2, 4, 4, 8; 0 for any other value.
    static int32 elementSize(int32 type) noexcept;

    int32 writePosition() const noexcept { return mWritePosition; }
    int32 bufferSize() const noexcept { return mBufferSize; }
    int32 bufferType() const noexcept { return mBufferType; }

private:
    int32 mWritePosition = 0;
    int32 mBufferSize;
    int32 mBufferType;
};

} // namespace vnl::core
