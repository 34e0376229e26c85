#pragma once

// One parameter of a plug-in instance as the engine sees it, with its stream form.

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/Types.h"

namespace engine {

using base::core::int32;

class PluginInstance;

/// One parameter: identity, names, flags, range and default.
class PluginParameterInfo : public base::core::Object {
public:
    /// A parameter of `instance` (borrowed; null for records read from a stream), position -1, nothing filled.
    PluginParameterInfo(PluginInstance* instance, int32 nativeIndex, int32 id);
    /// Reads the stream form; instance null, position -1.
    explicit PluginParameterInfo(base::core::InputStream& in);

    /// Fills every descriptive field; an empty name becomes "Param " + id.
    void assign(const base::core::String& name, const base::core::String& shortName, const base::core::String& group,
                const base::core::String& units, bool readOnly, bool automatable, bool toggle, bool stepped,
                int32 minimum, int32 maximum, double defaultValue);
    /// Writes the stream form.
    void write(base::core::OutputStream& out) const;

    PluginInstance* mInstance;     ///< owner, borrowed; null when read from a stream
    int32 mNativeIndex;            ///< the format's own index
    int32 mPosition = -1;          ///< place in the instance's parameter list
    int32 mId;                     ///< the format's id
    base::core::String mName;      ///< never empty once filled
    base::core::String mUnits;     ///< unit label
    bool mReadOnly = false;        ///< read only
    bool mAutomatable = false;     ///< automatable
    bool mToggle = false;          ///< two states
    bool mStepped = false;         ///< stepped range
    int32 mMinimum = 0;            ///< integer range minimum
    int32 mMaximum = 0;            ///< integer range maximum or step count
    base::core::String mGroup;     ///< group label
    base::core::String mShortName; ///< short name
    double mDefaultValue = 0.0;    ///< normalised default, -1 when unknown
    bool mInEdit = false;          ///< inside an edit gesture (host side only, not streamed)
};

} // namespace engine
