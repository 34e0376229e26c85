// A gain with one parameter that also transposes its note input by an octave: audio and events both ways.

#include "testing/plugin-format/TestPluginInterface.h"

#include <cstring>
#include <string>

namespace {

// Stride of the input and output records. As it is odd, the second record starts at byte 29, so
// fields are copied with memcpy and not read through a cast pointer.
constexpr int32_t kEventSize = 29;

// Holds one normalised value that process and parameterText double, so 0 to 1 covers a gain of 0
// to 2 and the default 0.5 passes audio unchanged, shown as "1.000000".
class GainPlugin : public testplugin::TestPlugin {
public:
    GainPlugin() = default;
    const char* name() const override { return "Gain"; }
    const char* vendor() const override { return "Test Vendor"; }
    const char* pluginId() const override { return "test.gain"; }
    int32_t inputChannels() const override { return 2; }
    int32_t outputChannels() const override { return 2; }
    bool hasNoteInput() const override { return true; }
    bool hasNoteOutput() const override { return true; }
    int32_t parameterCount() const override { return 1; }
    testplugin::ParameterInfo parameterInfo(int32_t) const override { return {"Gain", "x", true, 0, 0.5}; }
    double parameter(int32_t) const override { return mValue; }
    void setParameter(int32_t, double value) override { mValue = value; }
    std::string parameterText(int32_t) const override { return std::to_string(2.0 * mValue); }
    std::string noteName(int32_t channel, int32_t key) const override {
        return channel == 9 && key == 36 ? "Kick" : "";
    }
    void start(double, int32_t) override {}
    void stop() override {}
    int32_t process(const testplugin::ProcessData& data) override {
        // Read once, so the whole block has one gain.
        const float gain = static_cast<float>(2.0 * mValue);
        for (int32_t c = 0; c < data.mOutputChannels; ++c) {
            // An output channel without a matching input is filled with silence.
            const float* in = c < data.mInputChannels ? data.mInputs[c] : nullptr;
            for (int32_t i = 0; i < data.mFrames; ++i) {
                data.mOutputs[c][i] = in != nullptr ? in[i] * gain : 0.0f;
            }
        }
        // The count is stored after the loop even when it is 0, so the host must supply
        // mOutputEventCount for each block.
        int32_t written = 0;
        // Stops when the output room is full; the remaining input events are dropped.
        for (int32_t e = 0; e < data.mInputEventCount && written < data.mMaxOutputEvents; ++e) {
            uint8_t* out = data.mOutputEvents + written * kEventSize;
            // The whole record is copied first, so events of other kinds and the remaining fields
            // of notes pass through unchanged.
            std::memcpy(out, data.mInputEvents + e * kEventSize, kEventSize);
            int16_t kind = 0;
            std::memcpy(&kind, out, sizeof kind);
            if (kind == 2 || kind == 3) { // note on and off: key at offset 14
                int16_t key = 0;
                std::memcpy(&key, out + 14, sizeof key);
                // Up an octave: key 60 leaves as 72. On and off get the same shift, so they still
                // match.
                key = static_cast<int16_t>(key + 12);
                std::memcpy(out + 14, &key, sizeof key);
            }
            ++written;
        }
        *data.mOutputEventCount = written;
        return 1;
    }

private:
    double mValue = 0.5;
};

} // namespace

TEST_PLUGIN_EXPORT testplugin::TestPlugin* testPluginCreate(testplugin::TestPluginHost*) {
    return new GainPlugin();
}
