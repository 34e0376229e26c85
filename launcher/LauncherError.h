#pragma once

// The launcher's way to tell the user that start-up went wrong: a modal message box titled "Ostrel Suite" with an
// OK button, shown through the system's message dialog (the MESSAGE_DIALOG_COMMAND program); where that program is
// missing, the title and the text on standard error instead.

#include "base/core/String.h"

namespace launcher {

using base::core::String;

/// Shows a modal error box with the title and the text and an OK button; returns when it is closed. Without the
/// dialog program, writes "TITLE: TEXT" (without the text's closing line feeds) on standard error and returns.
void showErrorBox(const String& title, const String& text);

/// Shows `text` titled "Ostrel Suite", followed by "\nERROR: " + `systemError` when that is not empty; returns when the box is closed.
void reportLauncherError(const String& text, const String& systemError = String());

/// The calling thread's errno as the system's text and the number in square brackets; read it right after the
/// failed call.
String lastSystemError();

} // namespace launcher
