// The host protocol's frames: every kind of the table round-trips through its wire and text forms, the fixed
// frames have their exact bytes, and malformed input is refused with an error.

#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "pluginhost/lib/ContextMenuInfo.h"
#include "pluginhost/lib/PluginInstanceState.h"
#include "pluginhost/lib/RemoteControls.h"
#include "pluginhost/lib/protocol/PluginHostSenders.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace engine::protocol {
namespace {

using base::core::SmartPtr;
using base::core::String;
using Bytes = std::vector<base::core::uint8>;

// Takes a callable rather than a record, as frames are written by free functions as well as by
// methods.
Bytes bytesOf(const std::function<void(base::core::OutputStream&)>& write) {
    Bytes bytes;
    base::core::VectorOutputStream out(&bytes, base::core::LittleEndian);
    write(out);
    return bytes;
}

/// Distinct values for every field of `spec`; gates follow `gatesOpen`.
FieldValues sampleValues(const FrameSpec& spec, bool gatesOpen) {
    // Gives one value per field of the spec, so the index below addresses the value and its field
    // alike.
    FieldValues values = emptyFields(spec);
    for (std::size_t i = 0; i < values.size(); ++i) {
        FieldValue& value = values[i];
        const auto n = static_cast<int32>(i);
        switch (spec.mFields[i].mType) {
        // At 200 and above the top bit is set, so a byte read back as signed would turn negative
        // and show up.
        case FieldType::kByte: value.mInt = 200 + n; break;
        case FieldType::kBool: value.mInt = gatesOpen ? 1 : 0; break;
        // Even positions give 1000 and up, odd ones a negative number, such as -1 for field 1, so
        // both signs cross the wire.
        case FieldType::kInt32: value.mInt = n % 2 == 0 ? 1000 + n : -n; break;
        // Beyond 32 bits, so a value cut to an int32 on the way would be noticed.
        case FieldType::kInt64: value.mInt = (int64{1} << 40) + n; break;
        // Multiples of a quarter are exact in a float, so the narrower wire type loses nothing and
        // the texts can be compared for equality.
        case FieldType::kFloat: value.mReal = 0.25 * n; break;
        case FieldType::kDouble: value.mReal = 0.5 + n; break;
        // The accented letter takes two bytes in UTF-8, which tells a length in bytes from one in
        // characters; odd positions cover the empty string.
        case FieldType::kString: value.mText = String(n % 2 == 0 ? "Gain \xC3\xA9" : ""); break;
        case FieldType::kInstanceState: value.mRecord = SmartPtr<PluginInstanceState>(new PluginInstanceState()); break;
        case FieldType::kIoState: value.mRecord = SmartPtr<PluginIOState>(new PluginIOState()); break;
        case FieldType::kContextMenu: {
            SmartPtr<ContextMenuInfo> menu(new ContextMenuInfo());
            menu->mItems.push_back(SmartPtr<ContextMenuItemInfo>(new TitleContextMenuItemInfo(String("Cutoff"))));
            value.mRecord = menu;
            break;
        }
        case FieldType::kRemoteControls: value.mRecord = SmartPtr<RemoteControls>(new RemoteControls()); break;
        case FieldType::kRenamedBuses: value.mBuses = {RenamedBus{n, String("Side")}, RenamedBus{7, String()}}; break;
        }
    }
    return values;
}

TEST(ProtocolCodecTest, EveryFrameKindRoundTripsThroughItsWireAndTextForms) {
    for (FrameKind kind : {FrameKind::kRequest, FrameKind::kReply, FrameKind::kNotification}) {
        for (const FrameSpec& spec : framesOf(kind)) {
            // A bool field can decide whether later fields are written at all, so each spec is run
            // with its bools all true and all false.
            for (bool gatesOpen : {true, false}) {
                SCOPED_TRACE(std::string(spec.mClassName) + (gatesOpen ? " gates open" : " gates closed"));
                const FieldValues sent = sampleValues(spec, gatesOpen);
                const Bytes bytes = bytesOf([&](auto& out) { writeFields(spec, sent, out); });
                base::core::VectorInputStream in(&bytes, base::core::LittleEndian);
                FieldValues received = emptyFields(spec);
                readFields(spec, received, in);
                // The reader has to consume exactly what was written; a byte left over would shift
                // the next frame on a stream.
                EXPECT_EQ(in.available(), 0u);
                for (std::size_t i = 0; i < received.size(); ++i) {
                    if (!spec.mFields[i].mOnWire) {
                        received[i] = sent[i]; // the engine takes these from its request
                    }
                }
                // Comparing the bytes of a second write covers records held by pointer, which have
                // no field-by-field comparison here.
                EXPECT_EQ(bytesOf([&](auto& out) { writeFields(spec, received, out); }), bytes);
                // With gates closed, fields behind them stay off the wire, so the received values
                // can differ from the sent ones and so can their text.
                if (gatesOpen) {
                    EXPECT_EQ(formatText(spec, received).toStdString(), formatText(spec, sent).toStdString());
                }
            }
        }
    }
}

TEST(ProtocolCodecTest, RequestFramesCarryAnIdExactlyWhenAnswered) {
    SmartPtr<ProtocolRequest> ping = ProtocolRequest::make(kPing);
    ping->mRequestId = 9;
    // The type byte 15 is followed by the request id as a little-endian int32. Shutdown below is
    // its type byte alone, and the 3 after CloseGUI's type byte is the instance id, not a request
    // id.
    EXPECT_EQ(bytesOf([&](auto& out) { ping->writeFrame(out); }), (Bytes{15, 9, 0, 0, 0}));
    EXPECT_EQ(bytesOf([&](auto& out) { ProtocolRequest::make(kShutdown)->writeFrame(out); }), (Bytes{14}));
    EXPECT_EQ(bytesOf([&](auto& out) { ProtocolRequest::make(kCloseGUI, 3)->writeFrame(out); }),
              (Bytes{3, 3, 0, 0, 0}));
    SmartPtr<ProtocolRequest> create =
        ProtocolRequest::make(kCreatePluginInstance, 2, 1, String("/a.so"), String(), String());
    create->mRequestId = 1;
    const Bytes bytes = bytesOf([&](auto& out) { create->writeFrame(out); });
    // One type byte, request id 1, instance id 2 and the format number as a single byte make ten
    // bytes; the strings follow. The text form below leaves the format number out.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10), (Bytes{0, 1, 0, 0, 0, 2, 0, 0, 0, 1}));
    base::core::VectorInputStream in(&bytes, base::core::LittleEndian);
    SmartPtr<ProtocolRequest> read = ProtocolRequest::readFrame(in);
    EXPECT_EQ(read->mRequestId, 1);
    EXPECT_EQ(read->toString().toStdString(), "CreatePluginInstance(2, /a.so, , )");
    EXPECT_TRUE(read->isForInstance(2));
}

TEST(ProtocolCodecTest, AsyncFramesHaveTheirExactSizes) {
    // Without a reply record the frame is the request id 5 and a single byte 1.
    EXPECT_EQ(bytesOf([](auto& out) { writeReplyFrame(out, 5, nullptr); }), (Bytes{5, 0, 0, 0, 1}));
    const PluginNotifications empty(4, {});
    // A batch opens with an int32 of 0 where a reply has its request id, followed by instance id 4
    // and a count of 0.
    EXPECT_EQ(bytesOf([&](auto& out) { writeNotificationBatch(empty, out); }),
              (Bytes{0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytesOf([](auto& out) { out.writeString(String()); }), (Bytes{0, 0, 0, 0}));
}

TEST(ProtocolCodecTest, TextFormsFollowTheirPatterns) {
    struct Case {
        SmartPtr<ProtocolRequest> request;
        const char* text;
    };
    // The text forms are not uniform: the first case drops the instance id 4, while others print
    // it, and a whole double keeps its decimal as 1.0.
    const Case cases[] = {
        {ProtocolRequest::make(kUpdateHardwareChannelMapping, 4, 2, 3), "UpdateHardwareChannelMapping(2, 3)"},
        {ProtocolRequest::make(kComputeParameterTextFromNormalizedValue, 1, 2, 1.0),
         "ComputeParameterTextFromNormalizedValue(1, 2, 1.0)"},
        {ProtocolRequest::make(kActivateAppGUI), "ActivateAppGUI("},
        {ProtocolRequest::make(kPing), "Ping"},
        {ProtocolRequest::make(kSetAudioInputBusActiveState, 1, 0, true), "SetAudioInputBusActiveState(1, 0, true)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.request->toString().toStdString(), c.text);
    }
    // Starting and ending an edit share one notification type. The flag, false unless set, tells
    // them apart and also changes the name in the text.
    PluginHostNotification end(PluginHostNotification::kBeginOrEndEditParameter);
    end.mPosition = 3;
    EXPECT_EQ(end.toString().toStdString(), "EndParameterEdit(3)");
    end.mFlag = true;
    EXPECT_EQ(end.toString().toStdString(), "BeginParameterEditNotification(3)");
    PluginHostNotification item(PluginHostNotification::kInvokeParameterMenuItemAction);
    item.mPosition = 1;
    item.mSecond = 44;
    EXPECT_EQ(item.toString().toStdString(), "InvokeParameterMenuItemActionNotification(1,44)");
    EXPECT_EQ(ProtocolReply::make(kComputeParameterNormalizedValueFromTextReply, 1, 2, 3, 4, 0.5)->toString()
                  .toStdString(),
              "ComputeParameterNormalizedValueFromText(1, 2, 3, 4, 0.5)");
}

TEST(ProtocolCodecTest, RepliesWithoutBodyTakeTheirFieldsFromTheRequest) {
    SmartPtr<ProtocolRequest> load = ProtocolRequest::make(kLoadPreset, 6, String("/tmp/p.preset"));
    const Bytes empty;
    base::core::VectorInputStream in(&empty, base::core::LittleEndian);
    // The stream is empty, so the instance id and the path in the reply can come only from the
    // request.
    SmartPtr<PluginHostReply> reply = load->readReply(in);
    ASSERT_TRUE(reply);
    const auto& loaded = static_cast<const ProtocolReply&>(*reply);
    EXPECT_EQ(loaded.getType(), kLoadPresetReply);
    EXPECT_EQ(loaded.mFields.intAt(0), 6);
    EXPECT_EQ(loaded.mFields.textAt(1).toStdString(), "/tmp/p.preset");
    // A ping has no reply record, so null is the normal result here and not a failure.
    EXPECT_FALSE(ProtocolRequest::make(kPing)->readReply(in));

    // A restart reply without state carries only the IO state.
    SmartPtr<ProtocolReply> restart = ProtocolReply::make(kReadyToRestartProcessingReply, 6, false,
                                                          SmartPtr<PluginInstanceState>(),
                                                          SmartPtr<PluginIOState>(new PluginIOState()));
    const Bytes bytes = bytesOf([&](auto& out) { restart->write(out); });
    const Bytes ioOnly = bytesOf([](auto& out) { PluginIOState().write(out); });
    // The extra byte is the flag saying whether a state follows. It is 0 here, so the null state
    // is skipped and never written.
    ASSERT_EQ(bytes.size(), 1 + ioOnly.size());
    EXPECT_EQ(bytes[0], 0);
}

/// A proxy that keeps what it is sent.
class RecordingProxy : public PluginHostProxy {
public:
    SmartPtr<PluginHostReply> sendRequest(const SmartPtr<PluginHostRequest>& request,
                                          const SmartPtr<PluginHostReplyHandler>&) override {
        // The unchecked downcast holds because the senders under test pass ProtocolRequest
        // objects. Keeping a pointer lets the test inspect the fields after the sender has
        // returned.
        mSent.push_back(SmartPtr<ProtocolRequest>(static_cast<ProtocolRequest*>(request.get())));
        return nullptr;
    }
    void detachInstance(int32 id) override { mDetached.push_back(id); }
    void shutdown() override {}
    std::vector<SmartPtr<ProtocolRequest>> mSent;
    std::vector<int32> mDetached;
};

TEST(ProtocolCodecTest, AnEditorSizeGoesAlongOnlyWithinItsBounds) {
    struct Case {
        int32 width, height;
        bool sent;
    };
    // Widths from 10 and heights up to 16000 are accepted, both ends included. The first two cases
    // break just one dimension each, yet both are dropped: the flag turns false although the
    // caller passed true, and -1 stands in for width and height.
    for (const Case& c : {Case{9, 100, false}, Case{100, 16001, false}, Case{10, 16000, true}}) {
        RecordingProxy proxy;
        openGUI(proxy, 1, 0, String("T"), false, 0, 0, true, c.width, c.height, 1.0, 0, 0, 800, 600);
        const FrameFields& f = proxy.mSent.at(0)->mFields;
        EXPECT_EQ(f.boolAt(6), c.sent);
        EXPECT_EQ(f.intAt(7), c.sent ? c.width : -1);
        EXPECT_EQ(f.intAt(8), c.sent ? c.height : -1);
    }
    RecordingProxy proxy;
    destroyPluginInstance(proxy, 5);
    EXPECT_EQ(proxy.mDetached, std::vector<int32>{5});
    // The number is returned although the proxy answers with null, so it is chosen on the sending
    // side. Equal arguments still get a new one.
    EXPECT_EQ(createPluginInstance(proxy, 1, String("/p.so"), String(), String(), nullptr, nullptr), 1);
    EXPECT_EQ(createPluginInstance(proxy, 1, String("/p.so"), String(), String(), nullptr, nullptr), 2);
}

// Returns the message of an IOException or a fixed text when reading succeeds, so the checks below
// can ask for an exact message or just for some failure. Other exception types pass through and
// fail the test.
std::string readFailure(const Bytes& bytes, const std::function<void(base::core::InputStream&)>& read) {
    base::core::VectorInputStream in(&bytes, base::core::LittleEndian);
    try {
        read(in);
    } catch (const base::core::IOException& failure) {
        return failure.getMessage().toStdString();
    }
    return "no failure";
}

TEST(ProtocolCodecTest, MalformedFramesAreRefusedWithAnError) {
    const auto request = [](base::core::InputStream& in) { ProtocolRequest::readFrame(in); };
    const auto batch = [](base::core::InputStream& in) { readNotificationBatch(in); };
    EXPECT_EQ(readFailure({23}, request), "Unknown request type 23");
    // Type 11, request id 1 and instance id 0 are read in full, then the bool byte 2 is refused.
    EXPECT_EQ(readFailure({11, 1, 0, 0, 0, 0, 0, 0, 0, 2}, request), "Unexpected value for bool");
    // The input ends after three of the four bytes of the request id.
    EXPECT_NE(readFailure({0, 1, 0, 0}, request), "no failure");
    EXPECT_EQ(readFailure({1, 0, 0, 0, 1, 0, 0, 0, 18}, batch), "Illegal state: Unknown notification type 18");
    // After the instance id comes a count of 2147483647, and in the next line -1. Neither may lead
    // to a result.
    EXPECT_NE(readFailure({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, batch), "no failure");
    EXPECT_NE(readFailure({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, batch), "no failure");
    // A bus list claiming more entries than could ever arrive.
    EXPECT_NE(readFailure({1, 0, 0, 0, 1, 0, 0, 0, 10, 0xFF, 0xFF, 0xFF, 0x7F}, batch), "no failure");
}

TEST(ProtocolCodecTest, ATransportPlayRequestInABatchHasNoFields) {
    // Instance id 3, a count of 2, then the types 17 and 7 with no payload. If type 17 read even
    // one byte of fields, it would swallow the 7 and the second notification would be lost.
    const Bytes bytes{3, 0, 0, 0, 2, 0, 0, 0, 17, 7};
    base::core::VectorInputStream in(&bytes, base::core::LittleEndian);
    SmartPtr<PluginNotifications> read = readNotificationBatch(in);
    ASSERT_EQ(read->mNotifications.size(), 2u);
    EXPECT_EQ(read->mInstanceId, 3);
    EXPECT_EQ(read->mNotifications[0]->toString().toStdString(), "TransportPlayRequest()");
    EXPECT_EQ(read->toString().toStdString(), "TransportPlayRequest()\nPluginModifiedNotification\n");
}

} // namespace
} // namespace engine::protocol
