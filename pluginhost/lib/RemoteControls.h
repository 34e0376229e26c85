#pragma once

// Remote-control pages of an instance: up to nine controls per page, each bound to a parameter, with the stream
// form.

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <vector>

namespace engine {

using base::core::int32;

class PluginInstance;

/// One control: a slot 0-8 bound to a parameter id.
class RemoteControl : public base::core::Object {
public:
    /// A control for `parameterId` in `slot`, position -1, no name.
    RemoteControl(int32 slot, int32 parameterId) : mSlot(slot), mParameterId(parameterId) {}
    /// Reads the stream form.
    static base::core::SmartPtr<RemoteControl> read(base::core::InputStream& in);
    /// Writes the stream form.
    void write(base::core::OutputStream& out) const;
    int32 mSlot;              ///< 0-8
    int32 mParameterId;       ///< the format's parameter id
    int32 mPosition = -1;     ///< parameter position once resolved
    base::core::String mName; ///< name
};

/// A page of controls.
class RemoteControlsPage : public base::core::Object {
public:
    /// A page named `name`.
    explicit RemoteControlsPage(base::core::String name) : mName(std::move(name)) {}
    /// Reads the stream form.
    static base::core::SmartPtr<RemoteControlsPage> read(base::core::InputStream& in);
    /// Writes the stream form.
    void write(base::core::OutputStream& out) const;
    /// Appends `control` unless its slot is outside 0-8 or used (both logged).
    void addControl(const base::core::SmartPtr<RemoteControl>& control);
    /// Appends a tag.
    void addTag(const base::core::String& tag) { mTags.push_back(tag); }
    /// The control of `slot`, or null.
    RemoteControl* findControl(int32 slot) const;
    /// Resolves the controls against `instance`: unknown parameters are removed.
    void resolve(PluginInstance& instance);

    base::core::String mName;                                  ///< name
    std::vector<base::core::String> mTags;                     ///< tags
    std::vector<base::core::SmartPtr<RemoteControl>> mControls; ///< at most one per slot
};

/// The pages of an instance.
class RemoteControls : public base::core::Object {
public:
    /// Reads the stream form.
    static base::core::SmartPtr<RemoteControls> read(base::core::InputStream& in);
    /// Writes the stream form.
    void write(base::core::OutputStream& out) const;
    /// Resolves every page and removes the pages left empty.
    void resolve(PluginInstance& instance);
    std::vector<base::core::SmartPtr<RemoteControlsPage>> mPages; ///< pages
};

} // namespace engine
