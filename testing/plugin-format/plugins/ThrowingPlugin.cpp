// A plug-in that throws from its calls: the host must report it and carry on.

#include "testing/plugin-format/TestPluginInterface.h"

#include <stdexcept>
#include <string>

namespace {

// Loads, describes itself and starts normally, then throws std::runtime_error from parameterText,
// process and saveState. That puts the failures in a running plug-in and not in its creation, and
// each call throws again, however often the host retries.
class ThrowingPlugin : public testplugin::TestPlugin {
public:
    const char* name() const override { return "Thrower"; }
    const char* vendor() const override { return "Test Vendor"; }
    const char* pluginId() const override { return "test.throwing"; }
    int32_t inputChannels() const override { return 2; }
    int32_t outputChannels() const override { return 2; }
    int32_t parameterCount() const override { return 1; }
    testplugin::ParameterInfo parameterInfo(int32_t) const override { return {"Broken", "", true, 0, 0.0}; }
    std::string parameterText(int32_t) const override { throw std::runtime_error("no text today"); }
    void start(double, int32_t) override {}
    void stop() override {}
    // Fills the block with 1.0 before it throws, so a host that forwards the buffers after the
    // exception is easy to detect: silence or the dry input would not look like this.
    int32_t process(const testplugin::ProcessData& data) override {
        for (int32_t c = 0; c < data.mOutputChannels; ++c) {
            for (int32_t i = 0; i < data.mFrames; ++i) {
                data.mOutputs[c][i] = 1.0f; // half-written output that the host must not pass on
            }
        }
        // No status is returned, so the host has only the exception to go by.
        throw std::runtime_error("processing failed");
    }
    // Throws before any bytes exist, so the host gets no partial state.
    std::vector<uint8_t> saveState() const override { throw std::runtime_error("cannot save"); }
};

} // namespace

TEST_PLUGIN_EXPORT testplugin::TestPlugin* testPluginCreate(testplugin::TestPluginHost*) {
    return new ThrowingPlugin();
}
