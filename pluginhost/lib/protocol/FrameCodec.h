#pragma once

// Reads, writes and prints frame bodies from their rows in ProtocolTable.h, and the frames around them: request
// frames on "main", reply, error and notification-batch frames on "async-replies".
//
// Notes
// - Every read checks what it takes from the peer: bools are 0 or 1, counts are bounded, a type id outside the
//   table is an IOException; nothing read can make the codec abort, index out of bounds or allocate without bound.
// - Streams carry their own byte order; the pipes are little-endian, and so must be any stream a test hands in.

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginHostNotification.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/protocol/ProtocolTable.h"

#include <vector>

namespace engine::protocol {

using base::core::int64;

/// The value of one field; which member counts follows from the field's type.
struct FieldValue {
    int64 mInt = 0;                                  ///< byte, bool, int32, int64
    double mReal = 0.0;                              ///< float, double
    base::core::String mText;                        ///< String
    base::core::SmartPtr<base::core::Object> mRecord; ///< a state record; null when absent
    std::vector<RenamedBus> mBuses;                  ///< a bus list
};

/// The values of a frame body, one per field of its row.
using FieldValues = std::vector<FieldValue>;

/// Most notifications one batch may announce.
constexpr int32 kMaxNotificationsPerBatch = 1 << 16;

/// The row of (kind, type); IOException "<prefix><type>" when the table has none.
const FrameSpec& specOf(FrameKind kind, int32 type, const char* unknownPrefix);

/// Values for every field of `spec`: zeros, empty texts, no records.
FieldValues emptyFields(const FrameSpec& spec);
/// Reads the wire fields of `spec` into `values` (sized by emptyFields); absent gated fields become -1 or none.
void readFields(const FrameSpec& spec, FieldValues& values, base::core::InputStream& in);
/// Writes the wire fields of `spec`; IOException when a record the frame needs is missing.
void writeFields(const FrameSpec& spec, const FieldValues& values, base::core::OutputStream& out);
/// The text form of `spec`'s pattern over `values`.
base::core::String formatText(const FrameSpec& spec, const FieldValues& values);

/// The values of `notification`'s fields, from the members its row names.
FieldValues fieldsOf(const PluginHostNotification& notification);
/// Writes the type byte and the fields of `notification`.
void writeNotification(const PluginHostNotification& notification, base::core::OutputStream& out);
/// The text form of `notification`.
base::core::String notificationText(const PluginHostNotification& notification);
/// Reads one notification: the type byte, then its fields; IOException "Illegal state: Unknown notification
/// type <n>" for a type outside the table.
base::core::SmartPtr<PluginHostNotification> readNotification(base::core::InputStream& in);

/// Writes a notification batch frame (id 0, instance id, count, notifications); no flush.
void writeNotificationBatch(const PluginNotifications& batch, base::core::OutputStream& out);
/// Reads the rest of a batch frame after its id 0.
base::core::SmartPtr<PluginNotifications> readNotificationBatch(base::core::InputStream& in);

} // namespace engine::protocol
