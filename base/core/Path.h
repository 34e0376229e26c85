#pragma once

// A place in the FileSystem tree: '/'-separated components under a root whose children are "Drives" and
// "Network".
//
// A Path holds one String in normal form: no leading, trailing or doubled '/'; the root is the empty (null)
// String. "." and ".." are kept as they are; only the conversion to a native path looks at them.

#include "base/core/String.h"

#include <iosfwd>

namespace base::core {

/// Value type for a '/'-separated path in normal form; compares and prints as its String.
class Path {
public:
    /// The root.
    Path() noexcept = default;
    /// The normal form of `text`: leading '/' dropped, runs of '/' made one, a trailing '/' dropped; a text of
    /// only '/' characters (or the empty text) is the root.
    explicit Path(const String& text);

    /// The process-wide root Path (the empty String).
    static const Path& root();

    /// True for the root.
    bool isRoot() const { return mText.isEmpty(); }
    /// The path's String.
    const String& toString() const { return mText; }

    /// In place: this + "/" + child, or just child when this is the root; nothing when child is the root.
    void append(const Path& child);
    /// The text before the last '/'; the root when there is no '/'.
    Path getParent() const;
    /// In place: becomes getParent().
    void toParent();

    /// A copy of `parent` with `child` appended.
    friend Path operator/(const Path& parent, const Path& child);
    /// Equal Strings.
    friend bool operator==(const Path& a, const Path& b) { return a.mText == b.mText; }
    /// Ordered as the Strings.
    friend bool operator<(const Path& a, const Path& b) { return a.mText < b.mText; }

private:
    String mText;
};

/// Prints the String (test diagnostics).
void PrintTo(const Path& path, std::ostream* out);

} // namespace base::core
