#pragma once

// The requests and replies of the plug-in host protocol: one class each for every row of ProtocolTable.h, holding
// the row and the field values, so that the table alone says what each kind carries.
//
// Aims
// - The engine builds a request with make(type, field values in table order), sends it through any
//   PluginHostProxy and rebuilds the reply from the reply body (readReply). The host rebuilds the request from
//   its frame (readFrame) and executes it on its main thread (RequestExecution.cpp).
//
// Notes
// - Every request is asynchronous: a request with a reply carries a request id on the wire, given by the remote
//   proxy; the in-process proxy passes the objects through as they are.
// - An instance request for an id the host does not know is logged and, when it expects a reply, answered with
//   the error "No plugin instance found with id <id>", so that no sender waits for an answer that never comes.

#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHostRequest.h"
#include "pluginhost/lib/protocol/FrameCodec.h"

#include <string>
#include <type_traits>

namespace engine::protocol {

/// Request type ids.
enum RequestType : int32 {
    kCreatePluginInstance = 0,
    kDestroyPluginInstance = 1,
    kOpenGUI = 2,
    kCloseGUI = 3,
    kShowGUI = 4,
    kHideGUI = 5,
    kLoadPreset = 6,
    kSavePreset = 7,
    kSetCurrentProgram = 8,
    kComputeParameterTextFromNormalizedValue = 9,
    kComputeParameterNormalizedValueFromText = 10,
    kSetAudioInputBusActiveState = 11,
    kActivateAppGUI = 12,
    kDeactivateAppGUI = 13,
    kShutdown = 14,
    kPing = 15,
    kSetWindowTitle = 16,
    kUpdateTrackInfo = 17,
    kReadyToRestartProcessing = 18,
    kUnloadPlugin = 19,
    kUpdateHardwareChannelMapping = 20,
    kCreatedContextMenu = 21,
    kInvokeDebugAction = 22,
};

/// Reply type ids.
enum ReplyType : int32 {
    kCreatePluginInstanceReply = 0,
    kSavePresetReply = 1,
    kLoadPresetReply = 2,
    kReadyToRestartProcessingReply = 3,
    kComputeParameterTextFromNormalizedValueReply = 4,
    kComputeParameterNormalizedValueFromTextReply = 5,
    kPluginUnloadedReply = 6,
};

/// Field values of a frame row with typed access.
class FrameFields {
public:
    /// Empty values for `spec`.
    explicit FrameFields(const FrameSpec& spec) : mFields(emptyFields(spec)), mSpec(&spec) {}

    const FrameSpec& spec() const noexcept { return *mSpec; }
    /// The class name of the row.
    const char* className() const noexcept { return mSpec->mClassName; }
    /// Field `index` as an integer (byte, bool, int32).
    int32 intAt(int32 index) const { return static_cast<int32>(mFields[static_cast<std::size_t>(index)].mInt); }
    /// Field `index` as an int64.
    int64 longAt(int32 index) const { return mFields[static_cast<std::size_t>(index)].mInt; }
    bool boolAt(int32 index) const { return mFields[static_cast<std::size_t>(index)].mInt != 0; }
    double realAt(int32 index) const { return mFields[static_cast<std::size_t>(index)].mReal; }
    const base::core::String& textAt(int32 index) const { return mFields[static_cast<std::size_t>(index)].mText; }
    /// Field `index` as a record of class `Record` (null when absent).
    template <class Record> base::core::SmartPtr<Record> recordAt(int32 index) const {
        return base::core::SmartPtr<Record>(
            static_cast<Record*>(mFields[static_cast<std::size_t>(index)].mRecord.get()));
    }
    /// The value of the field named `name`, or null.
    const FieldValue* find(const char* name) const;
    /// Sets every field in table order; PluginException when the count or a kind does not match the row.
    template <class... Values> void assign(Values&&... values) {
        if (sizeof...(Values) != mFields.size()) {
            throw PluginException(base::core::String(std::string(className()) + " takes " +
                                                     std::to_string(mFields.size()) + " fields"));
        }
        std::size_t index = 0;
        (setAt(index++, std::forward<Values>(values)), ...);
    }

