#pragma once

// A plug-in's parameter context menu as the engine shows it: action, toggle, separator and title items, with the
// stream form.

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <vector>

namespace engine {

using base::core::int32;

class ActionContextMenuItemInfo;
class ToggleContextMenuItemInfo;
class SeparatorContextMenuItemInfo;
class TitleContextMenuItemInfo;

/// Visits the items by kind.
class ContextMenuItemInfoVisitor {
public:
    virtual ~ContextMenuItemInfoVisitor() = default;
    virtual void visit(ActionContextMenuItemInfo& item) = 0;    ///< kind 0
    virtual void visit(ToggleContextMenuItemInfo& item) = 0;    ///< kind 1
    virtual void visit(SeparatorContextMenuItemInfo& item) = 0; ///< kind 2
    virtual void visit(TitleContextMenuItemInfo& item) = 0;     ///< kind 3
};

/// One menu item.
class ContextMenuItemInfo : public base::core::Object {
public:
    /// The kind code (0-3).
    virtual int32 kind() const = 0;
    /// Writes the payload after the kind.
    virtual void writePayload(base::core::OutputStream& out) const = 0;
    /// Calls the visitor's operation of this kind.
    virtual void accept(ContextMenuItemInfoVisitor& visitor) = 0;
    /// Reads one item (kind, then payload); IOException "Unknown context menu item info kind" for another kind.
    static base::core::SmartPtr<ContextMenuItemInfo> read(base::core::InputStream& in);
};

/// An action: title, enabled, action id.
class ActionContextMenuItemInfo : public ContextMenuItemInfo {
public:
    ActionContextMenuItemInfo(base::core::String title, bool enabled, int32 actionId)
        : mTitle(std::move(title)), mEnabled(enabled), mActionId(actionId) {}
    int32 kind() const override { return 0; }
    void writePayload(base::core::OutputStream& out) const override;
    void accept(ContextMenuItemInfoVisitor& visitor) override { visitor.visit(*this); }
    base::core::String mTitle; ///< title
    bool mEnabled;             ///< enabled
    int32 mActionId;           ///< action id
};

/// An action with a check mark.
class ToggleContextMenuItemInfo : public ActionContextMenuItemInfo {
public:
    ToggleContextMenuItemInfo(base::core::String title, bool enabled, int32 actionId, bool checked)
        : ActionContextMenuItemInfo(std::move(title), enabled, actionId), mChecked(checked) {}
    int32 kind() const override { return 1; }
    void writePayload(base::core::OutputStream& out) const override;
    void accept(ContextMenuItemInfoVisitor& visitor) override { visitor.visit(*this); }
    bool mChecked; ///< checked
};

/// A separator.
class SeparatorContextMenuItemInfo : public ContextMenuItemInfo {
public:
    int32 kind() const override { return 2; }
    void writePayload(base::core::OutputStream&) const override {}
    void accept(ContextMenuItemInfoVisitor& visitor) override { visitor.visit(*this); }
};

/// A title.
class TitleContextMenuItemInfo : public ContextMenuItemInfo {
public:
    explicit TitleContextMenuItemInfo(base::core::String title) : mTitle(std::move(title)) {}
    int32 kind() const override { return 3; }
    void writePayload(base::core::OutputStream& out) const override { out.writeString(mTitle); }
    void accept(ContextMenuItemInfoVisitor& visitor) override { visitor.visit(*this); }
    base::core::String mTitle; ///< title
};

/// The menu.
class ContextMenuInfo : public base::core::Object {
public:
    /// Reads the stream form.
    static base::core::SmartPtr<ContextMenuInfo> read(base::core::InputStream& in);
    /// Writes the stream form.
    void write(base::core::OutputStream& out) const;
    std::vector<base::core::SmartPtr<ContextMenuItemInfo>> mItems; ///< items in order
};

} // namespace engine
