#pragma once

// Message dialogs shown by a separate dialog program, with a console fall-back.
//
// The program is MESSAGE_DIALOG_COMMAND when set and not empty, else "qmessage". It is started with the arguments
//     -geometry WxH [-title TITLE] -buttons L1,L2,... [-default LABEL] MESSAGE
// and answers with the exit code 101 + the index of the chosen button. A program that cannot be started or answers
// with any other code degrades to the console dialog (standard output and standard input); nothing is thrown.

#include "base/core/String.h"
#include "base/core/Types.h"

#include <vector>

namespace base::core {

/// A request for a dialog: title, message, buttons with the ids they return, size and default button.
class MessageDialog {
public:
    /// Empty title and message, no buttons, 400 x 300, no default button.
    MessageDialog() = default;

    /// Sets the title; an empty title shows none.
    void setTitle(const String& title) { mTitle = title; }
    /// Sets the message.
    void setMessage(const String& message) { mMessage = message; }
    /// Appends a button with the id returned when it is chosen.
    void addButton(const String& label, int32 id);
    /// Makes the button with this id the default (chosen by an empty console answer).
    void setDefaultButton(int32 id);
    /// Sets the size to 800 x 400.
    void setLargeSize();
    /// The index of the first button whose id is the default id, or 0 when there is none.
    int32 getDefaultButtonIndex() const;

    /// The title.
    String mTitle;
    /// The message.
    String mMessage;
    /// The button labels in display order.
    std::vector<String> mButtonLabels;
    /// The ids returned for the buttons, parallel to mButtonLabels.
    std::vector<int32> mButtonIds;
    /// The width in pixels.
    int32 mWidth = 400;
    /// The height in pixels.
    int32 mHeight = 300;
    /// Whether a default button was set.
    bool mHasDefaultButton = false;
    /// The default button's id.
    int32 mDefaultButtonId = 0;
};

/// The dialog program: MESSAGE_DIALOG_COMMAND when set and not empty, else "qmessage".
String getMessageDialogCommand();

/// Shows the dialog through the dialog program (console when that fails) and returns the chosen button's id.
int32 showMessageDialog(const MessageDialog& dialog);

/// Shows the dialog on standard output, reads the choice from standard input and returns the chosen button's id.
/// At the end of standard input it returns the default button's id, else the first button's id, else 0.
int32 showConsoleMessageDialog(const MessageDialog& dialog);

/// The argument vector for the dialog program (command first); exposed for tests.
std::vector<String> getMessageDialogArguments(const String& command, const MessageDialog& dialog);

} // namespace base::core
