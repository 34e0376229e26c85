#pragma once

// Where recorded audio files go: <project folder>/recordings/<base name>-<number>.wav.
//
// Aims
// - The engine numbers the files itself and the application knows the rule, so both sides agree on a file's name
//   without a round trip.
// - A base name comes from the model: one that holds a path separator, is "." or "..", or holds a control
//   character is refused, so a recording never lands outside the project's "recordings" folder.
// - Without a project folder there is nowhere to record to: the path is refused instead of being made absolute
//   under "/recordings/".
//
// Notes
// - The project folder is the document's process-wide copy of "project_dir_path"
//   (VantelDocument::currentProjectDirPath), read on the "Sample writer" thread.

#include "base/core/String.h"
#include "base/core/Types.h"

namespace vnl::core {

/// Empty when `baseName` may name a recording, else why it may not.
base::core::String recordingBaseNameFault(const base::core::String& baseName);

/// `projectDirectory`, "/recordings/", the base name, "-", the number in decimal and ".wav". IOException
/// "No project folder to record into" for an empty folder and "Invalid recording file name ..." for a base name
/// that recordingBaseNameFault refuses.
base::core::String recordingFilePathIn(const base::core::String& projectDirectory, const base::core::String& baseName,
                                       base::core::int32 recordingNumber);
/// recordingFilePathIn the current project folder.
base::core::String recordingFilePath(const base::core::String& baseName, base::core::int32 recordingNumber);

} // namespace vnl::core
