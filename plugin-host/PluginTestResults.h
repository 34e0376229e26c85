#pragma once

// The results of the plug-in self-test: which devices passed, the failures of those that did not, the
// misbehaviour reports of any, the notification listener that logs what a tested plug-in sends, and the report
// written to standard output and to "test-results.txt".
//
// Notes
// - The lists take no lock: the failed list is written during collection and then only by the test run thread,
//   the misbehaving list only by the thread that delivers notification batches, and the report is printed only
//   after the run thread has been joined.

#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "pluginhost/lib/Plugin.h"
#include "pluginhost/lib/PluginHostNotification.h"
#include "pluginhost/lib/PluginHostRequest.h"

#include <atomic>
#include <vector>

namespace engine {

/// One device to test.
struct PluginTestEntry {
    base::core::String mPath;
    base::core::String mDeviceId; ///< empty for a module without device ids
    PluginApi* mApi = nullptr;    ///< borrowed; formats live as long as the process

    /// path + ":" + device id.
    base::core::String toString() const;
};

/// The failures or misbehaviour reports of one device.
class PluginErrors : public base::core::Object {
public:
    explicit PluginErrors(const PluginTestEntry& entry) : mEntry(entry) {}
    PluginTestEntry mEntry;
    std::vector<base::core::String> mTexts; ///< in order
};

/// Every device's outcome.
class PluginTestResults {
public:
    /// The record of `entry` (same path and device id) in `list`, appended when there is none.
    static PluginErrors& errorsFor(const PluginTestEntry& entry,
                                   std::vector<base::core::SmartPtr<PluginErrors>>& list);
    /// Appends `text` to the failed record of `entry`.
    void addError(const PluginTestEntry& entry, const base::core::String& text);
    /// Writes the report.
    void print(base::core::OutputStream& out) const;
    /// Prints the report to standard output and to `folder`/test-results.txt (a failure of the file is logged on
    /// standard error); returns the number of failed devices.
    int32 report(const base::core::String& folder) const;

    std::vector<base::core::SmartPtr<PluginErrors>> mFailed;
    std::vector<base::core::SmartPtr<PluginErrors>> mMisbehaving;
    std::vector<PluginTestEntry> mPassed;
    /// Editors are opened only where an X display can be; the report says when they were not.
    bool mDisplayAvailable = true;
};

/// Logs each notification a tested device sends, one line each; misbehaviour also goes into the results.
class TestingNotificationListener : public PluginNotificationsHandler {
public:
    TestingNotificationListener(const PluginTestEntry& entry, PluginTestResults& results)
        : mEntry(entry), mResults(results) {}
    void onNotifications(const base::core::SmartPtr<PluginNotifications>& batch) override;
    /// The line written for `notification`.
    base::core::String lineFor(const PluginHostNotification& notification);
    /// Whether the device's editor window was reported closed.
    bool windowClosed() const noexcept { return mWindowClosed.load(); }

private:
    std::atomic<bool> mWindowClosed{false};
    PluginTestEntry mEntry;
    PluginTestResults& mResults;
};

} // namespace engine
