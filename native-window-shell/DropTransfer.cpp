/*
 * Holds the conversions behind drag and drop and clipboard files, free of X and Java calls and of
 * shared state. One group maps between sets of allowed effects, the modifier keys and the
 * application's action codes. The other splits NUL-separated names and converts between local
 * paths and text/uri-list. Input that cannot be used is skipped or ends the parsing; nothing is
 * reported to the caller.
 */
#include "native-window-shell/DropTransfer.h"

namespace window_shell {

// Control asks for copy, and shift without control asks for move, each only if allowed. Otherwise
// move is preferred to copy: with both allowed and no key the result is move, with control it is
// copy. If only link is allowed, nothing is proposed.
int proposedAction(unsigned allowed, bool control, bool shift) {
    unsigned chosen = kEffectNone;
    if (control && (allowed & kEffectCopy))
        chosen = kEffectCopy;
    else if (!control && shift && (allowed & kEffectMove))
        chosen = kEffectMove;
    if (chosen == kEffectCopy)
        return kActionCopy;
    if (chosen == kEffectMove)
        return kActionMove;
    if (allowed & kEffectMove)
        return kActionMove;
    if (allowed & kEffectCopy)
        return kActionCopy;
    return kActionNone;
}

// Falls back from the requested action to what the source permits: a move where only copy is
// allowed becomes a copy. Link is the last resort and is returned without consulting allowed.
unsigned effectForAction(int action, unsigned allowed) {
    switch (action) {
    case kActionMove:
        if (allowed & kEffectMove)
            return kEffectMove;
        return (allowed & kEffectCopy) ? kEffectCopy : kEffectLink;
    case kActionCopy:
        return (allowed & kEffectCopy) ? kEffectCopy : kEffectLink;
    case kActionOther:
    case kActionLink:
        return kEffectLink;
    default:
        return kEffectNone;
    }
}

// Expects one effect; a combination such as copy with move gives kActionOther.
int actionForEffect(unsigned effect) {
    switch (effect) {
    case kEffectNone: return kActionNone;
    case kEffectCopy: return kActionCopy;
    case kEffectMove: return kActionMove;
    case kEffectLink: return kActionLink;
    default: return kActionOther;
    }
}

// "a", NUL, "b", NUL, NUL gives a and b. The first empty name ends the list, and length bounds the
// reading even if no NUL ever comes.
std::vector<std::u16string> splitFileList(const char16_t* units, std::size_t length) {
    std::vector<std::u16string> names;
    if (units == nullptr)
        return names;
    std::u16string current;
    for (std::size_t i = 0; i < length; ++i) {
        if (units[i] == 0) {
            if (current.empty())
                break; // the final NUL
            names.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next name
            // is collected.
            current.clear();
        } else {
            current.push_back(units[i]);
        }
    }
    // Keeps a last name that has no terminator.
    if (!current.empty())
        names.push_back(std::move(current));
    return names;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool percentDecode(const std::string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // An escape cut off by the end of the string yields -1 and fails like a wrong digit,
        // without reading past the end.
        const int high = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
        const int low = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        const char byte = static_cast<char>(high * 16 + low);
        // An encoded NUL is refused because it would end the path early wherever NUL terminates a
        // name.
        if (byte == 0)
            return false;
        out.push_back(byte);
        // Together with the loop's own step this passes all three characters: "%20" yields 2 * 16
        // + 0 = 32, a space.
        i += 2;
    }
    return true;
}

} // namespace

std::vector<std::string> filePathsFromUriList(const std::string& list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, 5, "file:") != 0)
            continue;
        std::string rest = line.substr(5);
        if (rest.compare(0, 2, "//") == 0) {
            // file://host/path: only the local host (empty or "localhost") is ours.
            const std::size_t slash = rest.find('/', 2);
            if (slash == std::string::npos)
                continue;
            const std::string host = rest.substr(2, slash - 2);
            if (!host.empty() && host != "localhost")
                continue;
            rest = rest.substr(slash);
        }
        std::string path;
        // What remains must be an absolute path whose escapes all decode.
        if (rest.empty() || rest[0] != '/' || !percentDecode(rest, path))
            continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

std::string uriListForFilePaths(const std::vector<std::string>& paths) {
    static const char* kHex = "0123456789ABCDEF";
    std::string list;
    for (const std::string& path : paths) {
        list += "file://";
        for (const char c : path) {
            // Without the unsigned type, bytes from 0x80 up could be negative and index outside
            // kHex.
            const auto byte = static_cast<unsigned char>(c);
            const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                               (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '_' ||
                               byte == '.' || byte == '~';
            if (plain) {
                list.push_back(c);
            } else {
                list.push_back('%');
                list.push_back(kHex[byte >> 4]);
                list.push_back(kHex[byte & 0xF]);
            }
        }
        list += "\r\n";
    }
    return list;
}

} // namespace window_shell
