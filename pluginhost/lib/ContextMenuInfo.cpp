/*
 * Moves a context menu to and from a stream as an item count followed by each item's kind number
 * and payload. The menu writes the kind and the item writes its own payload, while reading handles
 * both in one switch. A change to a payload must therefore be made on both sides, in the same
 * field order.
 */
#include "pluginhost/lib/ContextMenuInfo.h"

#include "base/core/Exception.h"
#include "pluginhost/lib/RecordStreams.h"

namespace engine {

using base::core::SmartPtr;
using base::core::String;

void ActionContextMenuItemInfo::writePayload(base::core::OutputStream& out) const {
    out.writeString(mTitle);
    out.writeBool(mEnabled);
    out.writeInt32(mActionId);
}

void ToggleContextMenuItemInfo::writePayload(base::core::OutputStream& out) const {
    // The action's fields come first and the check mark last, which lets read share its code for
    // kinds 0 and 1.
    ActionContextMenuItemInfo::writePayload(out);
    out.writeBool(mChecked);
}

SmartPtr<ContextMenuItemInfo> ContextMenuItemInfo::read(base::core::InputStream& in) {
    const int32 kind = in.readInt32();
    switch (kind) {
    case 0:
    case 1: {
        // Read into locals one by one, because the order in which constructor arguments are
        // evaluated is not fixed.
        String title = in.readString();
        const bool enabled = in.readBool();
        const int32 actionId = in.readInt32();
        if (kind == 0) {
            return SmartPtr<ContextMenuItemInfo>(new ActionContextMenuItemInfo(title, enabled, actionId));
        }
        const bool checked = in.readBool();
        return SmartPtr<ContextMenuItemInfo>(new ToggleContextMenuItemInfo(title, enabled, actionId, checked));
    }
    case 2:
        return SmartPtr<ContextMenuItemInfo>(new SeparatorContextMenuItemInfo());
    case 3:
        return SmartPtr<ContextMenuItemInfo>(new TitleContextMenuItemInfo(in.readString()));
    default:
        // Payloads carry no length, so an unknown item cannot be skipped and the whole menu read
        // fails.
        throw base::core::IOException(String("Unknown context menu item info kind"));
    }
}

SmartPtr<ContextMenuInfo> ContextMenuInfo::read(base::core::InputStream& in) {
    SmartPtr<ContextMenuInfo> menu(new ContextMenuInfo());
    const int32 count = readRecordCount(in);
    for (int32 i = 0; i < count; ++i) {
        menu->mItems.push_back(ContextMenuItemInfo::read(in));
    }
    return menu;
}

void ContextMenuInfo::write(base::core::OutputStream& out) const {
    out.writeInt32(static_cast<int32>(mItems.size()));
    for (const SmartPtr<ContextMenuItemInfo>& item : mItems) {
        out.writeInt32(item->kind());
        item->writePayload(out);
    }
}

} // namespace engine
