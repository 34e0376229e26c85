// A preset-description library whose registrations fail; which one fails is chosen by APPD_FAULT, and the library
// goes on calling after the failure as a vendor's library that checks nothing would.

#include "testing/appd/AppdVendorInterface.h"

#include <cstdlib>
#include <cstring>

APPD_EXPORT void appd_init(const APPDRegistrationFunctions* functions, int32_t) {
    const char* fault = std::getenv("APPD_FAULT");
    const auto is = [&](const char* name) { return fault != nullptr && std::strcmp(fault, name) == 0; };
    void* set = functions->create_plugin_id_set(is("vendor") ? "" : "V", is("name") ? nullptr : "N");
    functions->add_plugin_id(set, 0, is("utf8") ? "\xe2\x82" : "id");
    functions->create_preset_file_type("fxp", "", "fxp", nullptr, nullptr);
    functions->create_preset_file_type(is("duplicate") ? "fxp" : "aup", "", is("extension") ? "" : "aup", nullptr,
                                       nullptr);
    void* location = functions->create_preset_location(is("location") ? "C:\\p" : "C:\\q");
    functions->create_preset_location("C:\\p");
    functions->set_location_user_presets(location, 1);
}
