// A plug-in that does nothing: the cost of the host's call path alone.

#include "testing/plugin-format/TestPluginInterface.h"

namespace {

class NoopPlugin : public testplugin::TestPlugin {
public:
    const char* name() const override { return "Noop"; }
    const char* vendor() const override { return "Test Vendor"; }
    const char* pluginId() const override { return "test.noop"; }
    int32_t inputChannels() const override { return 2; }
    int32_t outputChannels() const override { return 2; }
    void start(double, int32_t) override {}
    void stop() override {}
    int32_t process(const testplugin::ProcessData&) override { return 1; }
};

} // namespace

TEST_PLUGIN_EXPORT testplugin::TestPlugin* testPluginCreate(testplugin::TestPluginHost*) {
    return new NoopPlugin();
}
