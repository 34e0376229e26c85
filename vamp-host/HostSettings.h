#pragma once

// The key=value settings of one analysis run, read from the configuration file.
//
// Keys and values are kept exactly as written: nothing is trimmed, further '=' belong to the value, and a later line
// with the same key replaces the earlier value. Keys are compared by code point, with case.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <map>
#include <string_view>

namespace base::core {
class OutputStream;
}

namespace vamphost {

using base::core::int32;
using base::core::String;

/// The settings map of a run.
class HostSettings {
public:
    /// Writes "Reading configuration file...", reads every line of the file into the map and writes "Done.";
    /// false (nothing read) only when the file cannot be opened. Invalid UTF-8 raises TextDecodingException.
    bool readHostConfiguration(const String& path, base::core::OutputStream& log);
    /// Adds the lines of configuration text: up to each line feed, one carriage return dropped at a line's end,
    /// lines without '=' skipped. Invalid UTF-8 raises TextDecodingException.
    void parse(std::string_view text);

    /// The value of `key`; for a missing key IOException "Mandatory setting '<key>' missing." when `mandatory`,
    /// else the empty String.
    String requireSetting(const String& key, bool mandatory) const;
    /// The mandatory `key` as a frame count: Exception "Setting '<key>' must be a positive integer, not '<value>'."
    /// unless it is a decimal integer above 0.
    int32 requirePositiveSize(const String& key) const;

private:
    std::map<String, String> mValues;
};

} // namespace vamphost
