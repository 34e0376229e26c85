#pragma once

// The "local_playback_path" form of the media references: a file path, optionally followed by "?" and a decimal
// item number (the base offset of the sample data inside the file). Only the last "?" splits, and only when some
// text follows it; a suffix that is not a number is logged and the whole text read as a plain path, since this
// text comes from the application and a question mark is a legal file-name character.

#include "base/core/String.h"
#include "base/core/Types.h"

namespace vnl::core {

/// A local playback path split into the file and its item number.
struct LocalPlaybackPath {
    base::core::String mPath; ///< The file path.
    base::core::int64 mItem = 0; ///< The item number after the last "?", 0 without one.

    /// Splits `text` as described at the top of this header.
    static LocalPlaybackPath parse(const base::core::String& text);
};

} // namespace vnl::core
