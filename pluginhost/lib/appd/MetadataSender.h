#pragma once

// Streams what a preset's parse function reports to the metadata service's client, one code byte per event.

#include "pluginhost/lib/appd/APPDDynamicLibrary.h"

namespace engine {

/// The metadata service's receiver of one preset file's events.
class MetadataSender : public APPDDynamicLibrary::MetadataReceiver {
public:
    /// Event codes on the service connection.
    enum Code : uint8 {
        kError = 1,
        kEnd = 3,
        kTag = 7,
        kDeviceType = 8,
        kCreator = 9,
        kPluginIdSet = 10,
        kDescription = 11,
        kBeginContainedPreset = 12,
        kBank = 13,
        kContainer = 14,
    };

    /// Writes to `out` (borrowed) for the preset at `path`.
    MetadataSender(base::core::String path, base::core::OutputStream& out) : mPath(std::move(path)), mOut(out) {}

    void invalidArgument(const base::core::String& name, const base::core::String& message) override;
    void error(const base::core::String& message) override;
    void markAsBank() override;
    void markAsContainer() override;
    void beginContainedPreset(const base::core::String& path, const base::core::String& loadId) override;
    void setDeviceType(int32 value) override;
    void addTag(const base::core::String& tag) override;
    void addCreator(const base::core::String& creator) override;
    void setDescription(const base::core::String& text) override;
    void setPluginIdSet(const APPDDynamicLibrary::PluginIdSet& set) override;
    void end() override;

private:
    void sendText(Code code, const base::core::String& text);

    base::core::String mPath;
    base::core::OutputStream& mOut;
};

} // namespace engine
