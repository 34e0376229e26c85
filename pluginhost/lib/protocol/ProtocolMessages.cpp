/*
 * Gives requests and replies their behaviour from the FrameSpec row that their type selects.
 * Checked setters fill the values on the sending side, writeFrame puts them on the wire, and
 * readFrame rebuilds the request on the host, where dispatch passes it on. The answer comes back
 * as a reply or error frame, and readReply must be called on the request that was sent, because it
 * supplies the reply type and some of the values. Each writer and its reader have to keep the same
 * field order.
 */
#include "pluginhost/lib/protocol/ProtocolMessages.h"

#include "pluginhost/lib/PluginHost.h"

#include <cstring>

namespace engine::protocol {

using base::core::SmartPtr;
using base::core::String;

// ---- FrameFields -------------------------------------------------------------------------------------------------

const FieldValue* FrameFields::find(const char* name) const {
    // The pointer leads into this object's own values, so it must not outlive them.
    const int32 index = findField(*mSpec, name);
    return index < 0 ? nullptr : &mFields[static_cast<std::size_t>(index)];
}

// The index is used unchecked; assign ensures that it is in range by comparing the counts first.
void FrameFields::check(std::size_t index, std::initializer_list<FieldType> accepted) const {
    for (FieldType type : accepted) {
        if (mSpec->mFields[index].mType == type) {
            return;
        }
    }
    throw PluginException(
        String(std::string(className()) + ": wrong kind of value for " + mSpec->mFields[index].mName));
}

// A bool fits only a bool field, while an integer also fits one: true for an int32 field throws,
// but 1 for a bool field is stored and read back as true.
void FrameFields::setInteger(std::size_t index, int64 value, bool isBool) {
    if (isBool) {
        check(index, {FieldType::kBool});
    } else {
        check(index, {FieldType::kByte, FieldType::kInt32, FieldType::kInt64, FieldType::kBool});
    }
    mFields[index].mInt = value;
}

// Only floating-point arguments get here. An integer 1 for a double field goes to setInteger and
// throws, so callers must pass 1.0.
void FrameFields::setAt(std::size_t index, double value) {
    check(index, {FieldType::kDouble, FieldType::kFloat});
    mFields[index].mReal = value;
}

void FrameFields::setAt(std::size_t index, String value) {
    check(index, {FieldType::kString});
    mFields[index].mText = std::move(value);
}

void FrameFields::setAt(std::size_t index, std::vector<RenamedBus> value) {
    check(index, {FieldType::kRenamedBuses});
    mFields[index].mBuses = std::move(value);
}

void FrameFields::setRecord(std::size_t index, SmartPtr<base::core::Object> record) {
    check(index, {FieldType::kInstanceState, FieldType::kIoState, FieldType::kContextMenu,
                  FieldType::kRemoteControls});
    mFields[index].mRecord = std::move(record);
}

// ---- ProtocolReply -----------------------------------------------------------------------------------------------

ProtocolReply::ProtocolReply(int32 type) : mFields(specOf(FrameKind::kReply, type, "Unknown reply type ")) {}

int32 ProtocolReply::instanceId() const {
    return getType() == kCreatePluginInstanceReply ? mFields.intAt(fieldOf(kRp, 0, "instanceId")) : -1;
}

String ProtocolReply::toString() const {
    return formatText(mFields.spec(), mFields.mFields);
}

// ---- ProtocolRequest ---------------------------------------------------------------------------------------------

ProtocolRequest::ProtocolRequest(int32 type)
    : mFields(specOf(FrameKind::kRequest, type, "Unknown request type ")) {}

int32 ProtocolRequest::instanceId() const {
    const FrameSpec& spec = mFields.spec();
    // Relies on the instance id being field 0 in these rows; a new row that targets an instance
    // must put it first.
    return spec.mTargetsInstance || spec.mType == kCreatePluginInstance ? mFields.intAt(0) : -1;
}

bool ProtocolRequest::isForInstance(int32 id) const {
    // Without the first test, id -1 would match every host request, whose instanceId() is also -1.
    return instanceId() >= 0 && instanceId() == id;
}

String ProtocolRequest::toString() const {
    return formatText(mFields.spec(), mFields.mFields);
}

void ProtocolRequest::dispatch(PluginHost& host) {
    // If it were queued, the menu would sit behind the very main thread that is waiting for it.
    if (getType() == kCreatedContextMenu) {
        host.setCreatedContextMenu(mFields.recordAt<ContextMenuInfo>(fieldOf(kRq, kCreatedContextMenu, "menu")));
        return;
    }
    PluginHostRequest::dispatch(host);
}

void ProtocolRequest::writeFrame(base::core::OutputStream& out) const {
    // The type is sent as a single byte, so type ids must stay within 0..255.
    out.writeByte(static_cast<base::core::uint8>(getType()));
    if (hasReply()) {
        out.writeInt32(mRequestId);
    }
    writeFields(mFields.spec(), mFields.mFields, out);
}

SmartPtr<ProtocolRequest> ProtocolRequest::readFrame(base::core::InputStream& in) {
    // The type byte comes first because its row decides whether a request id follows and which
    // fields to read. Without a reply, mRequestId stays -1.
    SmartPtr<ProtocolRequest> request(new ProtocolRequest(in.readByte()));
    if (request->hasReply()) {
        request->mRequestId = in.readInt32();
    }
    readFields(request->mFields.spec(), request->mFields.mFields, in);
    return request;
}

SmartPtr<PluginHostReply> ProtocolRequest::readReply(base::core::InputStream& in) const {
    const int32 replyType = mFields.spec().mReplyType;
    // Covers both a void reply and no reply at all; nothing is read from the stream in either
    // case.
    if (replyType < 0) {
        return nullptr;
    }
    SmartPtr<ProtocolReply> reply(new ProtocolReply(replyType));
    const FrameSpec& spec = reply->mFields.spec();
    readFields(spec, reply->mFields.mFields, in);
    // Fields that are not on the wire are matched by name: an unsent "instanceId" in the reply
    // takes the request's value of that name. If the request has no such field, the reply's stays
    // empty.
    for (std::size_t i = 0; i < spec.mFields.size(); ++i) {
        if (!spec.mFields[i].mOnWire) {
            if (const FieldValue* fromRequest = mFields.find(spec.mFields[i].mName)) {
                reply->mFields.mFields[i] = *fromRequest;
            }
        }
    }
    return reply;
}

void writeReplyFrame(base::core::OutputStream& out, int32 requestId, const ProtocolReply* reply) {
    out.writeInt32(requestId);
    // The flag tells the reader what follows: a reply body after true, an error text after false.
    out.writeBool(true);
    if (reply != nullptr) {
        reply->write(out);
    }
}

void writeErrorFrame(base::core::OutputStream& out, int32 requestId, const String& text) {
    out.writeInt32(requestId);
    out.writeBool(false);
    out.writeString(text);
}

} // namespace engine::protocol
