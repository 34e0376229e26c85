#pragma once

// The host side of the test plug-in format: its PluginApi (format number kFormatNumber), the module loaded with
// dlopen, and the instance adapter. Every call into a plug-in is bracketed and guarded: an exception from the
// plug-in is reported as misbehaviour (once) and never leaves the adapter, except from presets, whose failures
// are the caller's to answer.

#include "pluginhost/lib/Plugin.h"
#include "pluginhost/lib/PluginInstance.h"
#include "testing/plugin-format/TestPluginInterface.h"

#include <memory>

namespace engine {

/// The test format.
class TestPluginApi : public PluginApi {
public:
    /// Its number: outside the wire's 0 and 1, so only hosts that register it can load it.
    static constexpr int32 kFormatNumber = 100;
    int32 formatNumber() const override { return kFormatNumber; }
    base::core::String name() const override { return base::core::String("Test"); }
    base::core::SmartPtr<Plugin> loadPlugin(PluginHost& host, const base::core::String& path) override;
    base::core::String presetFileExtension() const override { return base::core::String("testpreset"); }
    /// The process's instance.
    static TestPluginApi& instance();
};

/// A loaded test module.
class TestPluginModule : public Plugin {
public:
    TestPluginModule(PluginApi& api, PluginHost& host, base::core::String path, void* handle,
                     testplugin::CreateFunction create);
    ~TestPluginModule() override;
    base::core::SmartPtr<PluginInstance> createInstance(int32 instanceId,
                                                        const base::core::String& subPluginId) override;
    base::core::SmartPtr<PluginMetadata> createMetadata(const base::core::String& subPluginId) override;
    void* moduleHandle() const override { return mHandle; }
    testplugin::CreateFunction createFunction() const { return mCreate; }

private:
    void* mHandle;
    testplugin::CreateFunction mCreate;
};

/// An instance of a test plug-in.
class TestPluginInstance : public PluginInstance, private testplugin::TestPluginHost {
public:
    TestPluginInstance(PluginHost& host, int32 instanceId, base::core::SmartPtr<TestPluginModule> module);
    ~TestPluginInstance() override;

    PluginApi& getApi() const override { return TestPluginApi::instance(); }
    bool isValid() const override { return mPlugin != nullptr; }
    void activate() override {}
    void getDeviceKinds(std::vector<int32>& kinds) override;
    bool hasNoteInput() override;
    bool hasNoteOutput() override;
    bool receivesSysex() override { return false; }
    bool supportsMpe() override { return false; }
    bool supportsViewDpiScaling() override { return false; }
    void setInputBusActive(int32, bool) override {}
    base::core::String getName() override;
    base::core::String getVendor() override;
    base::core::String getPluginId() override;
    base::core::String getCategory() override;
    base::core::String getVersion() override;
    int32 getLatency() override;
    void createNativeAudioContext(PluginIOState&) override {}
    void open() override;
    void close() override;
    void startProcessing() override;
    void stopProcessing() override;
    int32 getProgramCount() override;
    base::core::String getProgramName(int32 index) override;
    int32 getCurrentProgram() override { return 0; }
    void setCurrentProgramAt(int32, int32) override {}
    void setCurrentProgram(int32) override {}
    base::core::String getParameterText(PluginParameterInfo& info) override;
    base::core::String computeParameterTextFromNormalizedValue(PluginParameterInfo& info, double value) override;
    double getParameterValue(int32 nativeIndex, int32 id) override;
    double computeParameterNormalizedValueFromText(PluginParameterInfo& info, const base::core::String& text) override;
    int32 process(int32 frames, bool inputActive, bool realTime) override;
    base::core::String getNoteName(int32 channel, int32 key) override;
    bool hasEditor() override;
    bool isEditorResizable() override;
    bool checkEditorSizeConstraint(int32& width, int32& height) override;
    void closeEditor() override;
    void editorWheel(float) override {}
    bool editorKeyDown(int32, int32, int32) override { return false; }
    bool editorKeyUp(int32, int32, int32) override { return false; }
    void setEditorFocus(bool) override {}
    void adjustEditorSize(int32[2]) override {}
    void editorIdle() override;
    bool needsEditorIdle() override { return mEditorOpen; }
    void loadPreset(const base::core::String& path) override;
    void savePreset(const base::core::String& path) override;
    bool parameterIdsAreIndices() override { return true; }
    void getInputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void getOutputBuses(std::vector<base::core::SmartPtr<PluginAudioBus>>& buses) override;
    void defineParameters() override;
    void fillParameterInfo(PluginParameterInfo& info) override;
    void setContentScaleFactor(double) override {}
    bool getPluginSize(int32& width, int32& height) override;
    void attachEditor(PluginWindow& window) override;
    bool resizePlugin(int32 width, int32 height) override;

    /// Sets a parameter as the engine would (tests).
    void setParameterFromHost(int32 index, double value);

private:
    // TestPluginHost
    void notifyParameterChanged(int32_t index, double value) override;
    void notifyBeginEdit(int32_t index) override;
    void notifyEndEdit(int32_t index) override;
    void notifyLatencyChanged() override;
    void requestEditorSize(int32_t width, int32_t height) override;

    /// Runs `call` on the plug-in; an exception is reported and `fallback` returned.
    template <class Call, class Result> Result guarded(const char* what, Call call, Result fallback);

    base::core::SmartPtr<TestPluginModule> mModule;
    testplugin::TestPlugin* mPlugin = nullptr;
    bool mEditorOpen = false;
};

} // namespace engine
