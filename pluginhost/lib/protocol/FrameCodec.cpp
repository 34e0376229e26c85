/*
 * Frame bodies are driven by table rows: a FrameSpec lists fields in wire order, and FieldValues
 * holds one value for each at the same index. Reading fills the values from a stream, writing
 * sends them back under the same presence test, and formatText prints them through the row's
 * pattern. Notifications add a step at either end, where SlotAccess moves values between the
 * object's members and the list. Batches wrap several notifications behind an instance id and a
 * count. The functions share no mutable state, but a gate must stand before the fields it
 * controls, since its value is consulted while the row is still being read.
 */
#include "pluginhost/lib/protocol/FrameCodec.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "pluginhost/lib/ContextMenuInfo.h"
#include "pluginhost/lib/PluginInstanceState.h"
#include "pluginhost/lib/RecordStreams.h"
#include "pluginhost/lib/RemoteControls.h"

#include <string>
#include <string_view>

namespace engine::protocol {

using base::core::InputStream;
using base::core::IOException;
using base::core::Object;
using base::core::OutputStream;
using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

namespace {

[[noreturn]] void fail(const std::string& text) {
    throw IOException(String(text));
}

// A field without a gate is present on each frame. Otherwise the gate's mInt decides, with 0
// meaning absent, so the gate has to be of a type kept in mInt. mGate must name a field of the
// same row, because the lookup result indexes `values` directly.
bool isPresent(const FrameSpec& spec, const FieldSpec& field, const FieldValues& values) {
    if (field.mGate == nullptr) {
        return true;
    }
    return values[static_cast<std::size_t>(findField(spec, field.mGate))].mInt != 0;
}

// The default case stands for RemoteControls, so a new record type needs its own case here and in
// writeRecord, or its bytes would be taken for remote controls.
SmartPtr<Object> readRecord(FieldType type, InputStream& in) {
    switch (type) {
    case FieldType::kInstanceState:
        return PluginInstanceState::read(in);
    case FieldType::kIoState:
        return PluginIOState::read(in);
    case FieldType::kContextMenu:
        return ContextMenuInfo::read(in);
    default:
        return RemoteControls::read(in);
    }
}

// The casts are unchecked: `type` must be the one the record was created for, which holds for
// values filled by readRecord.
void writeRecord(FieldType type, const Object& record, OutputStream& out) {
    switch (type) {
    case FieldType::kInstanceState:
        static_cast<const PluginInstanceState&>(record).write(out);
        break;
    case FieldType::kIoState:
        static_cast<const PluginIOState&>(record).write(out);
        break;
    case FieldType::kContextMenu:
        static_cast<const ContextMenuInfo&>(record).write(out);
        break;
    default:
        static_cast<const RemoteControls&>(record).write(out);
        break;
    }
}

// Sets only the member that belongs to the field's type. Bytes, bools and both integer widths
// share mInt, which lets isPresent test a gate without looking at its type. Floats are widened to
// double, and writeField narrows them again.
void readField(const FieldSpec& field, FieldValue& value, InputStream& in) {
    switch (field.mType) {
    case FieldType::kByte:
        value.mInt = in.readByte();
        break;
    case FieldType::kBool:
        value.mInt = in.readBool() ? 1 : 0;
        break;
    case FieldType::kInt32:
        value.mInt = in.readInt32();
        break;
    case FieldType::kInt64:
        value.mInt = in.readInt64();
        break;
    case FieldType::kFloat:
        value.mReal = in.readFloat();
        break;
    case FieldType::kDouble:
        value.mReal = in.readDouble();
        break;
    case FieldType::kString:
        value.mText = in.readString();
        break;
    case FieldType::kRenamedBuses: {
        const int32 count = readRecordCount(in);
        // The values may be reused from an earlier read, so old buses go before new ones are
        // appended.
        value.mBuses.clear();
        for (int32 i = 0; i < count; ++i) {
            const int32 index = in.readInt32();
            value.mBuses.push_back(RenamedBus{index, in.readString()});
        }
        break;
    }
    default:
        value.mRecord = readRecord(field.mType, in);
        break;
    }
}

void writeField(const FrameSpec& spec, const FieldSpec& field, const FieldValue& value, OutputStream& out) {
    switch (field.mType) {
    case FieldType::kByte:
        // The cast keeps the low eight bits: an mInt of 300 would go out as 44. Values outside the
        // wire type's range must not get this far.
        out.writeByte(static_cast<base::core::uint8>(value.mInt));
        break;
    case FieldType::kBool:
        out.writeBool(value.mInt != 0);
        break;
    case FieldType::kInt32:
        out.writeInt32(static_cast<int32>(value.mInt));
        break;
    case FieldType::kInt64:
        out.writeInt64(value.mInt);
        break;
    case FieldType::kFloat:
        out.writeFloat(static_cast<float>(value.mReal));
        break;
    case FieldType::kDouble:
        out.writeDouble(value.mReal);
        break;
    case FieldType::kString:
        out.writeString(value.mText);
        break;
    case FieldType::kRenamedBuses:
        out.writeInt32(static_cast<int32>(value.mBuses.size()));
        for (const RenamedBus& bus : value.mBuses) {
            out.writeInt32(bus.mIndex);
            out.writeString(bus.mName);
        }
        break;
    default:
        // Other types have a usable default, but a record has no wire form for null. The exception
        // comes after the fields before this one were written, so the stream then holds part of a
        // frame and cannot go on being used for further ones.
        if (!value.mRecord) {
            fail(std::string(spec.mClassName) + " has no " + field.mName);
        }
        writeRecord(field.mType, *value.mRecord, out);
        break;
    }
}

// Prints for people, not for reading back: a bus list is reduced to its size and a missing record
// becomes "none".
void appendField(StringBuilder& text, const FieldSpec& field, const FieldValue& value) {
    switch (field.mType) {
    case FieldType::kBool:
        text << (value.mInt != 0 ? "true" : "false");
        break;
    case FieldType::kByte:
    case FieldType::kInt32:
    case FieldType::kInt64:
        text << static_cast<int64>(value.mInt);
        break;
    case FieldType::kFloat:
    case FieldType::kDouble:
        text.append(value.mReal);
        break;
    case FieldType::kString:
        text << value.mText;
        break;
    case FieldType::kRenamedBuses:
        text << static_cast<int32>(value.mBuses.size());
        break;
    default:
        text << (value.mRecord ? value.mRecord->toString() : String("none"));
        break;
    }
}

/// The member of `notification` that `slot` names, as a field value, and back.
struct SlotAccess {
    // A field with Slot::kNone leaves `value` as it was, so after emptyFields it goes out as zero
    // or empty.
    static void get(const PluginHostNotification& n, const FieldSpec& field, FieldValue& value) {
        switch (field.mSlot) {
        case Slot::kPosition:
            value.mInt = n.mPosition;
            break;
        case Slot::kSecond:
            value.mInt = n.mSecond;
            break;
        case Slot::kThird:
            value.mInt = n.mThird;
            break;
        case Slot::kValue:
            value.mReal = n.mValue;
            break;
        case Slot::kFlag:
            value.mInt = n.mFlag ? 1 : 0;
            break;
        case Slot::kText:
            value.mText = n.mText;
            break;
        case Slot::kState:
            value.mRecord = n.mState;
            break;
        case Slot::kControls:
            value.mRecord = n.mRemoteControls;
            break;
        case Slot::kRenamedInputs:
            value.mBuses = n.mRenamedInputs;
            break;
        case Slot::kRenamedOutputs:
            value.mBuses = n.mRenamedOutputs;
            break;
        case Slot::kNone:
            break;
        }
    }
    // The counterpart of get. It moves bus lists out of `value`, which is therefore spent
    // afterwards, and it drops the value of a field with Slot::kNone.
    static void set(PluginHostNotification& n, const FieldSpec& field, FieldValue& value) {
        switch (field.mSlot) {
        case Slot::kPosition:
            n.mPosition = static_cast<int32>(value.mInt);
            break;
        case Slot::kSecond:
            n.mSecond = static_cast<int32>(value.mInt);
            break;
        case Slot::kThird:
            n.mThird = static_cast<int32>(value.mInt);
            break;
        case Slot::kValue:
            n.mValue = value.mReal;
            break;
        case Slot::kFlag:
            n.mFlag = value.mInt != 0;
            break;
        case Slot::kText:
            n.mText = value.mText;
            break;
        case Slot::kState:
            // The cast relies on the row pairing this slot with a field of type kInstanceState, as
            // nothing here checks the record's class. A null record stays null. The same holds for
            // kControls and RemoteControls.
            n.mState = SmartPtr<PluginInstanceState>(static_cast<PluginInstanceState*>(value.mRecord.get()));
            break;
        case Slot::kControls:
            n.mRemoteControls = SmartPtr<RemoteControls>(static_cast<RemoteControls*>(value.mRecord.get()));
            break;
        case Slot::kRenamedInputs:
            n.mRenamedInputs = std::move(value.mBuses);
            break;
        case Slot::kRenamedOutputs:
            n.mRenamedOutputs = std::move(value.mBuses);
            break;
        case Slot::kNone:
            break;
        }
    }
};

} // namespace

// The type is the row's index, so the rows of each kind must stand in type order without gaps.
const FrameSpec& specOf(FrameKind kind, int32 type, const char* unknownPrefix) {
    const std::span<const FrameSpec> rows = framesOf(kind);
    // The negative test comes first because the cast would turn -1 into a huge index; both cases
    // end in the same exception.
    if (type < 0 || static_cast<std::size_t>(type) >= rows.size()) {
        fail(unknownPrefix + std::to_string(type));
    }
    return rows[static_cast<std::size_t>(type)];
}

FieldValues emptyFields(const FrameSpec& spec) {
    return FieldValues(spec.mFields.size());
}

// Takes bytes strictly in row order. With a bool gate followed by a gated int32, the single byte 0
// gives mInt 0 for the gate and -1 for the int32, and no further byte is consumed. Fields not on
// the wire keep the value they came with.
void readFields(const FrameSpec& spec, FieldValues& values, InputStream& in) {
    values.resize(spec.mFields.size());
    for (std::size_t i = 0; i < spec.mFields.size(); ++i) {
        const FieldSpec& field = spec.mFields[i];
        if (!field.mOnWire) {
            continue;
        }
        if (isPresent(spec, field, values)) {
            readField(field, values[i], in);
        } else {
            // The whole value is reset first so that no text, record or bus list from an earlier
            // use remains. The -1 then tells an absent number from a 0 that was read.
            values[i] = FieldValue{};
            values[i].mInt = -1;
        }
    }
}

void writeFields(const FrameSpec& spec, const FieldValues& values, OutputStream& out) {
    // Values are matched to fields by position alone, so a list of another length cannot belong to
    // this row. The check comes before the first byte is written.
    if (values.size() != spec.mFields.size()) {
        fail(std::string(spec.mClassName) + " has " + std::to_string(values.size()) + " fields");
    }
    for (std::size_t i = 0; i < spec.mFields.size(); ++i) {
        const FieldSpec& field = spec.mFields[i];
        // The same test as in readFields. If the two differed, the reader would lose its place in
        // the stream at the first gated field.
        if (field.mOnWire && isPresent(spec, field, values)) {
            writeField(spec, field, values[i], out);
        }
    }
}

// Copies the pattern's literal text and replaces each brace group, which is either {name} or
// {name?yes:no}. For {flag?on:off} the inner text splits at the question mark into "flag" and
// "on:off", and the colon at position 2 of the choices gives "on" for a nonzero value and "off"
// for 0.
String formatText(const FrameSpec& spec, const FieldValues& values) {
    StringBuilder text;
    const std::string_view pattern = spec.mText;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('{', at);
        if (open == std::string_view::npos) {
            text << std::string(pattern.substr(at));
            break;
        }
        text << std::string(pattern.substr(at, open - at));
        const std::size_t close = pattern.find('}', open);
        const std::string_view inner = pattern.substr(open + 1, close - open - 1);
        const std::size_t question = inner.find('?');
        // Without a question mark the length is npos, so substr returns the whole inner text as
        // the name.
        const std::size_t index = static_cast<std::size_t>(findField(spec, inner.substr(0, question)));
        // A list shorter than the row is tolerated here, unlike in writeFields: missing values
        // print as defaults, such as 0 or "none".
        const FieldValue& value = index < values.size() ? values[index] : FieldValue{};
        if (question == std::string_view::npos) {
            appendField(text, spec.mFields[index], value);
        } else {
            const std::string_view choices = inner.substr(question + 1);
            const std::size_t colon = choices.find(':');
            // Only the first colon separates the choices, so the second one may contain colons
            // itself.
            text << std::string(value.mInt != 0 ? choices.substr(0, colon) : choices.substr(colon + 1));
        }
        at = close + 1;
    }
    return String(text);
}

