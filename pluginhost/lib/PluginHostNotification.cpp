#include "pluginhost/lib/PluginHostNotification.h"

#include "base/core/StringBuilder.h"
#include "pluginhost/lib/protocol/FrameCodec.h"

namespace engine {

using base::core::String;
using base::core::StringBuilder;

void PluginHostNotification::write(base::core::OutputStream& out) const {
    protocol::writeNotification(*this, out);
}

String PluginHostNotification::toString() const {
    return protocol::notificationText(*this);
}

String PluginNotifications::toString() const {
    StringBuilder text;
    for (const base::core::SmartPtr<PluginHostNotification>& notification : mNotifications) {
        text << notification->toString() << "\n";
    }
    return String(text);
}

} // namespace engine
