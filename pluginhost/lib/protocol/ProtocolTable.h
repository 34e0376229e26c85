#pragma once

// The frames of the plug-in host protocol as data: every request, reply and notification with its type id, class
// name, wire fields and text form. The codec (FrameCodec.h) reads, writes and prints every frame from these rows
// alone, so a frame kind is added or changed here and nowhere else.
//
// Aims
// - One table: the wire order of the fields is the order of a row's field list; the text form is a pattern over
//   the same field names; a field missing from a pattern or a gate naming no field fails to compile.
//
// Notes
// - Pattern syntax: "{name}" prints a field (integers in decimal, bools as "true"/"false", reals as "%g" with ".0"
//   when there is no point, texts as they are, a bus list as its count); "{name?A:B}" prints A when the bool field
//   is true, else B. Any other character is copied.
// - A gated field is on the wire only when the bool field it names is true; absent, it reads as -1 or none.
// - A reply field that is not on the wire is filled by the engine from the request's field of the same name.
// - Notification fields name the PluginHostNotification member that holds them (Slot).

#include "base/core/Types.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

namespace engine::protocol {

using base::core::int32;

/// How a field travels.
enum class FieldType : base::core::uint8 {
    kByte,          ///< unsigned 8 bits
    kBool,          ///< one byte, 0 or 1
    kInt32,         ///< little-endian
    kInt64,         ///< little-endian
    kFloat,         ///< its bits as a little-endian int32
    kDouble,        ///< its bits as a little-endian int64
    kString,        ///< the String stream form
    kInstanceState, ///< PluginInstanceState stream form
    kIoState,       ///< PluginIOState stream form
    kContextMenu,   ///< ContextMenuInfo stream form
    kRemoteControls,///< RemoteControls stream form
    kRenamedBuses,  ///< int32 count, then per bus int32 index and String name
};

/// The PluginHostNotification member a notification field lives in.
enum class Slot : base::core::uint8 { kNone, kPosition, kSecond, kThird, kValue, kFlag, kText, kState, kControls,
                                      kRenamedInputs, kRenamedOutputs };

/// One field of a frame body.
struct FieldSpec {
    FieldType mType;
    const char* mName;
    const char* mGate = nullptr; ///< a bool field of the same frame that must be true, or null
    bool mOnWire = true;         ///< false: a reply field taken from the request
    Slot mSlot = Slot::kNone;    ///< notifications only
};

/// The three kinds of frame bodies.
enum class FrameKind : base::core::uint8 { kRequest, kReply, kNotification };

/// Requests: the reply kind.
constexpr int32 kNoReply = -1;
constexpr int32 kVoidReply = -2;

/// One frame kind.
struct FrameSpec {
    FrameKind mKind;
    int32 mType;                       ///< the type id
    const char* mClassName;            ///< the class the frame stands for
    const char* mText;                 ///< the text form pattern
    std::span<const FieldSpec> mFields; ///< the body, in wire order
    int32 mReplyType = kNoReply;       ///< requests: the reply type, kVoidReply or kNoReply
    bool mTargetsInstance = false;     ///< requests: the first field is the target instance id
};

namespace fields {
using T = FieldType;
inline constexpr FieldSpec kInstance[] = {{T::kInt32, "instanceId"}};
inline constexpr FieldSpec kCreate[] = {{T::kInt32, "instanceId"}, {T::kByte, "formatNumber"},
                                        {T::kString, "modulePath"}, {T::kString, "subPluginId"},
                                        {T::kString, "initialStateFile"}};
inline constexpr FieldSpec kOpenGui[] = {
    {T::kInt32, "instanceId"}, {T::kInt64, "parentWindow"}, {T::kString, "title"}, {T::kBool, "hasPosition"},
    {T::kInt32, "x", "hasPosition"}, {T::kInt32, "y", "hasPosition"}, {T::kBool, "hasSize"},
    {T::kInt32, "width", "hasSize"}, {T::kInt32, "height", "hasSize"}, {T::kDouble, "scaleFactor"},
    {T::kInt32, "areaLeft"}, {T::kInt32, "areaTop"}, {T::kInt32, "areaWidth"}, {T::kInt32, "areaHeight"}};
inline constexpr FieldSpec kPreset[] = {{T::kInt32, "instanceId"}, {T::kString, "presetFile"}};
inline constexpr FieldSpec kProgram[] = {{T::kInt32, "instanceId"}, {T::kInt32, "programIndex"}};
inline constexpr FieldSpec kTextOfValue[] = {{T::kInt32, "instanceId"}, {T::kInt32, "nativeIndex"},
                                             {T::kDouble, "value"}};
inline constexpr FieldSpec kValueOfText[] = {{T::kInt32, "instanceId"}, {T::kInt32, "nativeIndex"},
                                             {T::kString, "text"}};
inline constexpr FieldSpec kBusActive[] = {{T::kInt32, "instanceId"}, {T::kInt32, "busIndex"}, {T::kBool, "active"}};
inline constexpr FieldSpec kTitle[] = {{T::kInt32, "instanceId"}, {T::kString, "title"}};
inline constexpr FieldSpec kTrackInfo[] = {{T::kInt32, "instanceId"}, {T::kString, "trackName"},
                                           {T::kInt32, "colour"}, {T::kInt32, "trackIndex"}, {T::kString, "uid"}};
inline constexpr FieldSpec kChannels[] = {{T::kInt32, "instanceId"}, {T::kInt32, "left"}, {T::kInt32, "right"}};
inline constexpr FieldSpec kMenu[] = {{T::kInt32, "instanceId"}, {T::kContextMenu, "menu"}};
inline constexpr FieldSpec kDebugAction[] = {{T::kInt32, "instanceId"}, {T::kString, "actionName"}};

inline constexpr FieldSpec kCreatedReply[] = {{T::kInt32, "instanceId"}, {T::kInt32, "latency"},
                                              {T::kBool, "hasEditor"}, {T::kInstanceState, "state"},
                                              {T::kIoState, "ioState"}};
inline constexpr FieldSpec kPresetReply[] = {{T::kInt32, "instanceId", nullptr, false},
                                             {T::kString, "presetFile", nullptr, false}};
inline constexpr FieldSpec kRestartReply[] = {{T::kInt32, "instanceId", nullptr, false}, {T::kBool, "hasState"},
                                              {T::kInstanceState, "state", "hasState"}, {T::kIoState, "ioState"}};
inline constexpr FieldSpec kTextReply[] = {{T::kInt32, "instanceId", nullptr, false}, {T::kInt32, "nativeIndex"},
                                           {T::kInt32, "position"}, {T::kInt32, "id"}, {T::kString, "text"}};
inline constexpr FieldSpec kValueReply[] = {{T::kInt32, "instanceId", nullptr, false}, {T::kInt32, "nativeIndex"},
                                            {T::kInt32, "position"}, {T::kInt32, "id"}, {T::kDouble, "value"}};
inline constexpr FieldSpec kUnloadedReply[] = {{T::kInt32, "instanceId", nullptr, false}};

inline constexpr FieldSpec kUpdateParameter[] = {{T::kInt32, "position", nullptr, true, Slot::kPosition},
                                                 {T::kDouble, "value", nullptr, true, Slot::kValue}};
inline constexpr FieldSpec kAllParameters[] = {{T::kInstanceState, "state", nullptr, true, Slot::kState}};
inline constexpr FieldSpec kEditGesture[] = {{T::kInt32, "position", nullptr, true, Slot::kPosition},
                                             {T::kBool, "begin", nullptr, true, Slot::kFlag}};
inline constexpr FieldSpec kMoved[] = {{T::kInt32, "x", nullptr, true, Slot::kPosition},
                                       {T::kInt32, "y", nullptr, true, Slot::kSecond}};
inline constexpr FieldSpec kSized[] = {{T::kInt32, "width", nullptr, true, Slot::kPosition},
                                       {T::kInt32, "height", nullptr, true, Slot::kSecond},
                                       {T::kBool, "askedByPlugin", nullptr, true, Slot::kFlag}};
inline constexpr FieldSpec kMisbehaving[] = {{T::kString, "text", nullptr, true, Slot::kText}};
inline constexpr FieldSpec kBusNames[] = {{T::kRenamedBuses, "inputs", nullptr, true, Slot::kRenamedInputs},
                                          {T::kRenamedBuses, "outputs", nullptr, true, Slot::kRenamedOutputs}};
inline constexpr FieldSpec kNotAutomatable[] = {{T::kInt32, "nativeIndex", nullptr, true, Slot::kPosition},
                                                {T::kFloat, "value", nullptr, true, Slot::kValue}};
inline constexpr FieldSpec kPosition[] = {{T::kInt32, "position", nullptr, true, Slot::kPosition}};
inline constexpr FieldSpec kShowMenu[] = {{T::kInt32, "position", nullptr, true, Slot::kPosition},
                                          {T::kInt32, "x", nullptr, true, Slot::kSecond},
                                          {T::kInt32, "y", nullptr, true, Slot::kThird}};
inline constexpr FieldSpec kMenuItem[] = {{T::kInt32, "position", nullptr, true, Slot::kPosition},
                                          {T::kInt32, "tag", nullptr, true, Slot::kSecond}};
inline constexpr FieldSpec kControls[] = {{T::kRemoteControls, "controls", nullptr, true, Slot::kControls}};
inline constexpr FieldSpec kPageIndex[] = {{T::kInt32, "pageIndex", nullptr, true, Slot::kPosition}};
inline constexpr std::span<const FieldSpec> kNone{};
} // namespace fields

constexpr FrameKind kRq = FrameKind::kRequest;
constexpr FrameKind kRp = FrameKind::kReply;
constexpr FrameKind kNt = FrameKind::kNotification;

/// The 23 requests, indexed by type.
inline constexpr FrameSpec kRequests[] = {
    {kRq, 0, "CreatePluginInstanceRequest",
     "CreatePluginInstance({instanceId}, {modulePath}, {initialStateFile}, {subPluginId})", fields::kCreate, 0},
    {kRq, 1, "DestroyPluginInstanceRequest", "DestroyPluginInstance({instanceId})", fields::kInstance, kNoReply, true},
    {kRq, 2, "OpenGUIRequest",
     "OpenGUI({instanceId}, {parentWindow}, {title}, {hasPosition}, {x}, {y}, {hasSize}, {width}, {height}, "
     "{scaleFactor}, {areaLeft}, {areaTop}, {areaWidth}, {areaHeight})",
     fields::kOpenGui, kNoReply, true},
    {kRq, 3, "CloseGUIRequest", "CloseGUI({instanceId})", fields::kInstance, kNoReply, true},
    {kRq, 4, "ShowGUIRequest", "ShowGUI({instanceId})", fields::kInstance, kNoReply, true},
    {kRq, 5, "HideGUIRequest", "HideGUI({instanceId})", fields::kInstance, kNoReply, true},
    {kRq, 6, "LoadPresetRequest", "LoadPreset({instanceId}, {presetFile})", fields::kPreset, 2, true},
    {kRq, 7, "SavePresetRequest", "SavePreset({instanceId}, {presetFile})", fields::kPreset, 1, true},
    {kRq, 8, "SetCurrentProgramRequest", "SetCurrentProgram({instanceId}, {programIndex})", fields::kProgram,
     kNoReply, true},
    {kRq, 9, "ComputeParameterTextFromNormalizedValueRequest",
     "ComputeParameterTextFromNormalizedValue({instanceId}, {nativeIndex}, {value})", fields::kTextOfValue, 4, true},
    {kRq, 10, "ComputeParameterNormalizedValueFromTextRequest",
     "ComputeParameterNormalizedValueFromText({instanceId}, {nativeIndex}, {text})", fields::kValueOfText, 5, true},
    {kRq, 11, "SetAudioInputBusActiveStateRequest", "SetAudioInputBusActiveState({instanceId}, {busIndex}, {active})",
     fields::kBusActive, kNoReply, true},
    {kRq, 12, "ActivateAppGUIRequest", "ActivateAppGUI(", fields::kNone},
    {kRq, 13, "DeactivateAppGUIRequest", "DeactivateAppGUI(", fields::kNone},
    {kRq, 14, "ShutdownRequest", "Shutdown(", fields::kNone},
    {kRq, 15, "PingRequest", "Ping", fields::kNone, kVoidReply},
    {kRq, 16, "SetWindowTitleRequest", "SetWindowTitle({instanceId}, {title})", fields::kTitle, kNoReply, true},
    {kRq, 17, "UpdateTrackInfoRequest", "UpdateTrackInfo({instanceId}, {trackName}, {colour}, {trackIndex}, {uid})",
     fields::kTrackInfo, kNoReply, true},
    {kRq, 18, "ReadyToRestartProcessingRequest", "ReadyToRestartProcessing({instanceId})", fields::kInstance, 3, true},
    {kRq, 19, "UnloadPluginRequest", "UnloadPlugin({instanceId})", fields::kInstance, 6, true},
    {kRq, 20, "UpdateHardwareChannelMappingRequest", "UpdateHardwareChannelMapping({left}, {right})",
     fields::kChannels, kNoReply, true},
    {kRq, 21, "CreatedContextMenuRequest", "CreatedContextMenuRequest", fields::kMenu, kNoReply, true},
    {kRq, 22, "InvokeDebugActionPluginRequest", "InvokeDebugAction({instanceId}, {actionName})",
     fields::kDebugAction, kNoReply, true},
};

/// The 7 replies, indexed by type.
inline constexpr FrameSpec kReplies[] = {
    {kRp, 0, "CreatePluginInstanceReply", "CreatePluginInstanceReply", fields::kCreatedReply},
    {kRp, 1, "SavePresetReply", "SavePresetReply", fields::kPresetReply},
    {kRp, 2, "LoadPresetReply", "LoadPresetReply", fields::kPresetReply},
    {kRp, 3, "ReadyToRestartProcessingReply", "ReadyToRestartProcessing", fields::kRestartReply},
    {kRp, 4, "ComputeParameterTextFromNormalizedValueReply",
     "ComputeParameterTextFromNormalizedValue({instanceId}, {nativeIndex}, {position}, {id}, {text})",
     fields::kTextReply},
    {kRp, 5, "ComputeParameterNormalizedValueFromTextReply",
     "ComputeParameterNormalizedValueFromText({instanceId}, {nativeIndex}, {position}, {id}, {value})",
     fields::kValueReply},
    {kRp, 6, "PluginUnloadedReply", "PluginUnloaded", fields::kUnloadedReply},
};

/// The 18 notifications, indexed by type.
inline constexpr FrameSpec kNotifications[] = {
    {kNt, 0, "UpdateParameterNotification", "UpdateParameterNotification({position}, {value})",
     fields::kUpdateParameter},
    {kNt, 1, "UpdateAllParametersNotification", "UpdateAllParameterNotification", fields::kAllParameters},
    {kNt, 2, "BeginOrEndEditParameterNotification",
     "{begin?BeginParameterEditNotification:EndParameterEdit}({position})", fields::kEditGesture},
    {kNt, 3, "PluginWindowClosedNotification", "PluginWindowClosedNotification", fields::kNone},
    {kNt, 4, "PluginWindowMovedNotification", "PluginWindowMovedNotification({x}, {y})", fields::kMoved},
    {kNt, 5, "PluginWindowSizedNotification", "PluginWindowSizedNotification({width}, {height}, {askedByPlugin})",
     fields::kSized},
    {kNt, 6, "PluginWindowRaisedByUserNotification", "PluginWindowRaisedByUserNotification", fields::kNone},
    {kNt, 7, "PluginModifiedNotification", "PluginModifiedNotification", fields::kNone},
    {kNt, 8, "RequestRestartProcessingNotification", "RequestRestartProcessingNotification", fields::kNone},
    {kNt, 9, "PluginMisbehavingNotification", "PluginMisbehaving({text})", fields::kMisbehaving},
    {kNt, 10, "BusNamesChangedNotification", "BusNamesChangedNotification({inputs}, {outputs})", fields::kBusNames},
    {kNt, 11, "UpdateNotAutomatableParameterValueNotification",
     "UpdateNotAutomatableParameterValueNotification({nativeIndex}, {value})", fields::kNotAutomatable},
    {kNt, 12, "CreateParameterContextMenuNotification", "CreateParameterContextMenuNotification({position})",
     fields::kPosition},
    {kNt, 13, "ShowParameterContextMenuNotification", "ShowParameterContextMenuNotification({position}, {x}, {y})",
     fields::kShowMenu},
    {kNt, 14, "InvokeParameterMenuItemActionNotification",
     "InvokeParameterMenuItemActionNotification({position},{tag})", fields::kMenuItem},
    {kNt, 15, "SetRemoteControlsNotification", "SetRemoteControlsNotification", fields::kControls},
    {kNt, 16, "SetSelectedRemoteControlsPageIndexNotification",
     "SetSelectedRemoteControlsPageIndexNotification({pageIndex})", fields::kPageIndex},
    {kNt, 17, "TransportPlayRequest", "TransportPlayRequest()", fields::kNone},
};

constexpr int32 kRequestTypeCount = 23;
constexpr int32 kReplyTypeCount = 7;
constexpr int32 kNotificationTypeCount = 18;

/// The rows of `kind`.
constexpr std::span<const FrameSpec> framesOf(FrameKind kind) {
    return kind == kRq ? std::span<const FrameSpec>(kRequests)
                       : kind == kRp ? std::span<const FrameSpec>(kReplies) : std::span<const FrameSpec>(kNotifications);
}

/// The index of field `name` in `spec`, or -1.
constexpr int32 findField(const FrameSpec& spec, std::string_view name) {
    for (std::size_t i = 0; i < spec.mFields.size(); ++i) {
        if (name == spec.mFields[i].mName) {
            return static_cast<int32>(i);
        }
    }
    return -1;
}

/// The index of field `name` of frame (kind, type); not a constant (so a compile error) when there is none.
consteval int32 fieldOf(FrameKind kind, int32 type, std::string_view name) {
    const int32 index = findField(framesOf(kind)[static_cast<std::size_t>(type)], name);
    if (index < 0) {
        throw "no such field";
    }
    return index;
}

namespace detail {
/// True when every row sits at the index of its type, every gate names a bool field before it and every pattern
/// placeholder names a field.
constexpr bool rowsAreConsistent(std::span<const FrameSpec> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FrameSpec& row = rows[i];
        if (row.mType != static_cast<int32>(i)) {
            return false;
        }
        for (std::size_t f = 0; f < row.mFields.size(); ++f) {
            if (row.mFields[f].mGate != nullptr) {
                const int32 gate = findField(row, row.mFields[f].mGate);
                if (gate < 0 || gate >= static_cast<int32>(f) || row.mFields[gate].mType != FieldType::kBool) {
                    return false;
                }
            }
        }
        const std::string_view text = row.mText;
        for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
            const std::size_t end = text.find('}', at);
            if (end == std::string_view::npos) {
                return false;
            }
            const std::string_view name = text.substr(at + 1, std::min(text.find('?', at), end) - at - 1);
            if (findField(row, name) < 0) {
                return false;
            }
        }
    }
    return true;
}
} // namespace detail

static_assert(std::size(kRequests) == kRequestTypeCount && detail::rowsAreConsistent(kRequests));
static_assert(std::size(kReplies) == kReplyTypeCount && detail::rowsAreConsistent(kReplies));
static_assert(std::size(kNotifications) == kNotificationTypeCount && detail::rowsAreConsistent(kNotifications));

} // namespace engine::protocol
