/*
 * Collects menu items with their targets and passes the user's choice back to the plug-in
 * instance. A visitor turns the engine's items into VST 3 items through the same addItem() that
 * the plug-in calls, so both kinds share one list. popup() asks the instance to show the menu, a
 * target's executeMenuItem() reports the chosen action, and the last release reports the end. Menu
 * and targets each hold the instance, which therefore outlives them.
 */
#include "pluginhost/lib/vst3/Vst3ParameterContextMenu.h"

#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/vst3/Vst3PluginInstance.h"

#include <algorithm>
#include <cstring>

namespace engine {

using namespace vst3;
using base::core::String;

namespace {

/// Turns the engine's items into menu items with their targets.
class Vst3ParameterContextMenuBuilder : public ContextMenuItemInfoVisitor {
public:
    Vst3ParameterContextMenuBuilder(Vst3ParameterContextMenu& menu, Vst3PluginInstance& instance, ParamID id)
        : mMenu(menu), mInstance(instance), mId(id) {}
    void visit(ActionContextMenuItemInfo& item) override { addAction(item, 0); }
    void visit(ToggleContextMenuItemInfo& item) override {
        addAction(item, item.mChecked ? IContextMenuItem::kIsChecked : 0);
    }
    void visit(SeparatorContextMenuItemInfo&) override { add(String(), IContextMenuItem::kIsSeparator, nullptr); }
    // VST 3 has no title kind here, so a title is a separator that carries text.
    void visit(TitleContextMenuItemInfo& item) override { add(item.mTitle, IContextMenuItem::kIsSeparator, nullptr); }

private:
    void addAction(ActionContextMenuItemInfo& item, int32 flags) {
        // The target starts with one reference, addItem() makes it two, and the release below
        // leaves the menu's one, which the menu's destructor drops.
        auto* target = new ClientActionContextMenuTarget(mInstance, mId, item.mActionId);
        add(item.mTitle, flags | (item.mEnabled ? 0 : IContextMenuItem::kIsDisabled), target);
        target->release(); // the menu holds its own reference
    }
    void add(const String& name, int32 flags, IContextMenuTarget* target) {
        IContextMenuItem menuItem{};
        Vst3ParameterContextMenu::toString128(name, menuItem.name);
        // The tag can be 0 for every engine item, because the target carries the action id and
        // ignores the tag.
        menuItem.tag = 0;
        menuItem.flags = flags;
        mMenu.addItem(menuItem, target);
    }

    Vst3ParameterContextMenu& mMenu;
    Vst3PluginInstance& mInstance;
    ParamID mId;
};

} // namespace

Vst3ParameterContextMenu::Vst3ParameterContextMenu(Vst3PluginInstance& instance, ParamID id)
    : mInstance(&instance), mId(id) {}

Vst3ParameterContextMenu::~Vst3ParameterContextMenu() {
    for (IContextMenuTarget* target : mTargets) {
        if (target) {
            target->release();
        }
    }
}

// Reports the end with action id -1, whether or not an item was chosen. The call comes before the
// delete because it needs mInstance and mId, and the menu may hold the last reference to the
// instance.
void Vst3ParameterContextMenu::onLastReference() {
    mInstance->invokeParameterMenuItemAction(mId, -1);
    delete this;
}

tresult Vst3ParameterContextMenu::getItem(int32 index, Item& item, IContextMenuTarget** target) {
    if (index < 0 || static_cast<std::size_t>(index) >= mItems.size()) {
        return kInvalidArgument;
    }
    // Items and targets are parallel lists, so one index check serves both. The target is null for
    // separators and titles.
    item = mItems[static_cast<std::size_t>(index)];
    if (target) {
        *target = mTargets[static_cast<std::size_t>(index)];
    }
    return kResultOk;
}

// Takes a reference to the target that lasts as long as the menu. A null target is stored as well,
// or the indices of the two lists would drift apart.
tresult Vst3ParameterContextMenu::addItem(const Item& item, IContextMenuTarget* target) {
    Item copy = item;
    copy.name[127] = 0; // a plug-in's name may lack its terminator
    mItems.push_back(copy);
    if (target) {
        target->addRef();
    }
    mTargets.push_back(target);
    return kResultOk;
}

tresult Vst3ParameterContextMenu::popup(int32 x, int32 y) {
    if (mInstance->isMainThread()) {
        mInstance->showParameterContextMenu(mId, x, y);
    } else {
        // The task captures the instance and the id, not this menu, which the plug-in may release
        // before the task runs. The counted pointer keeps the instance alive until then, but it
        // may have been closed meanwhile, hence the state check. kResultOk here means the request
        // was queued, not that the menu is showing.
        base::core::SmartPtr<Vst3PluginInstance> instance = mInstance;
        const ParamID id = mId;
        mInstance->host().asyncExec([instance, id, x, y] {
            if (instance->state() != PluginInstance::kClosed) {
                instance->showParameterContextMenu(id, x, y);
            }
        });
    }
    return kResultOk;
}

void Vst3ParameterContextMenu::addHostItems(ContextMenuInfo& info) {
    Vst3ParameterContextMenuBuilder builder(*this, *mInstance, mId);
    for (const base::core::SmartPtr<ContextMenuItemInfo>& item : info.mItems) {
        if (item) {
            item->accept(builder);
        }
    }
}

void Vst3ParameterContextMenu::toString128(const String& text, String128 out) {
    const std::u16string units = text.toStdU16String();
    // String128 has 128 units and the last is kept for the zero: a text of 200 units is cut to
    // 127, and an empty one gives just the zero.
    const std::size_t count = std::min<std::size_t>(units.size(), 127);
    std::copy_n(units.data(), count, out);
    out[count] = 0;
}

ClientActionContextMenuTarget::ClientActionContextMenuTarget(Vst3PluginInstance& instance, ParamID id,
                                                             int32 actionId)
    : mInstance(&instance), mId(id), mActionId(actionId) {}

tresult ClientActionContextMenuTarget::executeMenuItem(int32) {
    mInstance->invokeParameterMenuItemAction(mId, mActionId);
    return kResultOk;
}

} // namespace engine
