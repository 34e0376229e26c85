#pragma once

// The engine class of "plugin_device_parameter_atom": one parameter of a hosted plug-in instance, with its part
// of the conversation: values the plug-in reports, values the application sets, text and value conversions done
// by the plug-in, edit gestures and the parameter's context menu.
//
// Notes
// - A value the application sets reaches the instance as a parameter change at the start of the next block,
//   through the contents node; a value the plug-in reported is not sent back to it.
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

    /// Stores the value; one the application set goes to the instance unless the parameter is obsolete.
    void setGuiValue(double value) override;
    /// The value from the plug-in: stored (not sent back), then told to the application.
    void updateValueFromPlugin(double value) override;
    void askEngineToComputeTextFromNormalizedValue(int32 requestId, double normalizeValue) override;
    void askEngineToComputeNormalizedValueFromText(int32 requestId, const base::core::String& value) override;
    /// The menu the application made for the plug-in's request, handed to the host.
    void createdContextMenu(const std::vector<base::core::uint8>& menuInfoData) override;

    /// The plug-in began (true) or ended an edit gesture.
    void setBeingEdited(bool editing) noexcept { mBeingEdited = editing; }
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
