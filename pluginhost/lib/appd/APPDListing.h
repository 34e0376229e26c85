#pragma once

// The actions "appd-list" and "appd-scan": print what a preset-description library registered and, for a scan,
// parse every preset file in its folders and check what the parse function reports.
//
// Notes
// - A folder text with a drive letter or a server name is read as a Windows path (C:\x is /x here); an absolute
//   POSIX text is taken as it is. Any other text names no folder: it is reported, never taken as the root.
// - A parse that fails (a contained preset's text that cannot be decoded) counts as a failed preset of its file
//   and the scan goes on.

#include "pluginhost/lib/appd/APPDDynamicLibrary.h"

#include <vector>

namespace engine {

/// The presets of one scan that failed and how many succeeded.
class PresetScanResults {
public:
    void addFailure(std::vector<base::core::String> messages, const base::core::String& filePath);
    void addSuccess() { ++mSucceeded; }
    int32 failedCount() const { return static_cast<int32>(mFailed.size()); }
    /// The summary.
    void print(base::core::OutputStream& out) const;

private:
    struct Failure {
        std::vector<base::core::String> mMessages;
        base::core::String mFilePath;
    };
    std::vector<Failure> mFailed;
    int32 mSucceeded = 0;
};

/// Checks and prints the reports of one preset file.
class APPDMetadataPrinter : public APPDDynamicLibrary::MetadataReceiver {
public:
    APPDMetadataPrinter(base::core::String filePath, PresetScanResults& results,
                        const APPDDynamicLibrary::PluginIdSet* pluginIdSet)
        : mFilePath(std::move(filePath)), mResults(results), mPluginIdSet(pluginIdSet) {}

    void invalidArgument(const base::core::String& name, const base::core::String& message) override;
    void error(const base::core::String& message) override;
    void markAsBank() override { mBank = true; }
    void markAsContainer() override { mContainer = true; }
    void beginContainedPreset(const base::core::String& path, const base::core::String& loadId) override;
    void setDeviceType(int32 value) override;
    void addTag(const base::core::String& tag) override;
    void addCreator(const base::core::String& creator) override;
    void setDescription(const base::core::String& text) override;
    void setPluginIdSet(const APPDDynamicLibrary::PluginIdSet& set) override;
    void end() override { finishPreset(); }

    /// Prints the preset and counts it as succeeded or failed.
    void finishPreset();
    /// Logs the message on standard error and keeps it for the file.
    void addError(const base::core::String& message);

private:
    /// The error for metadata of a container given outside any contained preset.
    void checkInsidePreset();

    base::core::String mFilePath;
    PresetScanResults& mResults;
    std::vector<base::core::String> mCreators;
    std::vector<base::core::String> mTags;
    base::core::String mDescription;
    std::vector<base::core::String> mErrors;
    int32 mDeviceType = 0;
    bool mDeviceTypeSet = false;
    const APPDDynamicLibrary::PluginIdSet* mPluginIdSet;
    bool mContainer = false;
    bool mBank = false;
    bool mInContainedPreset = false;
};

/// Loads the library at `path` and prints it; with `scan`, parses its presets. The exit code: 1 when it cannot
/// be loaded, else the number of failed presets of a scan (0 without one).
int32 listAPPDLibrary(const base::core::String& path, bool scan);

} // namespace engine
