#pragma once

// The data side of drag and drop and the clipboard, free of X: the application's action codes and how they meet
// the drop effects a source allows, drag-out file lists from Java, and text/uri-list lists of files.

#include <cstdint>
#include <string>
#include <vector>

namespace window_shell {

/// Action codes exchanged with Java.
enum DropAction : int { kActionNone = 0, kActionOther = 1, kActionCopy = 2, kActionMove = 3, kActionLink = 4 };

/// Drop effects a source allows, as bits.
enum DropEffect : unsigned { kEffectNone = 0, kEffectCopy = 1, kEffectMove = 2, kEffectLink = 4 };

/// The action proposed to Java from the held keys (Control asks copy, Shift move) and the allowed effects.
int proposedAction(unsigned allowedEffects, bool control, bool shift);

/// The effect for the action Java answered, limited to what the source allows (link is the fall-back).
unsigned effectForAction(int action, unsigned allowedEffects);

/// The action reported by finishedDrop for the effect a drop ended with.
int actionForEffect(unsigned effect);

/// Splits a drag-out file list from Java: names each followed by a NUL and a final NUL. The list is read only up
/// to its length, so a list whose terminators are missing still ends there; empty names are skipped.
std::vector<std::u16string> splitFileList(const char16_t* units, std::size_t length);

/// The paths of the file: URIs of a text/uri-list (CRLF or LF lines, '#' comments), percent-decoded; other URIs
/// and malformed escapes are skipped. Paths are UTF-8 bytes as the file system has them.
std::vector<std::string> filePathsFromUriList(const std::string& list);

/// A text/uri-list of file: URIs for UTF-8 paths, with every byte outside the unreserved set escaped.
std::string uriListForFilePaths(const std::vector<std::string>& paths);

} // namespace window_shell
