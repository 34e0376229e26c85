/*
 * Prints what a library registered and, when scanning, walks each preset location's folder and
 * parses the files whose extension one of that location's file types lists. Each such file gets
 * its own APPDMetadataPrinter, which receives the parse function's reports, checks their order and
 * prints them. A preset is closed by finishPreset, reached from end(), from the next
 * beginContainedPreset or after a failed parse, and is then counted in the one PresetScanResults
 * shared by the whole scan. Listings go to standard output and errors to standard error; the
 * printer's errors are also kept for the summary.
 */
#include "pluginhost/lib/appd/APPDListing.h"

#include "base/core/Exception.h"
#include "base/core/LocalFileSystem.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"

namespace engine {

using base::core::LocalFileSystem;
using base::core::Path;
using base::core::String;
using base::core::StringBuilder;

namespace {

base::core::OutputStream& out() { return base::core::standardOutputStream(); }
base::core::OutputStream& err() { return base::core::standardErrorStream(); }

// An empty list prints nothing, not even its label. The opening quote is part of the separator, so
// the tags a and b come out as Tags: "a", "b".
void printItems(const char* label, const std::vector<String>& items) {
    if (items.empty()) {
        return;
    }
    StringBuilder line;
    line << "      " << label << ": ";
    for (size_t i = 0; i < items.size(); ++i) {
        line << (i > 0 ? ", \"" : "\"") << items[i] << "\"";
    }
    out().writeLine(line);
}

void printPluginIdSet(const APPDDynamicLibrary::PluginIdSet& set) {
    StringBuilder line;
    line << "   vendor: \"" << set.mVendor << "\" name: \"" << set.mName << "\"";
    // mDefaultDeviceType is 0 until a default is given, so the flag, not the value, tells whether
    // there is one to print.
    if (set.mHasDefaultDeviceType) {
        line << " default device type: " << deviceTypeName(set.mDefaultDeviceType);
    }
    out().writeLine(line);
    for (const auto& [id, format] : set.mIds) {
        out().writeLine(StringBuilder("      ") << pluginFormatName(format) << ": \"" << id << "\"");
    }
}

void printFileType(const APPDDynamicLibrary::FileType& type) {
    StringBuilder text;
    text << "   id: \"" << type.mId << "\" name: \"" << type.mName << "\" extensions: [";
    for (const String& extension : type.mExtensions) {
        text << "\"" << extension << "\"";
    }
    if (type.mParse == nullptr) {
        text << " (no parse function)";
    }
    text << "]";
    out().write(text);
}

void printPresetLocation(const APPDDynamicLibrary::PresetLocation& location) {
    StringBuilder line;
    line << "   path: \"" << location.mPath << "\"";
    if (location.mUserPresets != 0) {
        line << " (user-presets)";
    }
    out().writeLine(line);
    // Types appear by id alone here; their names and extensions are in the file type list that
    // listAPPDLibrary prints first.
    for (const APPDDynamicLibrary::FileType* type : location.mFileTypes) {
        out().writeLine(StringBuilder("      File type: ") << type->mId);
    }
}

// A new printer for each file keeps the flags, tags and errors of one file out of the next. It
// starts with the location's plug-in id set, which may be null; the parse function must then
// report one, or finishPreset records an error.
void parsePresetFile(const APPDDynamicLibrary::PresetLocation& location, const APPDDynamicLibrary::FileType& type,
                     const String& path, PresetScanResults& results) {
    out().writeLine(StringBuilder("\n   Found preset file \"") << path << "\"");
    APPDMetadataPrinter printer(path, results, location.mPluginIdSet);
    try {
        type.parse(path, printer);
    } catch (const base::core::Exception& failure) {
        // parse() raises a callback's failure without calling end(), so the preset is closed here.
        // The message must go in first: finishPreset counts a success when no error is recorded.
        printer.addError(failure.getMessage());
        printer.finishPreset();
    }
}

// Recurses through folders down to files. A path that is neither, or that is the root, falls
// through to the error line at the end.
void scanPresetPath(const APPDDynamicLibrary::PresetLocation& location, const Path& path,
                    PresetScanResults& results) {
    LocalFileSystem& files = LocalFileSystem::instance();
    const String native = files.getNativePath(path);
    if (!path.isRoot() && files.isFile(path)) {
        // The extension is what follows the last dot of the whole native path: /p/lead.v2.abc
        // gives abc. Without a dot it is empty and matches only a type that registered an empty
        // extension.
        const int32 dot = native.lastIndexOf('.');
        const String extension = dot == String::NOT_FOUND ? String() : native.substring(dot + 1);
        for (const APPDDynamicLibrary::FileType* type : location.mFileTypes) {
            for (const String& typeExtension : type->mExtensions) {
                if (typeExtension.equals(extension)) {
                    parsePresetFile(location, *type, native, results);
                    // The first matching type takes the file, so it is parsed once even if two
                    // types of the location list the same extension.
                    return;
                }
            }
        }
        // A file that no type claims is passed over silently and counts neither as succeeded nor
        // as failed.
        return;
    }
    if (!path.isRoot() && files.isDirectory(path)) {
        for (const Path& entry : files.listPaths(path)) {
            scanPresetPath(location, entry, results);
        }
        return;
    }
    err().writeLine(StringBuilder(native.isEmpty() ? path.toString() : native) << " is not a file or directory");
}

/// The folder a location names; the root (which scans nothing) for a text that names none.
Path locationFolder(const String& text) {
    // A leading slash selects the native reader; everything else goes to the Windows one. A text
    // the reader rejects raises, and the root returned instead is what scanPresetLocation tests
    // for.
    try {
        return text.startsWith(String("/")) ? LocalFileSystem::fromNativePath(text)
                                            : LocalFileSystem::fromWindowsPath(text);
    } catch (const base::core::Exception&) {
        return Path();
    }
}

void scanPresetLocation(const APPDDynamicLibrary::PresetLocation& location, PresetScanResults& results) {
    out().writeLine(StringBuilder("\n\nScanning preset location \"") << location.mPath << "\"...");
    const Path folder = locationFolder(location.mPath);
    // A location that names the root itself is turned down here too, so it does not start a walk
    // of the whole file system.
    if (folder.isRoot()) {
        err().writeLine(StringBuilder(location.mPath) << " is not a file or directory");
        return;
    }
    scanPresetPath(location, folder, results);
}

} // namespace

// Called per failed preset, not per file: a container with two failed presets is listed twice
// under the same path and adds 2 to failedCount().
void PresetScanResults::addFailure(std::vector<String> messages, const String& filePath) {
    mFailed.push_back(Failure{std::move(messages), filePath});
}

void PresetScanResults::print(base::core::OutputStream& stream) const {
    if (!mFailed.empty()) {
        stream.writeLine(StringBuilder("\n") << failedCount() << " preset files had errors:");
        for (const Failure& failure : mFailed) {
            stream.writeLine();
            stream.writeLine(failure.mFilePath);
            for (const String& message : failure.mMessages) {
                stream.writeLine(StringBuilder("   ") << message);
            }
        }
    }
    stream.writeLine(StringBuilder("\n") << mSucceeded << " preset files succussfully parsed");
    stream.writeLine(StringBuilder() << failedCount() << " preset files had errors");
}

void APPDMetadataPrinter::addError(const String& message) {
    err().writeLine(StringBuilder(mFilePath) << ": " << message);
    mErrors.push_back(message);
}

void APPDMetadataPrinter::invalidArgument(const String& name, const String& message) {
    addError(String(StringBuilder("Invalid argument ") << name << ": " << message));
}

void APPDMetadataPrinter::error(const String& message) { addError(message); }

// Only records the error; the callers store their value all the same. As the first
// beginContainedPreset clears nothing, a value given too early stays with the first contained
// preset. A file not marked as a container may set metadata without any begin call.
void APPDMetadataPrinter::checkInsidePreset() {
    if (mContainer && !mInContainedPreset) {
        addError(String("Must call begin_contained_preset before setting any preset metadata for a preset"));
    }
}

void APPDMetadataPrinter::setDeviceType(int32 value) {
    checkInsidePreset();
    mDeviceType = value;
    mDeviceTypeSet = true;
}

void APPDMetadataPrinter::addTag(const String& tag) {
    checkInsidePreset();
    if (!tag.isEmpty()) {
        mTags.push_back(tag);
    }
}

void APPDMetadataPrinter::addCreator(const String& creator) {
    checkInsidePreset();
    if (!creator.isEmpty()) {
        mCreators.push_back(creator);
    }
}

void APPDMetadataPrinter::setDescription(const String& text) {
    checkInsidePreset();
    mDescription = text;
}

// Keeps the address of the set, so the set must outlive the printer; the library owns it and lives
// through the scan. The set is stored even after the error below.
void APPDMetadataPrinter::setPluginIdSet(const APPDDynamicLibrary::PluginIdSet& set) {
    if (mBank) {
        if (mInContainedPreset) {
            addError(String("Cannot set the plug-in id set on a preset within a bank"));
        } else {
            out().writeLine(StringBuilder("      Bank for Plug-in: ") << set.mVendor << " / " << set.mName);
        }
    }
    mPluginIdSet = &set;
}

// Each call after the first closes the preset before it, and end() closes the last one.
// finishPreset has to run before the clearing, because it judges and prints from these fields.
void APPDMetadataPrinter::beginContainedPreset(const String& path, const String& loadId) {
    const bool first = !mInContainedPreset;
    if (!first) {
        finishPreset();
        mDeviceTypeSet = false;
        mTags.clear();
        mCreators.clear();
        mDescription = String();
        // Presets of a bank share its set. In any other container the second preset onwards starts
        // with none, not even the location's, and must report its own.
        if (!mBank) {
            mPluginIdSet = nullptr;
        }
    }
    out().writeLine(StringBuilder("    Begin Preset: path=\"") << path << "\" loadId=\"" << loadId << "\"");
    // Tested on the first call only, so an unmarked file with three presets gets this error once.
    if (first && !mContainer) {
        addError(String("begin_contained_preset should only be called if the file has been marked as a container "
                        "file using set_file_flags"));
    }
    if (mBank && mPluginIdSet == nullptr) {
        addError(String("set_plugin_id_set should be called before defining the presets within a bank"));
    }
    mInContainedPreset = true;
}

// Both checks come before the count, which looks at mErrors and would miss an error added later.
// Without a reported device type the set's default is used: a default of 3 gives the preset type 3
// and no error.
void APPDMetadataPrinter::finishPreset() {
    if (mPluginIdSet != nullptr) {
        out().writeLine(StringBuilder("      Plug-in: ") << mPluginIdSet->mVendor << " / " << mPluginIdSet->mName);
    } else {
        addError(String("No plug-in id set defined"));
    }
    if (!mDeviceTypeSet) {
        if (mPluginIdSet != nullptr && mPluginIdSet->mHasDefaultDeviceType) {
            mDeviceType = mPluginIdSet->mDefaultDeviceType;
            mDeviceTypeSet = true;
        } else {
            addError(String("device type was not specified"));
        }
    }
    if (mErrors.empty()) {
        mResults.addSuccess();
    } else {
        mResults.addFailure(mErrors, mFilePath);
    }
    if (mDeviceTypeSet) {
        out().writeLine(StringBuilder("      Device Type: ") << deviceTypeName(mDeviceType));
    }
    printItems("Creators", mCreators);
    printItems("Tags", mTags);
    if (!mDescription.isEmpty()) {
        out().writeLine(StringBuilder("      Description: \"") << mDescription << "\"");
    }
}

int32 listAPPDLibrary(const String& path, bool scan) {
    // The scan and its printers borrow id sets, file types and locations from this object, so it
    // has to live until the function returns.
    APPDDynamicLibrary library;
    try {
        library.load(path);
    } catch (const base::core::Exception& failure) {
        err().writeLine(StringBuilder("Error loading APPD library ") << path << ": " << failure.getMessage());
        return 1;
    }
    out().writeLine(StringBuilder("Successfully loaded APPD library ") << path);
    if (!library.pluginIdSets().empty()) {
        out().writeLine("\n\nPlug-in id sets:\n");
        for (const auto& set : library.pluginIdSets()) {
            printPluginIdSet(*set);
        }
    }
    if (!library.fileTypes().empty()) {
        out().writeLine("\n\nFile types:\n");
        for (const auto& type : library.fileTypes()) {
            printFileType(*type);
        }
    }
    // Stays 0 without a scan and also when the library has no preset locations; no summary is
    // printed then.
    int32 failed = 0;
    if (!library.presetLocations().empty()) {
        out().writeLine("\n\nPreset locations:\n");
        for (const auto& location : library.presetLocations()) {
            printPresetLocation(*location);
        }
        if (scan) {
            // One object for all locations gives a single summary. A file reached through two
            // overlapping locations is parsed and counted for each.
            PresetScanResults results;
            for (const auto& location : library.presetLocations()) {
                scanPresetLocation(*location, results);
            }
            results.print(out());
            failed = results.failedCount();
        }
    }
    out().flush();
    return failed;
}

} // namespace engine
