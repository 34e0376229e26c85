#pragma once

// Where parameter nodes hand the changes a track records: the interface of a track's automation recorder, and the
// interface of the node that owns one (a track node), which a parameter reaches through argument key 19.
//
// Notes
// - Audio thread only. A recorder keeps its pending records in storage sized on the model thread; when it is full
//   it drops the newest record and counts it, so appending never allocates.

#include "base/core/Types.h"

namespace vnl::core {

using base::core::int32;

class ValueAtom;

/// Record kinds parameters append.
enum class AutomationRecordKind : base::core::uint8 {
    kChange = 0,                ///< a value change while the lane does not play
    kChangeWhileLanePlays = 1,  ///< a value change while it plays
    kAdjustmentFinished = 3,    ///< the user let go of the parameter
    kControlRestored = 4,       ///< automation took the parameter back
};

/// A track's automation recorder as parameter nodes see it.
class AutomationRecorder {
public:
    virtual ~AutomationRecorder() = default;
    /// Appends {new normalized value, old normalized value, atom, frame time, kind} to the pending records
    /// (audio thread; never allocates).
    virtual void appendTimedRecord(ValueAtom* atom, int32 time, double newValue, double oldValue,
                                   AutomationRecordKind kind) noexcept = 0;
};

/// A node that owns an automation recorder (a track node).
class AutomationRecorderHost {
public:
    virtual ~AutomationRecorderHost() = default;
    /// The recorder, or null.
    virtual AutomationRecorder* automationRecorder() noexcept = 0;
};

} // namespace vnl::core
