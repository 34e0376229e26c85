#pragma once

// Preset-description (APPD) libraries: a vendor's module that exports "appd_init" and registers, through a table of
// C functions, its plug-in id sets, preset file types and preset folders; and the parse of one preset file through
// a file type's parse function with a table of C metadata callbacks.
//
// Aims
// - Every registration is checked where it enters; a failed one fails the whole load.
// - No C++ exception ever unwinds through the vendor's C code: a callback that fails records the failure in the
//   running call's slot, every later callback of that call does nothing, and the failure is raised once the
//   vendor's function has returned.
//
// Notes
// - The slots (the library whose appd_init runs, the receiver of the running parse) are per thread, so a load on
//   one thread and a parse on another never see each other's state.
// - Handles handed to the vendor are the objects' addresses; they stay valid while the library object lives.
//   Modules are never unloaded.

#include "base/core/DynamicLibrary.h"
#include "base/core/OutputStream.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"

#include <memory>
#include <utility>
#include <vector>

namespace engine {

using base::core::int32;
using base::core::uint8;

/// Text of an APPDDeviceType value; "unknown" for others.
const char* deviceTypeName(int32 value);
/// Text of an APPDPluginFormat value; "unknown" for others.
const char* pluginFormatName(int32 value);

/// A loaded APPD library and what it registered.
class APPDDynamicLibrary : public base::core::DynamicLibrary {
public:
    class PluginIdSet;
    class FileType;
    class PresetLocation;

    /// A registered object; written once per description, later mentions refer back to its position.
    class APPDObject : public base::core::Object {
    public:
        /// 0 plug-in id set, 1 file type, 2 preset location.
        virtual int32 getTypeId() const = 0;
        /// The body of the description's form.
        virtual void write(base::core::OutputStream& out, std::vector<const APPDObject*>& written) const = 0;
        /// A reference: -1 and the position when already written, else the type id and the body.
        void writeReference(base::core::OutputStream& out, std::vector<const APPDObject*>& written) const;
    };

    class PluginIdSet : public APPDObject {
    public:
        PluginIdSet(base::core::String vendor, base::core::String name)
            : mVendor(std::move(vendor)), mName(std::move(name)) {}
        int32 getTypeId() const override { return 0; }
        void write(base::core::OutputStream& out, std::vector<const APPDObject*>& written) const override;

        base::core::String mVendor;
        base::core::String mName;
        std::vector<std::pair<base::core::String, int32>> mIds;
        bool mHasDefaultDeviceType = false;
        int32 mDefaultDeviceType = 0;
    };

    /// Reads one preset file; the vendor's C function.
    using ParseFunction = void (*)(const char* path, const void* callbacks, void* userData);

    class MetadataReceiver;

    class FileType : public APPDObject {
    public:
        FileType(base::core::String id, base::core::String name, base::core::String extension, ParseFunction parse,
                 void* userData)
            : mId(std::move(id)), mName(std::move(name)), mExtensions{std::move(extension)}, mParse(parse),
              mUserData(userData) {}
        int32 getTypeId() const override { return 1; }
        void write(base::core::OutputStream& out, std::vector<const APPDObject*>& written) const override;

        /// Runs the parse function with `receiver` and ends with receiver.end(). A failure inside a callback (or
        /// of the receiver) is raised after the parse function returned, without end(). A type without a parse
        /// function reports "Preset file type <id> has no parse function" as an error, then ends.
        void parse(const base::core::String& path, MetadataReceiver& receiver) const;
        /// parse() with a MetadataSender over `out`.
        void sendMetadata(const base::core::String& path, base::core::OutputStream& out) const;

        base::core::String mId;
        base::core::String mName;
        std::vector<base::core::String> mExtensions;
        ParseFunction mParse;
        void* mUserData;
        std::vector<PresetLocation*> mLocations;
    };

    class PresetLocation : public APPDObject {
    public:
        explicit PresetLocation(base::core::String path) : mPath(std::move(path)) {}
        int32 getTypeId() const override { return 2; }
        void write(base::core::OutputStream& out, std::vector<const APPDObject*>& written) const override;

        base::core::String mPath;
        PluginIdSet* mPluginIdSet = nullptr;
        uint8 mUserPresets = 0;
        std::vector<FileType*> mFileTypes;
    };

    /// What a parse function reports about one preset file.
    class MetadataReceiver {
    public:
        virtual ~MetadataReceiver() = default;
        virtual void invalidArgument(const base::core::String& name, const base::core::String& message) = 0;
        virtual void error(const base::core::String& message) = 0;
        virtual void markAsBank() = 0;
        virtual void markAsContainer() = 0;
        virtual void beginContainedPreset(const base::core::String& path, const base::core::String& loadId) = 0;
        virtual void setDeviceType(int32 value) = 0;
        virtual void addTag(const base::core::String& tag) = 0;
        virtual void addCreator(const base::core::String& creator) = 0;
        virtual void setDescription(const base::core::String& text) = 0;
        virtual void setPluginIdSet(const PluginIdSet& set) = 0;
        virtual void end() = 0;
    };

    APPDDynamicLibrary() = default;

    /// The first file type with exactly this id, or null.
    FileType* findFileType(const base::core::String& id) const;
    /// The description: the file type count and each file type as a reference.
    void write(base::core::OutputStream& out) const;

    const std::vector<std::unique_ptr<PluginIdSet>>& pluginIdSets() const { return mPluginIdSets; }
    const std::vector<std::unique_ptr<FileType>>& fileTypes() const { return mFileTypes; }
    const std::vector<std::unique_ptr<PresetLocation>>& presetLocations() const { return mPresetLocations; }

    /// Registration, called by the C table while this library's appd_init runs.
    PluginIdSet* createPluginIdSet(const base::core::String& vendor, const base::core::String& name);
    FileType* createPresetFileType(const base::core::String& id, const base::core::String& name,
                                   const base::core::String& extension, ParseFunction parse, void* userData);
    PresetLocation* createPresetLocation(const base::core::String& path);
    static void addFileTypeToLocation(PresetLocation& location, FileType& type);

protected:
    /// Finds and runs appd_init.
    void onLoaded() override;

private:
    /// Clears the lists after a failed registration.
    void forgetRegistrations();

    std::vector<std::unique_ptr<PluginIdSet>> mPluginIdSets;
    std::vector<std::unique_ptr<FileType>> mFileTypes;
    std::vector<std::unique_ptr<PresetLocation>> mPresetLocations;
};

} // namespace engine
