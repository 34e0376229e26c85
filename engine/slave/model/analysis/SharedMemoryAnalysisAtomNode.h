#pragma once

// The base of every analysis node: the helper node it owns (enabled flag and record), the delay and the flag that
// keeps the parent awake while the results are wanted.
//
// Aims
// - Writers reach their record through the helper node at every write and skip it when there is none (no slot,
//   no client, a record too small for what they write); they never keep the address across blocks.
//
// Notes
// - Key 0 arrives from the helper node (its forward key is 0): enabled, keep-parent-awake flag, refresh. Key 1 is
//   the delay; 0x10000000 the voice count (ComponentNode).

#include "engine/slave/model/ComponentNode.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"

namespace vnl::core {

class AnalysisAtom;

/// The base node of the shared-memory analysis atoms (see the top of this header).
class SharedMemoryAnalysisAtomNode : public ComponentNode {
public:
    /// Argument keys.
    static constexpr int32 kEnabledKey = 0;
    static constexpr int32 kDelayKey = 1;
    /// The component-node flag that keeps the parent from going to sleep.
    static constexpr base::core::uint8 kKeepParentAwakeFlag = 2;

    /// Takes the atom's helper node (made first when missing) and the atom's delay and keep-awake setting.
    explicit SharedMemoryAnalysisAtomNode(AnalysisAtom* atom);
    /// Deletes the helper node.
    ~SharedMemoryAnalysisAtomNode() override;

    /// Keys 0 and 1 (see the top of this header); others go to ComponentNode.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Gives up the helper node when `child` is it, else as ComponentNode.
    bool forgetChild(EngineObjectNode* child) override;

    /// The helper's flag as last delivered.
    bool isEnabled() const noexcept { return mEnabled; }
    /// The atom's delay in frames.
    int32 delay() const noexcept { return mDelay; }
    /// True while the parent is kept awake.
    bool keepsParentAwake() const noexcept { return (mNodeFlags & kKeepParentAwakeFlag) != 0; }
    /// The record when it holds at least `bytes` bytes, else null.
    base::core::uint8* record(base::core::uint32 bytes) const noexcept {
        return mHelper == nullptr ? nullptr : mHelper->record(bytes);
    }
    /// The record as resolved (size from its header).
    SharedMemoryRecord resolvedRecord() const noexcept {
        return mHelper == nullptr ? SharedMemoryRecord{} : mHelper->resolvedRecord();
    }

protected:
    /// Called after key 0 changed the flag, before the refresh; nothing by default.
    virtual void enabledChanged();

private:
    void updateKeepAwakeFlag() noexcept;

    EngineSharedMemoryHelperNode* mHelper = nullptr;
    bool mEnabled = false;
    int32 mDelay = 0;
    bool mKeepAwake = false;
};

} // namespace vnl::core
