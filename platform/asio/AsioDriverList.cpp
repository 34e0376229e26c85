/*
 * Turns the text registry of drivers into a list that can be searched by identifier. The
 * registry's text goes through parse, which hands each line to parseLine, and that has parseGuid
 * read the class id. A malformed line costs only itself: its reason is collected and the lines
 * after it are still read. Parsing logs nothing; readRegistry alone touches the environment, the
 * file and standard error.
 */
#include "platform/asio/AsioDriverList.h"

#include "base/core/Environment.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"

#include <fstream>
#include <sstream>

namespace platform::asio {

using base::core::int32;

namespace {

// Takes digits of either case; `value` is left as it was when `c` is no hex digit.
bool hexValue(char c, unsigned& value) {
    if (c >= '0' && c <= '9')
        value = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        value = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        value = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

/// Reads `digits` hex digits from `text` at `at`.
bool hexField(const std::string& text, std::size_t at, int digits, unsigned long long& value) {
    // The caller guarantees that `at + digits` lies within `text`, as there is no bounds check
    // here. After a failure `value` holds the digits read so far.
    value = 0;
    for (int i = 0; i < digits; ++i) {
        unsigned digit = 0;
        if (!hexValue(text[at + static_cast<std::size_t>(i)], digit))
            return false;
        // Most significant digit first: "1F" gives 1, then 1 * 16 + 15 = 31.
        value = value * 16 + digit;
    }
    return true;
}

/// Why `line` is no driver line, or empty when it is one (then `entry` holds it).
std::string parseLine(const std::string& line, AsioDriverEntry& entry) {
    const std::size_t firstTab = line.find('\t');
    const std::size_t secondTab = firstTab == std::string::npos ? std::string::npos : line.find('\t', firstTab + 1);
    if (secondTab == std::string::npos)
        return "expected class id, description and library path separated by tabs";
    const std::string classId = line.substr(0, firstTab);
    const std::string description = line.substr(firstTab + 1, secondTab - firstTab - 1);
    // Everything after the second tab counts as path, so a surplus field ends up in it and is
    // caught by the tab check below.
    const std::string path = line.substr(secondTab + 1);
    if (!AsioDriverList::parseGuid(classId, entry.mClassId))
        return "not a class id: " + classId;
    if (description.empty())
        return "empty description";
    if (path.empty() || path[0] != '/' || path.find('\t') != std::string::npos)
        return "the library path must be absolute: " + path;
    // Built from the parsed id, not from the line's text, so braces and letter case in the
    // registry make no difference to the identifier.
    entry.mIdentifier = base::core::guidToString(entry.mClassId);
    entry.mDescription = base::core::String(description);
    entry.mLibraryPath = base::core::String(path);
    return {};
}

} // namespace

bool AsioDriverList::parseGuid(const std::string& text, base::core::Guid& guid) {
    std::string bare = text;
    // 38 characters are the 36 of the bare form plus two braces; a lone brace fails the length
    // check below.
    if (bare.size() == 38 && bare.front() == '{' && bare.back() == '}')
        bare = bare.substr(1, 36);
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23. The
    // length is tested first, so these and all later reads stay inside the string.
    if (bare.size() != 36 || bare[8] != '-' || bare[13] != '-' || bare[18] != '-' || bare[23] != '-')
        return false;
    unsigned long long value = 0;
    if (!hexField(bare, 0, 8, value))
        return false;
    // Fields are stored as they are read, so `guid` may be partly overwritten when a later group
    // fails.
    guid.data1 = static_cast<base::core::uint32>(value);
    if (!hexField(bare, 9, 4, value))
        return false;
    guid.data2 = static_cast<base::core::uint16>(value);
    if (!hexField(bare, 14, 4, value))
        return false;
    guid.data3 = static_cast<base::core::uint16>(value);
    // Start of each two-digit byte in the last two groups; the step from 21 to 24 passes over the
    // hyphen at 23.
    static constexpr std::size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!hexField(bare, kByteAt[i], 2, value))
            return false;
        guid.data4[i] = static_cast<base::core::uint8>(value);
    }
    return true;
}

// Entries keep the order of the text, and duplicates are kept too. With a null `rejected`, bad
// lines are dropped silently.
AsioDriverList AsioDriverList::parse(const std::string& text, std::vector<std::string>* rejected) {
    AsioDriverList list;
    std::istringstream lines(text);
    std::string line;
    int32 number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so a reported number matches the
        // line in the file.
        ++number;
        // getline removes only the newline; with CRLF endings the carriage return would otherwise
        // become part of the library path.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        AsioDriverEntry entry;
        const std::string reason = parseLine(line, entry);
        if (reason.empty())
            list.mEntries.push_back(std::move(entry));
        else if (rejected != nullptr)
            rejected->push_back("line " + std::to_string(number) + ": " + reason);
    }
    return list;
}

AsioDriverList AsioDriverList::readRegistry() {
    bool isSet = false;
    const base::core::String variable = base::core::getEnvironmentVariable(kRegistryVariable, isSet);
    // A set variable replaces the default path altogether: if its file can't be opened, the list
    // is empty and the default isn't tried.
    const std::string path = isSet ? variable.toStdString() : std::string(kDefaultRegistryPath);
    std::ifstream file(path);
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<std::string> rejected;
    AsioDriverList list = parse(text.str(), &rejected);
    for (const std::string& reason : rejected)
        base::core::standardErrorStream().writeLine(
            base::core::String("ASIO: skipping a line of the driver registry " + path + ", " + reason));
    return list;
}

// Returns the index of the first match, so the earlier of two lines with the same class id wins,
// or -1 when there is none.
int32 AsioDriverList::find(const base::core::String& identifier) const {
    for (std::size_t i = 0; i < mEntries.size(); ++i)
        if (mEntries[i].mIdentifier == identifier)
            return static_cast<int32>(i);
    return -1;
}

} // namespace platform::asio