// Fills fields that are not on the wire as well, so that a pattern can print them.
FieldValues fieldsOf(const PluginHostNotification& notification) {
    const FrameSpec& spec = specOf(FrameKind::kNotification, notification.getType(), "Unknown notification type ");
    FieldValues values = emptyFields(spec);
    for (std::size_t i = 0; i < spec.mFields.size(); ++i) {
        SlotAccess::get(notification, spec.mFields[i], values[i]);
    }
    return values;
}

void writeNotification(const PluginHostNotification& notification, OutputStream& out) {
    const FrameSpec& spec = specOf(FrameKind::kNotification, notification.getType(), "Unknown notification type ");
    // An unknown type has already thrown in specOf, so nothing is written for it. The type travels
    // as one byte and is looked up again as an index on reading, so mType must equal the row's
    // position and fit in 0 to 255.
    out.writeByte(static_cast<base::core::uint8>(spec.mType));
    writeFields(spec, fieldsOf(notification), out);
}

String notificationText(const PluginHostNotification& notification) {
    const FrameSpec& spec = specOf(FrameKind::kNotification, notification.getType(), "Unknown notification type ");
    return formatText(spec, fieldsOf(notification));
}

SmartPtr<PluginHostNotification> readNotification(InputStream& in) {
    const int32 type = in.readByte();
    const FrameSpec& spec = specOf(FrameKind::kNotification, type, "Illegal state: Unknown notification type ");
    FieldValues values = emptyFields(spec);
    readFields(spec, values, in);
    SmartPtr<PluginHostNotification> notification(
        new PluginHostNotification(static_cast<PluginHostNotification::Type>(type)));
    // Absent gated fields are stored too, so a member whose integer field was gated off ends up as
    // -1.
    for (std::size_t i = 0; i < spec.mFields.size(); ++i) {
        SlotAccess::set(*notification, spec.mFields[i], values[i]);
    }
    return notification;
}

void writeNotificationBatch(const PluginNotifications& batch, OutputStream& out) {
    out.writeInt32(0);
    out.writeInt32(batch.mInstanceId);
    // The size must stay within kMaxNotificationsPerBatch, 65536, which is the bound
    // readNotificationBatch passes for this count.
    out.writeInt32(static_cast<int32>(batch.mNotifications.size()));
    for (const SmartPtr<PluginHostNotification>& notification : batch.mNotifications) {
        writeNotification(*notification, out);
    }
}

SmartPtr<PluginNotifications> readNotificationBatch(InputStream& in) {
    const int32 instanceId = in.readInt32();
    const int32 count = readRecordCount(in, kMaxNotificationsPerBatch);
    // No space is reserved from the announced count: the list grows only as notifications really
    // arrive, so a large count followed by few bytes costs little memory.
    std::vector<SmartPtr<PluginHostNotification>> notifications;
    for (int32 i = 0; i < count; ++i) {
        notifications.push_back(readNotification(in));
    }
    return SmartPtr<PluginNotifications>(new PluginNotifications(instanceId, std::move(notifications)));
}

} // namespace engine::protocol
