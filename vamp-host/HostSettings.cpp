/*
 * Reads key=value text into a map and answers lookups from it. readHostConfiguration loads a whole
 * file and passes it to parse, which adds to the map without clearing it. requirePositiveSize
 * builds on requireSetting, and both refuse a bad setting by throwing.
 */
#include "vamp-host/HostSettings.h"

#include "base/core/Exception.h"
#include "base/core/FileStreams.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

#include <string>

namespace vamphost {

using base::core::Exception;
using base::core::FileInputStream;
using base::core::IOException;
using base::core::SmartPtr;
using base::core::StringBuilder;

bool HostSettings::readHostConfiguration(const String& path, base::core::OutputStream& log) {
    log.writeLine("Reading configuration file...");
    SmartPtr<FileInputStream> input;
    // Only the opening is guarded: an exception from read or parse goes on to the caller.
    try {
        input = FileInputStream::open(path);
    } catch (const IOException&) {
        return false;
    }
    // The text is gathered whole, since a line or a UTF-8 sequence may straddle two reads.
    std::string text;
    char buffer[4096];
    for (size_t count; (count = input->read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, count);
    input->close();
    parse(text);
    log.writeLine("Done.");
    return true;
}

void HostSettings::parse(std::string_view text) {
    while (!text.empty()) {
        const size_t lineEnd = text.find('\n');
        std::string_view line = text.substr(0, lineEnd);
        // The rest must become empty when no line feed is left: npos + 1 is 0, so substr would
        // return the same text and the loop would not end.
        text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t separator = line.find('=');
        if (separator == std::string_view::npos)
            continue;
        mValues[String(std::string(line.substr(0, separator)))] = String(std::string(line.substr(separator + 1)));
    }
}

String HostSettings::requireSetting(const String& key, bool mandatory) const {
    const auto found = mValues.find(key);
    // A key with nothing after its '=' counts as found, so even a mandatory one can answer with
    // the empty String.
    if (found != mValues.end())
        return found->second;
    if (mandatory)
        throw IOException(StringBuilder("Mandatory setting '") << key << "' missing.");
    return String();
}

int32 HostSettings::requirePositiveSize(const String& key) const {
    const String value = requireSetting(key, true);
    int32 size = 0;
    try {
        size = value.toInt32();
    } catch (const base::core::NumberFormatException&) {
        // Text that is no number joins the range check below, so "abc" is refused with the same
        // message as "-5".
        size = 0;
    }
    // A size of 0 or below would never move the block position forward.
    if (size <= 0)
        throw Exception(StringBuilder("Setting '") << key << "' must be a positive integer, not '" << value << "'.");
    return size;
}

} // namespace vamphost
