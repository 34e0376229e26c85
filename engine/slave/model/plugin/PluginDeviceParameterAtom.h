#pragma once

// The engine class of "plugin_device_parameter_atom": one parameter of a hosted plug-in instance, with its part
// of the conversation: values the plug-in reports, values the application sets, text and value conversions done
// by the plug-in, edit gestures and the parameter's context menu.
//
// Notes
// - The node (PluginDeviceParameterAtomNode) sends the value to the instance; every gui_value change reaches it as
//   key 2 {value, from plug-in or preset, remember as the plug-in's own}, so a reported value is recognised when
//   it comes back and a VST 2 instance is not sent it again.
// - Conversion answers keep the application's request id; a failed conversion is answered with the failure
//   operation and the host's text.
// - Context-menu data from the application is read with its item count checked against the bytes it holds.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/ContextMenuInfo.h"
#include "schema/vantel_core/PluginDeviceParameterAtomBase.h"

#include <vector>

namespace vnl::core {

class PluginDeviceContents;

/// The engine class of "plugin_device_parameter_atom" (see the top of this header).
class PluginDeviceParameterAtom : public PluginDeviceParameterAtomBase {
public:
    PluginDeviceParameterAtom() = default;

    /// A PluginDeviceParameterAtomNode.
    EngineObjectNode* createNode() override;
    /// 0 automation value (unless obsolete), 1 engine value; then the value atom's messages.
    void receiveNodeMessage(int32 id, engine::NodeMessagePayload* payload) override;
    /// Stores the value (a change is published), then key 2 to the node.
    void setGuiValue(double value) override;
    /// Stores, then key 26.
    void setPluginParamIndex(int32 value) override;
    /// Stores, then key 25.
    void setIsObsolete(bool value) override;
    /// The value from the plug-in: stored (not sent back), then told to the application.
    void updateValueFromPlugin(double value) override;
    void askEngineToComputeTextFromNormalizedValue(int32 requestId, double normalizeValue) override;
    void askEngineToComputeNormalizedValueFromText(int32 requestId, const base::core::String& value) override;
    /// The menu the application made for the plug-in's request, handed to the host.
    void createdContextMenu(const std::vector<base::core::uint8>& menuInfoData) override;

    /// The plug-in began (true) or ended an edit gesture; the node hears it as key 27.
    void setBeingEdited(bool editing);
    /// True when the instance wants its own values back, flagged (VST 3); false for VST 2.
    virtual bool echoesPluginValueChanges() const;
    bool isBeingEdited() const noexcept { return mBeingEdited; }

    /// Reads a context menu from the application's bytes; null when they are malformed (logged).
    static base::core::SmartPtr<engine::ContextMenuInfo> readContextMenu(const std::vector<base::core::uint8>& bytes);

protected:
    ~PluginDeviceParameterAtom() override = default;

private:
    /// The contents whose parameter this is, or null.
    PluginDeviceContents* contents() const;

    bool mBeingEdited = false;
    bool mSettingFromPlugin = false;
};

} // namespace vnl::core
