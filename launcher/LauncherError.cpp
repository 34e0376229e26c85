#include "launcher/LauncherError.h"

#include "base/core/MessageDialog.h"
#include "base/core/StringBuilder.h"
#include "base/core/SystemError.h"

namespace launcher {

void showErrorBox(const String& title, const String& text) {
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
