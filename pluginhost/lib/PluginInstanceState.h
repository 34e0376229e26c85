#pragma once

// The snapshot of an instance the engine needs: parameter values and texts, programs, note names and the MPE
// flags, with its stream form.

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/PluginParameterInfo.h"

#include <array>
#include <vector>

namespace engine {

/// One parameter's value and text.
class PluginParameterState : public base::core::Object {
public:
    /// A value, its text and the parameter.
    PluginParameterState(double value, base::core::String text, base::core::SmartPtr<PluginParameterInfo> info)
        : mValue(value), mText(std::move(text)), mInfo(std::move(info)) {}
    double mValue;                                ///< normalised value
    base::core::String mText;                     ///< value text
    base::core::SmartPtr<PluginParameterInfo> mInfo; ///< the parameter
};

/// The values of parameters that cannot be automated, as the format reports them.
class NotAutomatableParameterValues : public base::core::Object {
public:
    /// One entry.
    struct Entry {
        int32 mParameterIndex; ///< native index
        float mValue;          ///< normalised value
    };
    NotAutomatableParameterValues() = default;
    /// Reads the stream form (count, then index and value per entry).
    static base::core::SmartPtr<NotAutomatableParameterValues> read(base::core::InputStream& in);
    /// Writes the stream form.
    void write(base::core::OutputStream& out) const;
    std::vector<Entry> mEntries; ///< in report order
};

/// The snapshot of an instance.
class PluginInstanceState : public base::core::Object {
public:
    static constexpr int32 kChannels = 16; ///< MIDI channels of the note-name table
    static constexpr int32 kKeys = 128;    ///< keys per channel

    /// Built from `instance` on its main thread, with its notifications suppressed meanwhile.
    explicit PluginInstanceState(PluginInstance& instance);
    /// An empty state (readers).
    PluginInstanceState();
    /// Reads the stream form; throws IOException on malformed or truncated input.
    static base::core::SmartPtr<PluginInstanceState> read(base::core::InputStream& in);
    /// Writes the stream form.
    virtual void write(base::core::OutputStream& out) const;

    std::vector<base::core::SmartPtr<PluginParameterState>> mParameters;   ///< in parameter-list order
    base::core::SmartPtr<NotAutomatableParameterValues> mNotAutomatable; ///< or null
    std::vector<base::core::String> mPrograms;                           ///< program names
    std::vector<base::core::String> mNoteNames; ///< kChannels x kKeys, channel-major; empty where unnamed
    bool mHasNoteNames = false;                 ///< at least one note name
    bool mSupportsMpe = false;                  ///< MPE
    bool mSupportsNoteExpressions = false;      ///< note expressions
};

} // namespace engine
