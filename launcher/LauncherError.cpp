#include "launcher/LauncherError.h"

#include "base/core/Log.h"
#include "base/core/MessageDialog.h"
#include "base/core/OutputStream.h"
#include "base/core/Process.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace launcher {

void showErrorBox(const String& title, const String& text) {
    // Without the dialog program the box would become a console dialog that waits for Enter: started from a
    // terminal, the message itself on standard error serves better.
    if (!base::core::isProgramFound(base::core::getMessageDialogCommand())) {
        String message = text;
        while (message.endsWith(String("\n"))) {
            message = message.substring(0, message.length() - 1);
        }
        base::core::standardErrorStream().writeLine(String(base::core::StringBuilder(title) << ": " << message));
        return;
    }
    base::core::MessageDialog dialog;
    dialog.setTitle(title);
    dialog.setMessage(text);
    dialog.addButton(String("OK"), 1);
    dialog.setDefaultButton(1);
    base::core::showMessageDialog(dialog);
}

void reportLauncherError(const String& text, const String& systemError) {
    if (systemError.isEmpty()) {
        showErrorBox(String("Ostrel Suite"), text);
    } else {
        showErrorBox(String("Ostrel Suite"), String(base::core::StringBuilder(text) << "\nERROR: " << systemError));
    }
}

String lastSystemError() {
    return base::core::getLastWindowsErrorMessage();
}

} // namespace launcher
