/*
 * Builds and combines '/'-separated paths, keeping their text in normal form. Only the constructor
 * scans characters. append and getParent start from normal text, so joining with one '/' or
 * cutting at the last one leaves no stray separator.
 */
#include "base/core/Path.h"

#include "base/core/StringBuilder.h"

#include <ostream>

namespace base::core {

namespace {

/// Built during start-up, before any thread can ask for it.
constinit const Path gRootPath;

} // namespace

Path::Path(const String& text) {
    // Text without '/' is already normal and needs no builder.
    if (text.indexOf('/') == String::NOT_FOUND) {
        mText = text;
        return;
    }
    StringBuilder builder;
    const char32* characters = text.data();
    const int32 length = text.length();
    for (int32 i = 0; i < length; ++i) {
        const char32 c = characters[i];
        // A '/' is kept only between components: never first, never doubled.
        if (c == U'/' && (builder.isEmpty() || builder.data()[builder.length() - 1] == U'/'))
            continue;
        builder.append(c);
    }
    // The loop leaves at most one '/' at the end, so one cut is enough: "//a//b/" becomes "a/b/",
    // then "a/b".
    if (!builder.isEmpty() && builder.data()[builder.length() - 1] == U'/')
        builder.setLength(builder.length() - 1);
    mText = String(builder);
}

const Path& Path::root() {
    return gRootPath;
}

void Path::append(const Path& child) {
    if (child.isRoot())
        return;
    if (isRoot()) {
        mText = child.mText;
        return;
    }
    StringBuilder builder(mText);
    builder << '/' << child.mText;
    mText = String(builder);
}

Path Path::getParent() const {
    Path parent;
    const int32 slash = mText.lastIndexOf('/');
    // "a/b" gives "a"; "a" has no '/', so the result stays the root.
    if (slash != String::NOT_FOUND)
        parent.mText = mText.substring(0, slash);
    return parent;
}

void Path::toParent() {
    *this = getParent();
}

Path operator/(const Path& parent, const Path& child) {
    Path result = parent;
    result.append(child);
    return result;
}

void PrintTo(const Path& path, std::ostream* out) {
    *out << '"' << path.toString().toStdString() << '"';
}

} // namespace base::core
