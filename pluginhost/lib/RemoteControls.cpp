/*
 * Stores pages of controls in a stream, reads them back and binds them to the parameters of an
 * instance. Reading and writing go top down, from page list to page to control, and each write
 * method must keep the field order its read counterpart expects, as the stream carries no field
 * names. A position read from the stream is provisional until resolve() looks the parameter up by
 * id, which also drops controls whose parameter is gone.
 */
#include "pluginhost/lib/RemoteControls.h"

#include "base/core/Log.h"
#include "pluginhost/lib/PluginInstance.h"
#include "pluginhost/lib/RecordStreams.h"

#include <algorithm>

namespace engine {

using base::core::SmartPtr;

namespace {
constexpr int32 kSlots = 9;
}

SmartPtr<RemoteControl> RemoteControl::read(base::core::InputStream& in) {
    const int32 slot = in.readInt32();
    const int32 id = in.readInt32();
    SmartPtr<RemoteControl> control(new RemoteControl(slot, id));
    control->mPosition = in.readInt32();
    control->mName = in.readString();
    return control;
}

void RemoteControl::write(base::core::OutputStream& out) const {
    out.writeInt32(mSlot);
    out.writeInt32(mParameterId);
    out.writeInt32(mPosition);
    out.writeString(mName);
}

SmartPtr<RemoteControlsPage> RemoteControlsPage::read(base::core::InputStream& in) {
    SmartPtr<RemoteControlsPage> page(new RemoteControlsPage(in.readString()));
    const int32 tags = readRecordCount(in);
    for (int32 i = 0; i < tags; ++i) {
        page->mTags.push_back(in.readString());
    }
    // The limit here is the slot count, so a page claiming 10 controls fails with an IOException
    // before any of them is read.
    const int32 controls = readRecordCount(in, kSlots);
    for (int32 i = 0; i < controls; ++i) {
        page->mControls.push_back(RemoteControl::read(in));
    }
    return page;
}

// A page with no tags and one unresolved control in slot 2 for parameter 77 goes out as: page
// name, 0, 1, 2, 77, -1, control name.
void RemoteControlsPage::write(base::core::OutputStream& out) const {
    out.writeString(mName);
    out.writeInt32(static_cast<int32>(mTags.size()));
    for (const base::core::String& tag : mTags) {
        out.writeString(tag);
    }
    out.writeInt32(static_cast<int32>(mControls.size()));
    for (const SmartPtr<RemoteControl>& control : mControls) {
        control->write(out);
    }
}

void RemoteControlsPage::addControl(const SmartPtr<RemoteControl>& control) {
    if (control->mSlot < 0 || control->mSlot >= kSlots) {
        base::core::standardErrorStream().writeLine("Ignoring remote control in slot >= 9");
        return;
    }
    // The first control added to a slot stays and a later one is dropped, which keeps
    // findControl() unambiguous.
    if (findControl(control->mSlot) != nullptr) {
        base::core::standardErrorStream().writeLine("Ignoring multiple remote controls in the same slot");
        return;
    }
    mControls.push_back(control);
}

RemoteControl* RemoteControlsPage::findControl(int32 slot) const {
    for (const SmartPtr<RemoteControl>& control : mControls) {
        if (control->mSlot == slot) {
            return control.get();
        }
    }
    return nullptr;
}

void RemoteControlsPage::resolve(PluginInstance& instance) {
    std::erase_if(mControls, [&](const SmartPtr<RemoteControl>& control) {
        // The lookup goes by id and the old position is overwritten, so a parameter that moved
        // from position 3 to 5 is followed.
        PluginParameterInfo* info = instance.findParameterById(control->mParameterId);
        if (info == nullptr || control->mSlot >= kSlots) {
            return true;
        }
        control->mPosition = info->mPosition;
        return false;
    });
}

SmartPtr<RemoteControls> RemoteControls::read(base::core::InputStream& in) {
    SmartPtr<RemoteControls> controls(new RemoteControls());
    const int32 pages = readRecordCount(in);
    for (int32 i = 0; i < pages; ++i) {
        controls->mPages.push_back(RemoteControlsPage::read(in));
    }
    return controls;
}

void RemoteControls::write(base::core::OutputStream& out) const {
    out.writeInt32(static_cast<int32>(mPages.size()));
    for (const SmartPtr<RemoteControlsPage>& page : mPages) {
        page->write(out);
    }
}

void RemoteControls::resolve(PluginInstance& instance) {
    for (const SmartPtr<RemoteControlsPage>& page : mPages) {
        page->resolve(instance);
    }
    // Must come after the loop, since resolving is what empties pages; a page that had no controls
    // to begin with goes too.
    std::erase_if(mPages, [](const SmartPtr<RemoteControlsPage>& page) { return page->mControls.empty(); });
}

} // namespace engine
