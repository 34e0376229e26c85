// A test-format plug-in module that is its own preset-description library.

#include "testing/appd/AppdVendorInterface.h"
#include "testing/plugin-format/TestPluginInterface.h"

namespace {

// The smallest plug-in that satisfies the interface: stereo in and out, with start, stop and
// process leaving the audio untouched. The same binary also exports appd_init.
class AppdGainPlugin : public testplugin::TestPlugin {
public:
    const char* name() const override { return "Appd Gain"; }
    const char* vendor() const override { return "Test Vendor"; }
    const char* pluginId() const override { return "test.appd-gain"; }
    int32_t inputChannels() const override { return 2; }
    int32_t outputChannels() const override { return 2; }
    void start(double, int32_t) override {}
    void stop() override {}
    int32_t process(const testplugin::ProcessData&) override { return 1; }
};

} // namespace

TEST_PLUGIN_EXPORT testplugin::TestPlugin* testPluginCreate(testplugin::TestPluginHost*) {
    return new AppdGainPlugin();
}

// The set, file type and folder are opaque handles made by the host's functions, so they must
// exist before the last two calls link them to the folder.
APPD_EXPORT void appd_init(const APPDRegistrationFunctions* functions, int32_t) {
    void* set = functions->create_plugin_id_set("Test Vendor", "Appd Gain");
    // The id is the same text that pluginId() returns.
    functions->add_plugin_id(set, 1, "test.appd-gain");
    void* type = functions->create_preset_file_type("state", "State", "state", nullptr, nullptr);
    void* folder = functions->create_preset_location("C:\\State");
    functions->add_file_type_to_location(folder, type);
    functions->set_location_plugin_id_set(folder, set);
}
