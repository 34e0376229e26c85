/*
 * Takes preset descriptions from a vendor's C library and offers them as objects, in a stream form
 * and as parse results. onLoaded() hands the library a table of registration functions, through
 * which it creates id sets, file types and locations that this object owns and the vendor knows as
 * opaque handles. parse() later gives a file type's function a second table that forwards metadata
 * to a receiver. Neither table has a context argument, so a slot per thread names the target
 * during a call. Exceptions thrown in callbacks are kept there and raised once vendor code has
 * returned.
 */
#include "pluginhost/lib/appd/APPDDynamicLibrary.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"
#include "pluginhost/lib/appd/MetadataSender.h"

#include <algorithm>
#include <exception>

namespace engine {

using base::core::IOException;
using base::core::String;
using base::core::StringBuilder;

namespace {

/// The C tables the vendor's code calls. Entry order is the libraries' interface.
struct APPDRegistrationFunctions {
    void* (*createPluginIdSet)(const char* vendor, const char* name);
    void (*addPluginId)(void* set, int32 format, const char* id);
    void (*setDefaultDeviceType)(void* set, int32 type);
    // The parse function and user data are stored with the type and used on each later parse, so
    // both must stay valid beyond initialisation.
    void* (*createPresetFileType)(const char* id, const char* name, const char* extension,
                                  APPDDynamicLibrary::ParseFunction parse, void* userData);
    void* (*createPresetLocation)(const char* location);
    void (*addFileTypeToLocation)(void* location, void* type);
    void (*setLocationUserPresets)(void* location, int32 flag);
    void (*setLocationPluginIdSet)(void* location, void* set);
};

struct APPDMetadataCallbacks {
    void (*reportError)(const char* message);
    void (*markAsBank)();
    void (*markAsContainer)();
    void (*beginContainedPreset)(const char* path, const char* loadId);
    void (*setDeviceType)(int32 type);
    void (*addTag)(const char* tag);
    void (*addCreator)(const char* creator);
    void (*setDescription)(const char* text);
    void (*setPluginIdSet)(void* set);
};

/// The call into vendor code running on this thread: its target and the first failure of a callback.
template <typename Target>
struct CallSlot {
    Target* mTarget = nullptr;
    std::exception_ptr mFailure;

