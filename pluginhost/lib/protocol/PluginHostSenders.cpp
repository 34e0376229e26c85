/*
 * Turns each engine call into one ProtocolRequest and hands it to the proxy the caller gives. The
 * values are listed in the field order of the request's table row, since ProtocolRequest::make
 * assigns them by position. Calls that take a reply handler pass it on and the others pass null,
 * so their callers get no answer. No state is kept here: createPluginInstance takes an id from the
 * proxy, and the later calls name the instance by that id.
 */
#include "pluginhost/lib/protocol/PluginHostSenders.h"

namespace engine::protocol {

using base::core::SmartPtr;
using base::core::String;

namespace {

/// Builds the request of `type` from `values` and sends it.
template <class... Values> void send(PluginHostProxy& proxy, const ReplyHandlerPtr& replyHandler, int32 type,
                                     Values&&... values) {
    // A wrong count or kind of values compiles and only shows at run time: make then throws
    // PluginException, before anything reaches the proxy. A change to a table row therefore needs
    // the matching change in the sender here.
    proxy.sendRequest(ProtocolRequest::make(type, std::forward<Values>(values)...), replyHandler);
}

constexpr int32 kMinEditorSide = 10;
constexpr int32 kMaxEditorSide = 16000;

// Both bounds count as valid: 10 and 16000 pass, 9 and 16001 do not.
bool isEditorSide(int32 side) {
    return side >= kMinEditorSide && side <= kMaxEditorSide;
}

} // namespace

// The id is taken before the request goes out and returned without waiting for the reply, so
// having an id does not mean that the creation succeeded.
int32 createPluginInstance(PluginHostProxy& proxy, int32 formatNumber, const String& modulePath,
                           const String& subPluginId, const String& initialStateFile,
                           const ReplyHandlerPtr& replyHandler, const SmartPtr<PluginNotificationsHandler>& listener) {
    const int32 id = proxy.allocateInstanceId();
    SmartPtr<ProtocolRequest> request =
        ProtocolRequest::make(kCreatePluginInstance, id, formatNumber, modulePath, subPluginId, initialStateFile);
    // The listener is no field value, so writeFrame does not put it on the wire. It has to be set
    // before sendRequest, which gets the request as an object.
    request->mNotificationsHandler = listener;
    proxy.sendRequest(request, replyHandler);
    return id;
}

void destroyPluginInstance(PluginHostProxy& proxy, int32 instanceId) {
    proxy.detachInstance(instanceId);
    send(proxy, nullptr, kDestroyPluginInstance, instanceId);
}

// Unlike destroyPluginInstance, this leaves the instance attached to the proxy and lets the caller
// hear of the outcome.
void unloadPlugin(PluginHostProxy& proxy, int32 instanceId, const ReplyHandlerPtr& replyHandler) {
    send(proxy, replyHandler, kUnloadPlugin, instanceId);
}

void openGUI(PluginHostProxy& proxy, int32 instanceId, int64 parentWindow, const String& title, bool hasPosition,
             int32 x, int32 y, bool sizeKnown, int32 width, int32 height, double scaleFactor, int32 areaLeft,
             int32 areaTop, int32 areaWidth, int32 areaHeight) {
    // One bad side drops both: a known 800 x 600 is sent as true, 800, 600, while 800 x 5 is sent
    // as false, -1, -1.
    const bool hasSize = sizeKnown && isEditorSide(width) && isEditorSide(height);
    // The row takes a fixed number of fields, so x and y are sent even when hasPosition is false;
    // the flag tells whether they count.
    send(proxy, nullptr, kOpenGUI, instanceId, parentWindow, title, hasPosition, x, y, hasSize,
         hasSize ? width : -1, hasSize ? height : -1, scaleFactor, areaLeft, areaTop, areaWidth, areaHeight);
}

void showGUI(PluginHostProxy& proxy, int32 instanceId) {
    send(proxy, nullptr, kShowGUI, instanceId);
}

void hideGUI(PluginHostProxy& proxy, int32 instanceId) {
    send(proxy, nullptr, kHideGUI, instanceId);
}

void closeGUI(PluginHostProxy& proxy, int32 instanceId) {
    send(proxy, nullptr, kCloseGUI, instanceId);
}

void setWindowTitle(PluginHostProxy& proxy, int32 instanceId, const String& title) {
    send(proxy, nullptr, kSetWindowTitle, instanceId, title);
}

void setAudioInputBusActiveState(PluginHostProxy& proxy, int32 instanceId, int32 busIndex, bool active) {
    send(proxy, nullptr, kSetAudioInputBusActiveState, instanceId, busIndex, active);
}

// Carries no values, which assign accepts only for a row without fields.
void activateAppGUI(PluginHostProxy& proxy) {
    send(proxy, nullptr, kActivateAppGUI);
}

void deactivateAppGUI(PluginHostProxy& proxy) {
    send(proxy, nullptr, kDeactivateAppGUI);
}

void loadPreset(PluginHostProxy& proxy, int32 instanceId, const String& file, const ReplyHandlerPtr& replyHandler) {
    send(proxy, replyHandler, kLoadPreset, instanceId, file);
}

void savePreset(PluginHostProxy& proxy, int32 instanceId, const String& file, const ReplyHandlerPtr& replyHandler) {
    send(proxy, replyHandler, kSavePreset, instanceId, file);
}

void setCurrentProgram(PluginHostProxy& proxy, int32 instanceId, int32 programIndex) {
    send(proxy, nullptr, kSetCurrentProgram, instanceId, programIndex);
}

void computeParameterTextFromNormalizedValue(PluginHostProxy& proxy, int32 instanceId, int32 nativeIndex,
                                             double value, const ReplyHandlerPtr& replyHandler) {
    send(proxy, replyHandler, kComputeParameterTextFromNormalizedValue, instanceId, nativeIndex, value);
}

void computeParameterNormalizedValueFromText(PluginHostProxy& proxy, int32 instanceId, int32 nativeIndex,
                                             const String& text, const ReplyHandlerPtr& replyHandler) {
    send(proxy, replyHandler, kComputeParameterNormalizedValueFromText, instanceId, nativeIndex, text);
}

void readyToRestartProcessing(PluginHostProxy& proxy, int32 instanceId, const ReplyHandlerPtr& replyHandler) {
    send(proxy, replyHandler, kReadyToRestartProcessing, instanceId);
}

void ping(PluginHostProxy& proxy, const ReplyHandlerPtr& replyHandler) {
    send(proxy, replyHandler, kPing);
}

void updateTrackInfo(PluginHostProxy& proxy, int32 instanceId, const String& trackName, int32 colour,
                     int32 trackIndex, const String& uid) {
    send(proxy, nullptr, kUpdateTrackInfo, instanceId, trackName, colour, trackIndex, uid);
}

void updateHardwareChannelMapping(PluginHostProxy& proxy, int32 instanceId, int32 left, int32 right) {
    send(proxy, nullptr, kUpdateHardwareChannelMapping, instanceId, left, right);
}

// The menu travels as a record field. On the host, ProtocolRequest::dispatch hands it over at once
// instead of queuing it.
void createdContextMenu(PluginHostProxy& proxy, int32 instanceId, const SmartPtr<ContextMenuInfo>& menu) {
    send(proxy, nullptr, kCreatedContextMenu, instanceId, menu);
}

void invokeDebugAction(PluginHostProxy& proxy, int32 instanceId, const String& actionName) {
    send(proxy, nullptr, kInvokeDebugAction, instanceId, actionName);
}

} // namespace engine::protocol
