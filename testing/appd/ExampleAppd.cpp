// A preset-description library: one plug-in id set, two file types sharing one folder and a parse function whose
// reports depend on the preset file's name, so tests can pick each kind of event.

#include "testing/appd/AppdVendorInterface.h"

#include <cstdlib>
#include <cstring>

namespace {

// Filled by appd_init before it registers parsePreset, which hands the set back to the host for
// each preset that is not a container. It is null until then.
void* gIdSet = nullptr;

// Matches anywhere in the path, folders included, so a preset in a folder called "empty" also
// takes the empty branch.
bool named(const char* path, const char* word) { return std::strstr(path, word) != nullptr; }

void parsePreset(const char* path, const APPDMetadataCallbacks* callbacks, void*) {
    if (named(path, "empty")) {
        return;
    }
    if (named(path, "container")) {
        callbacks->mark_as_container();
        callbacks->begin_contained_preset("first", "1");
        callbacks->add_tag("Pad");
        // The bad load id needs both words in the path, as in "container-bad-load-id". The byte
        // 0xff cannot occur in UTF-8, so the text is invalid.
        callbacks->begin_contained_preset("second", named(path, "bad-load-id") ? "\xff" : "2");
        callbacks->set_device_type(2);
        return;
    }
    callbacks->set_plugin_id_set(gIdSet);
    callbacks->set_device_type(1);
    // 0xc3 opens a two-byte UTF-8 sequence and "(" cannot continue it, so "bad-tag" yields invalid
    // text.
    callbacks->add_tag(named(path, "bad-tag") ? "\xc3(" : "Warm");
    callbacks->add_creator("Ann");
    callbacks->set_description(nullptr);
    callbacks->report_error(named(path, "bad-error") ? "\xff" : "checked");
}

} // namespace

APPD_EXPORT void appd_init(const APPDRegistrationFunctions* functions, int32_t) {
    gIdSet = functions->create_plugin_id_set("Test Vendor", "Gain");
    functions->add_plugin_id(gIdSet, 0, "47616e31");
    functions->add_plugin_id(gIdSet, 1, "");
    functions->set_default_device_type(gIdSet, 1);
    void* fxp = functions->create_preset_file_type("fxp", "Program", "fxp", parsePreset, nullptr);
    void* fxb = functions->create_preset_file_type("FXP", nullptr, "fxb", nullptr, nullptr);
    void* folder = functions->create_preset_location("C:\\Presets\\Gain");
    functions->add_file_type_to_location(folder, fxp);
    // Repeats the previous call with the same pair, so the host also meets a duplicate
    // registration.
    functions->add_file_type_to_location(folder, fxp);
    functions->add_file_type_to_location(folder, fxb);
    functions->set_location_user_presets(folder, 0x102);
    functions->set_location_plugin_id_set(folder, gIdSet);
    // This location gets neither a file type nor a plug-in id set.
    functions->create_preset_location("C:\\Unreached");
    // The folder a scan test fills with presets.
    if (const char* folder = std::getenv("APPD_PRESET_DIR")) {
        void* scanned = functions->create_preset_location(folder);
        functions->add_file_type_to_location(scanned, fxp);
        functions->add_file_type_to_location(scanned, fxb);
        functions->set_location_plugin_id_set(scanned, gIdSet);
    }
}
