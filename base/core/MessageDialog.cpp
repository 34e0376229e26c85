#include "base/core/MessageDialog.h"

#include "base/core/Environment.h"
#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/Process.h"
#include "base/core/StringBuilder.h"

#include <string>

namespace base::core {

namespace {

/// Exit codes of the dialog program: FIRST_BUTTON_EXIT_CODE + the index of the chosen button.
constexpr int32 FIRST_BUTTON_EXIT_CODE = 101;

/// What the console dialog answers when standard input has ended.
int32 answerAtEndOfInput(const MessageDialog& dialog) {
    if (dialog.mHasDefaultButton) {
        return dialog.mDefaultButtonId;
    }
    return dialog.mButtonIds.empty() ? 0 : dialog.mButtonIds.front();
}

/// Reads one line (without its '\n') as UTF-8, bytes that are no UTF-8 as replacement characters; false when the
/// input ended (or failed) before any byte.
/// readLine cannot be used: it answers the end of input and an empty line alike.
bool readAnswer(InputStream& in, String& answer) {
    std::string bytes;
    try {
        for (;;) {
            uint8 byte = in.readByte();
            if (byte == '\n') {
                break;
            }
            bytes.push_back(static_cast<char>(byte));
        }
    } catch (const IOException&) {
        if (bytes.empty()) {
            return false;
        }
    }
    answer = decodeOutsideText(bytes.data(), bytes.size());
    return true;
}

} // namespace

void MessageDialog::addButton(const String& label, int32 id) {
    mButtonLabels.push_back(label);
    mButtonIds.push_back(id);
}

void MessageDialog::setDefaultButton(int32 id) {
    mDefaultButtonId = id;
    mHasDefaultButton = true;
}

void MessageDialog::setLargeSize() {
    mWidth = 800;
    mHeight = 400;
}

int32 MessageDialog::getDefaultButtonIndex() const {
    for (size_t i = 0; i < mButtonIds.size(); ++i) {
        if (mButtonIds[i] == mDefaultButtonId) {
            return static_cast<int32>(i);
        }
    }
    return 0;
}

std::vector<String> getMessageDialogArguments(const String& command, const MessageDialog& dialog) {
    std::vector<String> arguments;
    arguments.push_back(command);
    arguments.push_back(String("-geometry"));
    StringBuilder geometry;
    geometry << dialog.mWidth << 'x' << dialog.mHeight;
    arguments.push_back(String(geometry));
    if (!dialog.mTitle.isEmpty()) {
        arguments.push_back(String("-title"));
        arguments.push_back(dialog.mTitle);
    }
    arguments.push_back(String("-buttons"));
    StringBuilder labels;
    for (size_t i = 0; i < dialog.mButtonLabels.size(); ++i) {
        if (i > 0) {
            labels << ',';
        }
        labels << dialog.mButtonLabels[i];
    }
    arguments.push_back(String(labels));
    if (dialog.mHasDefaultButton && !dialog.mButtonLabels.empty()) {
        size_t index = static_cast<size_t>(dialog.getDefaultButtonIndex());
        arguments.push_back(String("-default"));
        arguments.push_back(dialog.mButtonLabels[index < dialog.mButtonLabels.size() ? index : 0]);
    }
    arguments.push_back(dialog.mMessage);
    return arguments;
}

String getMessageDialogCommand() {
    bool isSet = false;
    String command = getEnvironmentVariable(String("MESSAGE_DIALOG_COMMAND"), isSet);
    return command.isEmpty() ? String("qmessage") : command;
}

int32 showMessageDialog(const MessageDialog& dialog) {
    const String command = getMessageDialogCommand();
    try {
        int32 exitCode = spawnProcess(getMessageDialogArguments(command, dialog));
        int64 index = static_cast<int64>(exitCode) - FIRST_BUTTON_EXIT_CODE;
        if (index >= 0 && index < static_cast<int64>(dialog.mButtonIds.size())) {
            return dialog.mButtonIds[static_cast<size_t>(index)];
        }
        StringBuilder line(command);
        line << " returned a bad exit code";
        standardErrorStream().writeLine(line);
    } catch (const ProcessException& exception) {
        StringBuilder line("Error invoking ");
        line << command << ": " << exception.getMessage();
        standardErrorStream().writeLine(line);
    }
    return showConsoleMessageDialog(dialog);
}

int32 showConsoleMessageDialog(const MessageDialog& dialog) {
    OutputStream& out = standardOutputStream();
    InputStream& in = standardInputStream();
    if (!dialog.mTitle.isEmpty()) {
        out.write(dialog.mTitle);
        out.write("\n\n");
    }
    out.writeLine(dialog.mMessage);

    const size_t buttonCount = dialog.mButtonIds.size();
    if (buttonCount < 2) {
        out.writeLine("Press enter to continue");
        out.flush();
        String ignored;
        readAnswer(in, ignored);
        return buttonCount == 0 ? 0 : dialog.mButtonIds.front();
    }

    for (;;) {
        for (size_t i = 0; i < buttonCount; ++i) {
            StringBuilder line("    ");
            line << static_cast<int32>(i + 1) << ": " << dialog.mButtonLabels[i];
            out.writeLine(line);
        }
        out.flush();

        String answer;
        if (!readAnswer(in, answer)) {
            // Asking again could never be answered.
            return answerAtEndOfInput(dialog);
        }
        if (answer.isEmpty() && dialog.mHasDefaultButton) {
            return dialog.mDefaultButtonId;
        }
        int32 choice = 0;
        try {
            choice = answer.toInt32();
        } catch (const NumberFormatException& exception) {
            StringBuilder line("Invalid choice: ");
            line << exception.getMessage();
            out.writeLine(line);
            continue;
        }
        if (choice >= 1 && static_cast<size_t>(choice) <= buttonCount) {
            return dialog.mButtonIds[static_cast<size_t>(choice) - 1];
        }
        out.writeLine("Please enter a valid choice");
    }
}

} // namespace base::core
