#pragma once

// The engine's senders: one call per request kind, building the request and handing it to any PluginHostProxy
// (in process or a host process) with the reply handler given.

#include "pluginhost/lib/ContextMenuInfo.h"
#include "pluginhost/lib/PluginHostProxy.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"

namespace engine::protocol {

using ReplyHandlerPtr = base::core::SmartPtr<PluginHostReplyHandler>;

/// Creates an instance with the proxy's next id, which it returns; `listener` gets the instance's notification
/// batches from its create reply on. `initialStateFile` may be empty.
int32 createPluginInstance(PluginHostProxy& proxy, int32 formatNumber, const base::core::String& modulePath,
                           const base::core::String& subPluginId, const base::core::String& initialStateFile,
                           const ReplyHandlerPtr& replyHandler,
                           const base::core::SmartPtr<PluginNotificationsHandler>& listener);
/// Detaches the instance, then destroys it.
void destroyPluginInstance(PluginHostProxy& proxy, int32 instanceId);
void unloadPlugin(PluginHostProxy& proxy, int32 instanceId, const ReplyHandlerPtr& replyHandler);
/// Opens the editor; the size goes along only when known and both sides lie in 10..16000, else -1, -1.
void openGUI(PluginHostProxy& proxy, int32 instanceId, int64 parentWindow, const base::core::String& title,
             bool hasPosition, int32 x, int32 y, bool sizeKnown, int32 width, int32 height, double scaleFactor,
             int32 areaLeft, int32 areaTop, int32 areaWidth, int32 areaHeight);
void showGUI(PluginHostProxy& proxy, int32 instanceId);
void hideGUI(PluginHostProxy& proxy, int32 instanceId);
void closeGUI(PluginHostProxy& proxy, int32 instanceId);
void setWindowTitle(PluginHostProxy& proxy, int32 instanceId, const base::core::String& title);
void setAudioInputBusActiveState(PluginHostProxy& proxy, int32 instanceId, int32 busIndex, bool active);
void activateAppGUI(PluginHostProxy& proxy);
void deactivateAppGUI(PluginHostProxy& proxy);
void loadPreset(PluginHostProxy& proxy, int32 instanceId, const base::core::String& file,
                const ReplyHandlerPtr& replyHandler);
void savePreset(PluginHostProxy& proxy, int32 instanceId, const base::core::String& file,
                const ReplyHandlerPtr& replyHandler);
void setCurrentProgram(PluginHostProxy& proxy, int32 instanceId, int32 programIndex);
void computeParameterTextFromNormalizedValue(PluginHostProxy& proxy, int32 instanceId, int32 nativeIndex,
                                             double value, const ReplyHandlerPtr& replyHandler);
void computeParameterNormalizedValueFromText(PluginHostProxy& proxy, int32 instanceId, int32 nativeIndex,
                                             const base::core::String& text, const ReplyHandlerPtr& replyHandler);
void readyToRestartProcessing(PluginHostProxy& proxy, int32 instanceId, const ReplyHandlerPtr& replyHandler);
void ping(PluginHostProxy& proxy, const ReplyHandlerPtr& replyHandler);
void updateTrackInfo(PluginHostProxy& proxy, int32 instanceId, const base::core::String& trackName, int32 colour,
                     int32 trackIndex, const base::core::String& uid);
void updateHardwareChannelMapping(PluginHostProxy& proxy, int32 instanceId, int32 left, int32 right);
void createdContextMenu(PluginHostProxy& proxy, int32 instanceId,
                        const base::core::SmartPtr<ContextMenuInfo>& menu);
void invokeDebugAction(PluginHostProxy& proxy, int32 instanceId, const base::core::String& actionName);

} // namespace engine::protocol
