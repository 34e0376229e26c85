#pragma once

// The context menu of one parameter that a VST 3 editor asks its host for: the engine's items first (actions,
// toggles, separators, titles), then whatever the plug-in adds; choices and the menu's end go back to the engine.

#include "pluginhost/lib/ContextMenuInfo.h"
#include "pluginhost/lib/vst3/Vst3Object.h"

#include <vector>

namespace engine {

class Vst3PluginInstance;

class Vst3ParameterContextMenu : public Vst3Object<vst3::IContextMenu, vst3::IContextMenu_iid> {
public:
    /// An empty menu of parameter `id` of `instance` (held until the menu ends), with one reference.
    Vst3ParameterContextMenu(Vst3PluginInstance& instance, vst3::ParamID id);
    ~Vst3ParameterContextMenu() override;

    vst3::int32 getItemCount() override { return static_cast<vst3::int32>(mItems.size()); }
    /// The item and its target (no reference added); kInvalidArgument outside the list.
    vst3::tresult getItem(vst3::int32 index, Item& item, vst3::IContextMenuTarget** target) override;
    vst3::tresult addItem(const Item& item, vst3::IContextMenuTarget* target) override;
    vst3::tresult removeItem(const Item&, vst3::IContextMenuTarget*) override { return vst3::kNotImplemented; }
    /// Asks the engine to show the menu at (x, y) of the editor view.
    vst3::tresult popup(vst3::int32 x, vst3::int32 y) override;

    /// Appends the engine's items of `info`.
    void addHostItems(ContextMenuInfo& info);
    /// The UTF-16 form of `text` in 127 units at most and a zero.
    static void toString128(const base::core::String& text, vst3::String128 out);

protected:
    /// Tells the engine the menu ended, then frees it.
    void onLastReference() override;

private:
    base::core::SmartPtr<Vst3PluginInstance> mInstance;
    vst3::ParamID mId;
    std::vector<Item> mItems;
    std::vector<vst3::IContextMenuTarget*> mTargets;
};

/// The target of an engine item: tells the engine its action id.
class ClientActionContextMenuTarget : public Vst3Object<vst3::IContextMenuTarget, vst3::IContextMenuTarget_iid> {
public:
    ClientActionContextMenuTarget(Vst3PluginInstance& instance, vst3::ParamID id, int32 actionId);
    vst3::tresult executeMenuItem(vst3::int32 tag) override;

private:
    base::core::SmartPtr<Vst3PluginInstance> mInstance;
    vst3::ParamID mId;
    int32 mActionId;
};

} // namespace engine
