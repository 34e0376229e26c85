/*
 * Scans the text backwards for a '?' with something after it and splits there, or keeps the whole
 * text with item 0.
 */
#include "engine/slave/model/media/LocalPlaybackPath.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/StringBuilder.h"

namespace vnl::core {

LocalPlaybackPath LocalPlaybackPath::parse(const base::core::String& text) {
    LocalPlaybackPath result{text, 0};
    base::core::int32 split = -1;
    // Starting at the second last character leaves a trailing '?' in the path, and shorter texts
    // skip the loop.
    for (base::core::int32 i = text.length() - 2; i >= 0; --i)
        if (text.charAt(i) == U'?') {
            split = i;
            break;
        }
    if (split < 0)
        return result;
    try {
        // Parsed before mPath changes, so a throw leaves the whole text as the path.
        result.mItem = text.substring(split + 1).toInt64();
        result.mPath = text.substring(0, split);
    } catch (const base::core::NumberFormatException&) {
        base::core::standardOutputStream().writeLine(
            base::core::StringBuilder("Sample path has no item number after its last '?', read as a plain path: ")
            << text);
    }
    return result;
}

} // namespace vnl::core
