/*
 * Gathers the outcome of a plug-in test run and prints it to standard output and a text file.
 * Failures and misbehaviour are kept as one record per device, which errorsFor finds or creates
 * and to which further texts are added. The listener turns notifications into printed lines, and
 * on the way records misbehaviour and the closing of the plug-in window. report belongs at the
 * end, once nothing adds to the lists any more, and returns the number of failed devices.
 */
#include "plugin-host/PluginTestResults.h"

#include "base/core/Exception.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/Log.h"
#include "base/core/Path.h"
#include "base/core/StringBuilder.h"

#include <string>

namespace engine {

using base::core::SmartPtr;
using base::core::String;
using base::core::StringBuilder;

String PluginTestEntry::toString() const {
    // An empty device id leaves the colon in place: "/p/Foo.so" gives "/p/Foo.so:", and
    // printRecords adds its own colon after that.
    return String(mPath.toStdString() + ":" + mDeviceId.toStdString());
}

// Path and device id identify a device; the format plays no part. The list holds pointers, so the
// returned reference stays good when the list grows. Two errors of one device share a record and
// count as one failure.
PluginErrors& PluginTestResults::errorsFor(const PluginTestEntry& entry, std::vector<SmartPtr<PluginErrors>>& list) {
    for (const SmartPtr<PluginErrors>& errors : list) {
        if (errors->mEntry.mPath.equals(entry.mPath) && errors->mEntry.mDeviceId.equals(entry.mDeviceId)) {
            return *errors;
        }
    }
    list.emplace_back(new PluginErrors(entry));
    return *list.back();
}

void PluginTestResults::addError(const PluginTestEntry& entry, const String& text) {
    errorsFor(entry, mFailed).mTexts.push_back(text);
}

namespace {

void printRecords(base::core::OutputStream& out, const char* heading,
                  const std::vector<SmartPtr<PluginErrors>>& records) {
    // An empty list leaves out its heading too, unlike the passed list, whose heading is printed
    // regardless.
    if (records.empty()) {
        return;
    }
    out.writeLine(String(heading));
    for (const SmartPtr<PluginErrors>& record : records) {
        out.writeLine(String(record->mEntry.toString().toStdString() + ":"));
        for (const String& text : record->mTexts) {
            out.write(String("        "));
            out.writeLine(text);
        }
    }
}

} // namespace

void PluginTestResults::print(base::core::OutputStream& out) const {
    out.writeLine(String("Passed plugins:\n"));
    for (const PluginTestEntry& entry : mPassed) {
        out.write(String("    "));
        out.writeLine(entry.toString());
    }
    printRecords(out, "\n\nFailed plugins:\n", mFailed);
    printRecords(out, "\n\nMisbehaving plugins:\n", mMisbehaving);
    if (!mDisplayAvailable) {
        out.writeLine(String("\n\nPlugin GUIs not tested: no X display"));
    }
    // The three counts need not add up to the devices tested, because a misbehaving device is also
    // counted as passed or failed.
    out.writeLine(String("\n\nPassed : " + std::to_string(mPassed.size()) + " Failed: " +
                         std::to_string(mFailed.size()) + " Misbehaving: " + std::to_string(mMisbehaving.size())));
}

int32 PluginTestResults::report(const String& folder) const {
    print(base::core::standardOutputStream());
    base::core::standardOutputStream().flush();
    // Standard output already has the results, so a file that cannot be written costs one line on
    // standard error and leaves the returned count as it is. close() is inside the try so that its
    // failure is reported too.
    try {
        auto& files = base::core::LocalFileSystem::instance();
        const base::core::Path path =
            base::core::LocalFileSystem::fromNativePath(String(folder.toStdString() + "/test-results.txt"));
        SmartPtr<base::core::OutputStream> out = files.createOutputStream(path);
        print(*out);
        out->close();
    } catch (const base::core::Exception& failure) {
        base::core::standardErrorStream().writeLine(
            String("Error saving test results: " + failure.getMessage().toStdString()));
    }
    return static_cast<int32>(mFailed.size());
}

void TestingNotificationListener::onNotifications(const SmartPtr<PluginNotifications>& batch) {
    for (const SmartPtr<PluginHostNotification>& notification : batch->mNotifications) {
        // lineFor records state besides making the text, so it must run exactly once per
        // notification.
        base::core::standardOutputStream().writeLine(lineFor(*notification));
    }
}

String TestingNotificationListener::lineFor(const PluginHostNotification& n) {
    using N = PluginHostNotification;
    const std::string position = std::to_string(n.mPosition);
    switch (n.getType()) {
    case N::kUpdateAllParameters:
        return String("UpdateAllParameterNotification");
    case N::kUpdateParameter: {
        StringBuilder text;
        text.append("UpdateParameterNotification(").append(n.mPosition).append(", ").append(n.mValue).append(")");
        return String(text);
    }
    case N::kBeginOrEndEditParameter:
        // Position 5 gives "BeginParameterEditNotification(5)" with the flag set and
        // "EndParameterEdit(5)" without it.
        return String((n.mFlag ? "BeginParameterEditNotification(" : "EndParameterEdit(") + position + ")");
    case N::kWindowMoved:
        return String("PluginWindowMovedNotification(" + position + ", " + std::to_string(n.mSecond) + ")");
    case N::kWindowRaisedByUser:
        return String("PluginWindowRaisedByUserNotification");
    case N::kWindowClosed:
        // Not reset here: testPlugin makes a new listener for each device, so the flag speaks for
        // one device only.
        mWindowClosed.store(true);
        return String("PluginWindowClosedNotification");
    case N::kPluginModified:
        return String("PluginModifiedNotification");
    case N::kRequestRestartProcessing:
        return String("RequestRestartProcessingNotification");
    case N::kPluginMisbehaving:
        // Goes to the misbehaving list, so neither the failed count nor the value returned by
        // report changes.
        PluginTestResults::errorsFor(mEntry, mResults.mMisbehaving).mTexts.push_back(n.mText);
        return String("PluginMisbehaving(" + n.mText.toStdString() + ")");
    case N::kTransportPlay:
        return String("TransportPlayRequest()");
    case N::kCreateParameterContextMenu:
        return String("CreateParameterContextMenuNotification(" + position + ")");
    case N::kShowParameterContextMenu:
        return String("ShowParameterContextMenuNotification(" + position + ", " + std::to_string(n.mSecond) + ", " +
                      std::to_string(n.mThird) + ")");
    case N::kInvokeParameterMenuItemAction:
        return String("InvokeParameterMenuItemActionNotification(" + position + "," + std::to_string(n.mSecond) +
                      ")");
    case N::kSetRemoteControls:
        return String("SetRemoteControlsNotification");
    case N::kSetSelectedRemoteControlsPageIndex:
        return String("SetSelectedRemoteControlsPageIndexNotification(" + position + ")");
    // These types fall through to toString() below. With no default label, a compiler can warn
    // when a new type is missing from the switch.
    case N::kWindowSized:
    case N::kBusNamesChanged:
    case N::kUpdateNotAutomatableParameterValue:
        break;
    }
    return n.toString();
}

} // namespace engine
