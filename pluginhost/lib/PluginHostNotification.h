#pragma once

// What an instance tells the engine between requests: parameter updates and gestures, window events,
// misbehaviour, restart requests, bus names, remote controls. An instance queues them and sends them as one
// PluginNotifications batch per handled message. Wire and text forms come from the protocol table
// (protocol/ProtocolTable.h).

#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/PluginInstanceState.h"
#include "pluginhost/lib/RemoteControls.h"

#include <vector>

namespace engine {

/// One notification; the type codes are those of the host protocol.
class PluginHostNotification : public base::core::Object {
public:
    /// Notification types.
    enum Type : int32 {
        kUpdateParameter = 0,
        kUpdateAllParameters = 1,
        kBeginOrEndEditParameter = 2,
        kWindowClosed = 3,
        kWindowMoved = 4,
        kWindowSized = 5,
        kWindowRaisedByUser = 6,
        kPluginModified = 7,
        kRequestRestartProcessing = 8,
        kPluginMisbehaving = 9,
        kBusNamesChanged = 10,
        kUpdateNotAutomatableParameterValue = 11,
        kCreateParameterContextMenu = 12,
        kShowParameterContextMenu = 13,
        kInvokeParameterMenuItemAction = 14,
        kSetRemoteControls = 15,
        kSetSelectedRemoteControlsPageIndex = 16,
        kTransportPlay = 17,
    };

    /// A notification of `type`; the caller fills the fields its type uses.
    explicit PluginHostNotification(Type type) : mType(type) {}
    /// The type.
    Type getType() const noexcept { return mType; }
    /// Writes the type byte, then the fields of this type.
    virtual void write(base::core::OutputStream& out) const;
    /// The protocol's text form.
    base::core::String toString() const override;

    int32 mPosition = 0;  ///< parameter position (0, 2, 12-14); x (4); width (5); native index (11); page (16)
    int32 mSecond = 0;    ///< y (4); height (5); menu x (13); menu item tag (14)
    int32 mThird = 0;     ///< menu y (13)
    double mValue = 0.0;  ///< normalised value (0, 11)
    bool mFlag = false;   ///< begin (2); asked by the plug-in (5)
    base::core::String mText; ///< misbehaviour text (9)
    base::core::SmartPtr<PluginInstanceState> mState;     ///< type 1
    base::core::SmartPtr<RemoteControls> mRemoteControls; ///< type 15
    std::vector<RenamedBus> mRenamedInputs;  ///< type 10
    std::vector<RenamedBus> mRenamedOutputs; ///< type 10

private:
    Type mType;
};

/// The notifications of one instance sent together.
class PluginNotifications : public base::core::Object {
public:
    /// A batch for `instanceId`.
    PluginNotifications(int32 instanceId, std::vector<base::core::SmartPtr<PluginHostNotification>> notifications)
        : mInstanceId(instanceId), mNotifications(std::move(notifications)) {}
    /// The text form of each notification, each followed by "\n".
    base::core::String toString() const override;
    int32 mInstanceId;                                                 ///< instance
    std::vector<base::core::SmartPtr<PluginHostNotification>> mNotifications; ///< in queue order
};

} // namespace engine
