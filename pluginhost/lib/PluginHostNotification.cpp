#include "pluginhost/lib/PluginHostNotification.h"

#include "base/core/StringBuilder.h"

namespace engine {

using base::core::String;
using base::core::StringBuilder;

namespace {

void writeRenamed(base::core::OutputStream& out, const std::vector<RenamedBus>& buses) {
    out.writeInt32(static_cast<int32>(buses.size()));
    for (const RenamedBus& bus : buses) {
        out.writeInt32(bus.mIndex);
        out.writeString(bus.mName);
    }
}

} // namespace

void PluginHostNotification::write(base::core::OutputStream& out) const {
    out.writeByte(static_cast<base::core::uint8>(mType));
    switch (mType) {
    case kUpdateParameter:
        out.writeInt32(mPosition);
        out.writeDouble(mValue);
        break;
    case kUpdateAllParameters:
        mState->write(out);
        break;
    case kBeginOrEndEditParameter:
        out.writeInt32(mPosition);
        out.writeBool(mFlag);
        break;
    case kWindowMoved:
        out.writeInt32(mPosition);
        out.writeInt32(mSecond);
        break;
    case kWindowSized:
        out.writeInt32(mPosition);
        out.writeInt32(mSecond);
        out.writeBool(mFlag);
        break;
    case kPluginMisbehaving:
        out.writeString(mText);
        break;
    case kBusNamesChanged:
        writeRenamed(out, mRenamedInputs);
        writeRenamed(out, mRenamedOutputs);
        break;
    case kSetRemoteControls:
        mRemoteControls->write(out);
        break;
    case kSetSelectedRemoteControlsPageIndex:
        out.writeInt32(mPosition);
        break;
    default:
        break;
    }
}

String PluginHostNotification::toString() const {
    StringBuilder text;
    switch (mType) {
    case kUpdateParameter:
        text << "UpdateParameterNotification(" << mPosition << ", " << mValue << ")";
        break;
    case kUpdateAllParameters:
        text << "UpdateAllParameterNotification";
        break;
    case kBeginOrEndEditParameter:
        if (mFlag) {
            text << "BeginParameterEditNotification(" << mPosition << ")";
        } else {
            text << "EndParameterEdit(" << mPosition << ")";
        }
        break;
    case kWindowClosed:
        text << "PluginWindowClosedNotification";
        break;
    case kWindowMoved:
        text << "PluginWindowMovedNotification(" << mPosition << ", " << mSecond << ")";
        break;
    case kWindowSized:
        text << "PluginWindowSizedNotification(" << mPosition << ", " << mSecond << ", " << (mFlag ? "true" : "false")
             << ")";
        break;
    case kWindowRaisedByUser:
        text << "PluginWindowRaisedByUserNotification";
        break;
    case kPluginModified:
        text << "PluginModifiedNotification";
        break;
    case kRequestRestartProcessing:
        text << "RequestRestartProcessingNotification";
        break;
    case kPluginMisbehaving:
        text << "PluginMisbehaving(" << mText << ")";
        break;
    case kBusNamesChanged:
        text << "BusNamesChangedNotification(" << static_cast<int32>(mRenamedInputs.size()) << ", "
             << static_cast<int32>(mRenamedOutputs.size()) << ")";
        break;
    case kSetRemoteControls:
        text << "SetRemoteControlsNotification";
        break;
    case kSetSelectedRemoteControlsPageIndex:
        text << "SetSelectedRemoteControlsPageIndexNotification(" << mPosition << ")";
        break;
    case kTransportPlay:
        text << "TransportPlayRequest()";
        break;
    }
    return String(text);
}

String PluginNotifications::toString() const {
    StringBuilder text;
    text << "PluginNotifications(" << mInstanceId << ", " << static_cast<int32>(mNotifications.size()) << ")";
    return String(text);
}

} // namespace engine
