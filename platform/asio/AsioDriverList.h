#pragma once

// Aims: the installed ASIO drivers, read from a small registry file instead of the system registry.
//
// Notes:
// - The file holds one driver per line: class id, a tab, the description, a tab, the absolute path of the driver's
//   shared library. Blank lines and lines starting with '#' are skipped. The class id is a GUID, with or without
//   braces, in either case; it is kept in guidToString's form, which is the identifier the model device carries.
// - The file is outside input: a line that is not of that form is skipped with one log line on standard error,
//   and a missing file is an empty list.
// - The path is OSTREL_ASIO_DRIVER_REGISTRY when set, else /etc/ostrel/asio-drivers.

#include "base/core/String.h"
#include "base/core/Types.h"
#include "base/core/WindowsHelpers.h"
#include "platform/asio/AsioDriver.h"

#include <vector>

namespace platform::asio {

/// One installed driver and, while instantiated, its object.
struct AsioDriverEntry {
    base::core::Guid mClassId;
    /// guidToString(mClassId).
    base::core::String mIdentifier;
    base::core::String mDescription;
    base::core::String mLibraryPath;
    /// The instantiated driver, or null.
    AsioDriver* mDriver = nullptr;
};

/// The drivers of the registry file, in file order.
class AsioDriverList {
public:
    /// The environment variable that names the registry file.
    static constexpr const char* kRegistryVariable = "OSTREL_ASIO_DRIVER_REGISTRY";
    /// The registry file without the variable.
    static constexpr const char* kDefaultRegistryPath = "/etc/ostrel/asio-drivers";

    /// An empty list.
    AsioDriverList() = default;

    /// The list of the registry file's text; each refused line adds its reason to `rejected` when given.
    static AsioDriverList parse(const std::string& text, std::vector<std::string>* rejected = nullptr);
    /// The list of the registry file (see the notes); refused lines are logged.
    static AsioDriverList readRegistry();
    /// Parses a GUID with or without braces; false when `text` is not one.
    static bool parseGuid(const std::string& text, base::core::Guid& guid);

    base::core::int32 size() const { return static_cast<base::core::int32>(mEntries.size()); }
    AsioDriverEntry& at(base::core::int32 index) { return mEntries[static_cast<std::size_t>(index)]; }
    /// The first entry whose identifier is `identifier`, or -1.
    base::core::int32 find(const base::core::String& identifier) const;

private:
    std::vector<AsioDriverEntry> mEntries;
};

} // namespace platform::asio
