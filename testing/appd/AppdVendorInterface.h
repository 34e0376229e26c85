#pragma once

// The vendor's side of the preset-description interface, as the in-tree test libraries see it: the two C tables
// the host hands over and the entry the host looks up.

#include <cstdint>

extern "C" {

struct APPDMetadataCallbacks {
    void (*report_error)(const char* error_message);
    void (*mark_as_bank)();
    void (*mark_as_container)();
    void (*begin_contained_preset)(const char* path, const char* presetLoadId);
    void (*set_device_type)(int32_t type);
    void (*add_tag)(const char* tag);
    void (*add_creator)(const char* creator);
    void (*set_description)(const char* description);
    void (*set_plugin_id_set)(void* set);
};

using APPDParseFunction = void (*)(const char* path, const APPDMetadataCallbacks* callbacks, void* userData);

struct APPDRegistrationFunctions {
    void* (*create_plugin_id_set)(const char* pluginVendor, const char* pluginName);
    void (*add_plugin_id)(void* set, int32_t format, const char* id);
    void (*set_default_device_type)(void* set, int32_t type);
    void* (*create_preset_file_type)(const char* id, const char* name, const char* extension,
                                     APPDParseFunction parse, void* userData);
    void* (*create_preset_location)(const char* location);
    void (*add_file_type_to_location)(void* location, void* type);
    void (*set_location_user_presets)(void* location, int32_t flag);
    void (*set_location_plugin_id_set)(void* location, void* set);
};
}

#define APPD_EXPORT extern "C" __attribute__((visibility("default")))
