/*
 * Turns a base name and a number into the path of a recording. The variant without a folder looks
 * up the current project folder and passes it on; the other checks the folder, then the base name,
 * and joins the parts once both hold, so a caller gets a path or an IOException.
 */
#include "engine/slave/model/recording/RecordedFileNames.h"

#include "base/core/Exception.h"
#include "base/core/StringBuilder.h"
#include "engine/slave/model/VantelDocument.h"

namespace vnl::core {

using base::core::String;
using base::core::StringBuilder;

String recordingBaseNameFault(const String& baseName) {
    const base::core::int32 length = baseName.length();
    if (length == 1 && baseName.charAt(0) == '.')
        return String("it is \".\"");
    // The whole name must match: "..a" or "a..b" pass, because without a separator they cannot
    // climb to another folder.
    if (length == 2 && baseName.charAt(0) == '.' && baseName.charAt(1) == '.')
        return String("it is \"..\"");
    for (base::core::int32 i = 0; i < length; ++i) {
        const base::core::char32 c = baseName.charAt(i);
        if (c == '/' || c == '\\')
            return String("it holds a path separator");
        // The upper range ends before 0xA0, so accented and other non-ASCII letters pass.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            return String("it holds a control character");
    }
    return String();
}

String recordingFilePath(const String& baseName, base::core::int32 recordingNumber) {
    return recordingFilePathIn(VantelDocument::currentProjectDirPath(), baseName, recordingNumber);
}

String recordingFilePathIn(const String& directory, const String& baseName, base::core::int32 recordingNumber) {
    if (directory.isEmpty())
        throw base::core::IOException("No project folder to record into");
    const String fault = recordingBaseNameFault(baseName);
    if (!fault.isEmpty())
        throw base::core::IOException(StringBuilder("Invalid recording file name \"") << baseName << "\": " << fault);
    // For example, folder "/p", base name "Kick" and number 3 give "/p/recordings/Kick-3.wav".
    return StringBuilder(directory) << "/recordings/" << baseName << "-" << recordingNumber << ".wav";
}

} // namespace vnl::core