    /// Runs `work` on the target unless a callback failed already; keeps the failure instead of unwinding.
    template <typename Work>
    void guard(Work&& work) noexcept {
        // Without a target, as when vendor code calls outside a scope or from another thread, the
        // callback does nothing. After a failure the remaining callbacks are skipped too, so the
        // first error is the one reported.
        if (mTarget == nullptr || mFailure) {
            return;
        }
        try {
            work(*mTarget);
        } catch (...) {
            // Must not leave this function: it is noexcept, and the frames above belong to C code
            // that an exception must not unwind through.
            mFailure = std::current_exception();
        }
    }
};

// One slot per thread lets two threads parse at the same time without mixing their receivers.
// Registration has a slot of its own, filled only by onLoaded(), so registration calls at other
// times have no effect and creation returns null handles.
thread_local CallSlot<APPDDynamicLibrary> tCurrentLibrary;
thread_local CallSlot<APPDDynamicLibrary::MetadataReceiver> tCurrentReceiver;

/// Fills the slot for the length of one vendor call and raises the recorded failure afterwards.
template <typename Target>
class SlotScope {
public:
    SlotScope(CallSlot<Target>& slot, Target& target) : mSlot(slot) {
        mSlot.mTarget = &target;
        mSlot.mFailure = nullptr;
    }
    // Empties the slot instead of restoring an earlier target, so scopes on one slot must not nest
    // within a thread. A failure not yet raised is discarded.
    ~SlotScope() {
        mSlot.mTarget = nullptr;
        mSlot.mFailure = nullptr;
    }
    // Separate from the destructor, which must not throw; call it after the vendor function
    // returns and before the scope ends.
    void raiseFailure() {
        if (std::exception_ptr failure = mSlot.mFailure) {
            mSlot.mFailure = nullptr;
            std::rethrow_exception(failure);
        }
    }

private:
    CallSlot<Target>& mSlot;
};

String invalidTextMessage(const char* argumentName, const base::core::Exception& failure) {
    return String(StringBuilder("Invalid UTF-8 string for argument ") << argumentName << ": "
                                                                       << failure.getMessage());
}

/// The UTF-8 text as a String; a decoding failure is logged and raised as an IOException naming the argument.
String decodeArgument(const char* text, const char* argumentName) {
    try {
        return String(text);
    } catch (const base::core::TextDecodingException& failure) {
        const String message = invalidTextMessage(argumentName, failure);
        base::core::standardErrorStream().writeLine(message);
        throw IOException(message);
    }
}

// A handle must be cast back to the exact type it was made from, so the results of the create
// functions are passed here as they are, not first as APPDObject pointers.
void* handleOf(void* object) { return object; }

const APPDRegistrationFunctions kRegistrationFunctions = {
    [](const char* vendor, const char* name) -> void* {
        // Stays null when decoding or creation throws; the vendor gets that null at once, the host
        // gets the exception after the vendor call has returned.
        void* handle = nullptr;
        tCurrentLibrary.guard([&](APPDDynamicLibrary& library) {
            const String vendorText = decodeArgument(vendor, "pluginVendor");
            const String nameText = decodeArgument(name, "pluginName");
            handle = handleOf(library.createPluginIdSet(vendorText, nameText));
        });
        return handle;
    },
    [](void* set, int32 format, const char* id) {
        tCurrentLibrary.guard([&](APPDDynamicLibrary&) {
            const String idText = decodeArgument(id, "id");
            if (set != nullptr) {
                static_cast<APPDDynamicLibrary::PluginIdSet*>(set)->mIds.emplace_back(idText, format);
            }
        });
    },
    [](void* set, int32 type) {
        tCurrentLibrary.guard([&](APPDDynamicLibrary&) {
            if (auto* idSet = static_cast<APPDDynamicLibrary::PluginIdSet*>(set)) {
                idSet->mHasDefaultDeviceType = true;
                idSet->mDefaultDeviceType = type;
            }
        });
    },
    [](const char* id, const char* name, const char* extension, APPDDynamicLibrary::ParseFunction parse,
       void* userData) -> void* {
        void* handle = nullptr;
        tCurrentLibrary.guard([&](APPDDynamicLibrary& library) {
            const String idText = decodeArgument(id, "id");
            const String nameText = decodeArgument(name, "name");
            const String extensionText = decodeArgument(extension, "extension");
            handle = handleOf(library.createPresetFileType(idText, nameText, extensionText, parse, userData));
        });
        return handle;
    },
    [](const char* location) -> void* {
        void* handle = nullptr;
        tCurrentLibrary.guard([&](APPDDynamicLibrary& library) {
            handle = handleOf(library.createPresetLocation(decodeArgument(location, "location")));
        });
        return handle;
    },
    [](void* location, void* type) {
        tCurrentLibrary.guard([&](APPDDynamicLibrary&) {
            if (location != nullptr && type != nullptr) {
                APPDDynamicLibrary::addFileTypeToLocation(*static_cast<APPDDynamicLibrary::PresetLocation*>(location),
                                                          *static_cast<APPDDynamicLibrary::FileType*>(type));
            }
        });
    },
    [](void* location, int32 flag) {
        tCurrentLibrary.guard([&](APPDDynamicLibrary&) {
            if (location != nullptr) {
                static_cast<APPDDynamicLibrary::PresetLocation*>(location)->mUserPresets = static_cast<uint8>(flag);
            }
        });
    },
    [](void* location, void* set) {
        tCurrentLibrary.guard([&](APPDDynamicLibrary&) {
            // A null location is ignored, while a null set is accepted and takes away an earlier
            // one.
            if (location != nullptr) {
                static_cast<APPDDynamicLibrary::PresetLocation*>(location)->mPluginIdSet =
                    static_cast<APPDDynamicLibrary::PluginIdSet*>(set);
            }
        });
    },
};

/// A text callback whose undecodable argument becomes invalidArgument and drops the value.
template <typename Forward>
void forwardText(const char* text, const char* argumentName, Forward&& forward) {
    // Unlike decodeArgument(), this does not throw for bad text: the receiver learns which
    // argument was invalid, and later callbacks still reach it. Exceptions from the receiver
    // itself are kept by the guard and do stop them.
    tCurrentReceiver.guard([&](APPDDynamicLibrary::MetadataReceiver& receiver) {
        String value;
        try {
            value = String(text);
        } catch (const base::core::TextDecodingException& failure) {
            receiver.invalidArgument(String(argumentName), failure.getMessage());
            return;
        }
        forward(receiver, value);
    });
}

const APPDMetadataCallbacks kMetadataCallbacks = {
    [](const char* message) {
        tCurrentReceiver.guard([&](APPDDynamicLibrary::MetadataReceiver& receiver) {
            String text;
            try {
                text = String(message);
            } catch (const base::core::TextDecodingException& failure) {
                // An error whose message cannot be decoded still reaches the receiver, with text
                // saying so in its place.
                text = invalidTextMessage("error_message", failure);
                base::core::standardErrorStream().writeLine(text);
            }
            receiver.error(text);
        });
    },
    [] { tCurrentReceiver.guard([](APPDDynamicLibrary::MetadataReceiver& receiver) { receiver.markAsBank(); }); },
    [] {
        tCurrentReceiver.guard([](APPDDynamicLibrary::MetadataReceiver& receiver) { receiver.markAsContainer(); });
    },
    [](const char* path, const char* loadId) {
        tCurrentReceiver.guard([&](APPDDynamicLibrary::MetadataReceiver& receiver) {
            // Both texts are decoded before the receiver is called, so it does not begin a preset
            // with half its data. Bad text fails the whole parse here instead of being dropped as
            // in forwardText().
            const String pathText = decodeArgument(path, "path");
            const String loadIdText = decodeArgument(loadId, "presetLoadId");
            receiver.beginContainedPreset(pathText, loadIdText);
        });
    },
    [](int32 type) {
        tCurrentReceiver.guard([&](APPDDynamicLibrary::MetadataReceiver& receiver) { receiver.setDeviceType(type); });
    },
    [](const char* tag) {
        forwardText(tag, "tag", [](APPDDynamicLibrary::MetadataReceiver& r, const String& v) { r.addTag(v); });
    },
    [](const char* creator) {
        forwardText(creator, "creator",
                    [](APPDDynamicLibrary::MetadataReceiver& r, const String& v) { r.addCreator(v); });
    },
    [](const char* text) {
        forwardText(text, "description",
                    [](APPDDynamicLibrary::MetadataReceiver& r, const String& v) { r.setDescription(v); });
    },
    [](void* set) {
        tCurrentReceiver.guard([&](APPDDynamicLibrary::MetadataReceiver& receiver) {
            if (set != nullptr) {
                receiver.setPluginIdSet(*static_cast<const APPDDynamicLibrary::PluginIdSet*>(set));
            }
        });
    },
};

} // namespace

const char* deviceTypeName(int32 value) {
    static const char* const kNames[] = {"Instrument", "Audio Effect", "Note Effect", "Note Detector"};
    return value >= 0 && value < 4 ? kNames[value] : "unknown";
}

const char* pluginFormatName(int32 value) {
    static const char* const kNames[] = {"VST 2", "VST 3", "AU", "RTAS"};
    return value >= 0 && value < 4 ? kNames[value] : "unknown";
}

// Writes an object in full the first time and as -1 plus its index afterwards. Indexes follow the
// order of first appearance: type A (0) with location L (1) and its id set S (2), then type B (3)
// also using L, which now goes out as -1, 1. Since -1 marks a repeat, no type id may have that
// value.
void APPDDynamicLibrary::APPDObject::writeReference(base::core::OutputStream& out,
                                                    std::vector<const APPDObject*>& written) const {
    const auto found = std::find(written.begin(), written.end(), this);
    if (found != written.end()) {
        out.writeInt32(-1);
        out.writeInt32(static_cast<int32>(found - written.begin()));
        return;
    }
    // Entered before the content is written, so an object gets a lower index than those first
    // written inside it; a reader has to number them in the same order.
    written.push_back(this);
    out.writeInt32(getTypeId());
    write(out, written);
}

void APPDDynamicLibrary::PluginIdSet::write(base::core::OutputStream& out, std::vector<const APPDObject*>&) const {
    out.writeString(mVendor);
    out.writeString(mName);
    out.writeBool(mHasDefaultDeviceType);
    if (mHasDefaultDeviceType) {
        out.writeInt32(mDefaultDeviceType);
    }
    out.writeInt32(static_cast<int32>(mIds.size()));
    for (const auto& [id, format] : mIds) {
        out.writeInt32(format);
        out.writeString(id);
    }
}

void APPDDynamicLibrary::FileType::write(base::core::OutputStream& out,
                                         std::vector<const APPDObject*>& written) const {
    out.writeString(mId);
    out.writeString(mName);
    out.writeInt32(static_cast<int32>(mExtensions.size()));
    for (const String& extension : mExtensions) {
        out.writeString(extension);
    }
    // A function pointer means nothing outside this process, so only its presence is sent.
    out.writeBool(mParse != nullptr);
    out.writeInt32(static_cast<int32>(mLocations.size()));
    for (const PresetLocation* location : mLocations) {
        location->writeReference(out, written);
    }
}

// Leaves out the file types linked to the location: references run from type to location to id set
// and never back, so writing cannot go round in circles.
void APPDDynamicLibrary::PresetLocation::write(base::core::OutputStream& out,
                                               std::vector<const APPDObject*>& written) const {
    out.writeString(mPath);
    out.writeByte(mUserPresets);
    out.writeBool(mPluginIdSet != nullptr);
    if (mPluginIdSet != nullptr) {
        mPluginIdSet->writeReference(out, written);
    }
}

void APPDDynamicLibrary::FileType::parse(const String& path, MetadataReceiver& receiver) const {
    if (mParse == nullptr) {
        // The description tells clients a type cannot parse; one asked all the same answers an error, not a crash.
        receiver.error(String(StringBuilder("Preset file type ") << mId << " has no parse function"));
        receiver.end();
        return;
    }
    // Kept in a local so that the pointer given to the vendor stays valid for the whole call.
    const std::string text = path.toStdString();
    SlotScope<MetadataReceiver> scope(tCurrentReceiver, receiver);
    mParse(text.c_str(), &kMetadataCallbacks, mUserData);
    // A recorded failure leaves here as an exception, so the receiver gets no end() in that case;
    // the scope still clears the slot.
    scope.raiseFailure();
    receiver.end();
}

void APPDDynamicLibrary::FileType::sendMetadata(const String& path, base::core::OutputStream& out) const {
    MetadataSender sender(path, out);
    parse(path, sender);
}

APPDDynamicLibrary::FileType* APPDDynamicLibrary::findFileType(const String& id) const {
    for (const auto& type : mFileTypes) {
        if (type->mId.equals(id)) {
            return type.get();
        }
    }
    return nullptr;
}

// Starts from the file types, so locations without a type and id sets that no written location
// uses are left out. The list of written objects lasts for one call, so indexes start at 0 again
// each time.
void APPDDynamicLibrary::write(base::core::OutputStream& out) const {
    std::vector<const APPDObject*> written;
    out.writeInt32(static_cast<int32>(mFileTypes.size()));
    for (const auto& type : mFileTypes) {
        type->writeReference(out, written);
    }
}

APPDDynamicLibrary::PluginIdSet* APPDDynamicLibrary::createPluginIdSet(const String& vendor, const String& name) {
    if (vendor.isEmpty()) {
        throw IOException("Plug-in id set vendor name cannot be empty");
    }
    if (name.isEmpty()) {
        throw IOException("Plug-in id set name cannot be empty");
    }
    // The handle is the object's address; owning it through a unique_ptr keeps that address fixed
    // when the vector grows.
    mPluginIdSets.push_back(std::make_unique<PluginIdSet>(vendor, name));
    return mPluginIdSets.back().get();
}

APPDDynamicLibrary::FileType* APPDDynamicLibrary::createPresetFileType(const String& id, const String& name,
                                                                       const String& extension,
                                                                       ParseFunction parse, void* userData) {
    if (id.isEmpty()) {
        throw IOException("Preset file type id cannot be empty");
    }
    // findFileType() returns the first match by id, so a second type with the same id could not be
    // found.
    if (findFileType(id) != nullptr) {
        throw IOException(String(StringBuilder("Preset file type id ") << id << " already used: The id must be unique"));
    }
    if (extension.isEmpty()) {
        throw IOException("Preset file type extension cannot be empty");
    }
    mFileTypes.push_back(std::make_unique<FileType>(id, name, extension, parse, userData));
    return mFileTypes.back().get();
}

APPDDynamicLibrary::PresetLocation* APPDDynamicLibrary::createPresetLocation(const String& path) {
    if (path.isEmpty()) {
        throw IOException("Preset location path cannot be empty");
    }
    // Paths are compared as given, without normalising, so two spellings of one directory count as
    // two locations.
    for (const auto& location : mPresetLocations) {
        if (location->mPath.equals(path)) {
            throw IOException(String(StringBuilder("Preset location with path ") << path << " already defined"));
        }
    }
    mPresetLocations.push_back(std::make_unique<PresetLocation>(path));
    return mPresetLocations.back().get();
}

// Links both sides, so the location knows its types and the type its locations. A repeated pair
// changes nothing, which keeps both lists in step and free of duplicates as long as links are made
// here.
void APPDDynamicLibrary::addFileTypeToLocation(PresetLocation& location, FileType& type) {
    if (std::find(location.mFileTypes.begin(), location.mFileTypes.end(), &type) != location.mFileTypes.end()) {
        return;
    }
    location.mFileTypes.push_back(&type);
    type.mLocations.push_back(&location);
}

void APPDDynamicLibrary::onLoaded() {
    using Init = void (*)(const APPDRegistrationFunctions*, int32);
    const auto init = reinterpret_cast<Init>(getSymbol("appd_init"));
    try {
        // Lives inside the try block, so the slot is already empty when the handler below runs.
        SlotScope<APPDDynamicLibrary> scope(tCurrentLibrary, *this);
        init(&kRegistrationFunctions, 1);
        scope.raiseFailure();
    } catch (...) {
        // A library that fails half-way may have registered some objects; loading keeps all
        // registrations or none.
        forgetRegistrations();
        throw;
    }
}

// The objects point to one another with raw pointers, so the three lists are emptied together;
// afterwards the handles the vendor holds are invalid.
void APPDDynamicLibrary::forgetRegistrations() {
    mPresetLocations.clear();
    mFileTypes.clear();
    mPluginIdSets.clear();
}

} // namespace engine