    FieldValues mFields; ///< one per field of the row

private:
    void setAt(std::size_t index, bool value) { setInteger(index, value ? 1 : 0, true); }
    template <class Integer>
        requires std::is_integral_v<std::remove_cvref_t<Integer>>
    void setAt(std::size_t index, Integer value) {
        setInteger(index, static_cast<int64>(value), false);
    }
    void setAt(std::size_t index, double value);
    void setAt(std::size_t index, base::core::String value);
    void setAt(std::size_t index, const char* value) { setAt(index, base::core::String(value)); }
    void setAt(std::size_t index, std::vector<RenamedBus> value);
    template <class Record> void setAt(std::size_t index, const base::core::SmartPtr<Record>& record) {
        setRecord(index, base::core::SmartPtr<base::core::Object>(record.get()));
    }
    void setInteger(std::size_t index, int64 value, bool isBool);
    void setRecord(std::size_t index, base::core::SmartPtr<base::core::Object> record);
    /// PluginException naming the field when its type is not one of `accepted`.
    void check(std::size_t index, std::initializer_list<FieldType> accepted) const;

    const FrameSpec* mSpec;
};

/// A reply of the protocol.
class ProtocolReply : public PluginHostReply {
public:
    /// A reply of `type` with empty fields; IOException for a type outside the table.
    explicit ProtocolReply(int32 type);
    /// A reply of `type` with its fields in table order.
    template <class... Values> static base::core::SmartPtr<ProtocolReply> make(int32 type, Values&&... values) {
        base::core::SmartPtr<ProtocolReply> reply(new ProtocolReply(type));
        reply->mFields.assign(std::forward<Values>(values)...);
        return reply;
    }
    int32 getType() const override { return mFields.spec().mType; }
    /// The created instance of a create-instance reply; -1 for other replies.
    int32 instanceId() const override;
    base::core::String toString() const override;
    /// Writes the wire body.
    void write(base::core::OutputStream& out) const { writeFields(mFields.spec(), mFields.mFields, out); }

    FrameFields mFields; ///< the values
};

/// A request of the protocol.
class ProtocolRequest : public PluginHostRequest {
public:
    /// A request of `type` with empty fields; IOException "Unknown request type <type>" outside the table.
    explicit ProtocolRequest(int32 type);
    /// A request of `type` with its fields in table order.
    template <class... Values> static base::core::SmartPtr<ProtocolRequest> make(int32 type, Values&&... values) {
        base::core::SmartPtr<ProtocolRequest> request(new ProtocolRequest(type));
        request->mFields.assign(std::forward<Values>(values)...);
        return request;
    }

    int32 getType() const { return mFields.spec().mType; }
    bool hasReply() const override { return mFields.spec().mReplyType != kNoReply; }
    bool isSynchronous() const override { return false; }
    bool isForInstance(int32 id) const override;
    /// The instance the request targets or creates; -1 for host requests.
    int32 instanceId() const;
    base::core::String toString() const override;
    /// Executes on the host's main thread (RequestExecution.cpp).
    void execute(PluginHost& host, PluginHostProxyHandler& handler) override;
    /// Queues the request for the main thread; a created context menu is handed over at once instead, since the
    /// main thread is waiting for it.
    void dispatch(PluginHost& host) override;

    /// Writes the frame: type byte, the request id when the request has a reply, the body.
    void writeFrame(base::core::OutputStream& out) const;
    /// Reads one frame; IOException "Unknown request type <n>" or the failure of a malformed body.
    static base::core::SmartPtr<ProtocolRequest> readFrame(base::core::InputStream& in);
    /// Rebuilds the reply from its wire body; fields that are not sent come from this request. Null for a void
    /// reply and for a request without one.
    base::core::SmartPtr<PluginHostReply> readReply(base::core::InputStream& in) const;

    int32 mRequestId = -1; ///< given by the remote proxy; read from the frame on the host
    FrameFields mFields;   ///< the values
};

/// Writes an answer frame on "async-replies": the request id, true and the reply body (none for a void reply).
void writeReplyFrame(base::core::OutputStream& out, int32 requestId, const ProtocolReply* reply);
/// Writes an error frame on "async-replies": the request id, false and the text.
void writeErrorFrame(base::core::OutputStream& out, int32 requestId, const base::core::String& text);

} // namespace engine::protocol
