#pragma once

// The test plug-in format: a shared object exporting `testPluginCreate`, which makes a TestPlugin talking back to
// its host through TestPluginHost. Small on purpose: enough to load, process audio and events, keep state, show
// an editor in an X11 child window and misbehave, so the host core is tested without a third-party format.
//
// Notes
// - The interface is C++ (one compiler, one standard library on this platform); a plug-in may throw from any call,
//   and a host must survive that.
// - Events use the 29-byte records of the host's audio context.

#include <cstdint>
#include <string>
#include <vector>

namespace testplugin {

/// Version of this interface; a module reporting another one is refused.
constexpr int32_t kInterfaceVersion = 1;

/// Name of the exported entry point.
constexpr const char* kEntryPoint = "testPluginCreate";

/// A parameter's description.
struct ParameterInfo {
    std::string mName;          ///< name (may be empty)
    std::string mUnits;         ///< units
    bool mAutomatable = true;   ///< automatable
    int32_t mSteps = 0;         ///< 0 continuous, else the step count
    double mDefaultValue = 0.0; ///< normalised default
};

/// One block.
struct ProcessData {
    int32_t mFrames = 0;                     ///< frames of the block
    int32_t mInputChannels = 0;              ///< input channels
    int32_t mOutputChannels = 0;             ///< output channels
    const float* const* mInputs = nullptr;   ///< input channel buffers
    float* const* mOutputs = nullptr;        ///< output channel buffers
    const uint8_t* mInputEvents = nullptr;   ///< 29-byte event records
    int32_t mInputEventCount = 0;            ///< their number
    uint8_t* mOutputEvents = nullptr;        ///< room for output records
    int32_t mMaxOutputEvents = 0;            ///< room for this many
    int32_t* mOutputEventCount = nullptr;    ///< records written
};

/// What a plug-in may call on its host (from any thread).
class TestPluginHost {
public:
    virtual void notifyParameterChanged(int32_t index, double value) = 0; ///< the plug-in changed a parameter
    virtual void notifyBeginEdit(int32_t index) = 0;                     ///< gesture begins
    virtual void notifyEndEdit(int32_t index) = 0;                      ///< gesture ends
    virtual void notifyLatencyChanged() = 0;                            ///< getLatency changed
    virtual void requestEditorSize(int32_t width, int32_t height) = 0;   ///< the editor wants another size

protected:
    ~TestPluginHost() = default;
};

/// A plug-in.
class TestPlugin {
public:
    virtual ~TestPlugin() = default;
    virtual int32_t interfaceVersion() const { return kInterfaceVersion; }
    virtual const char* name() const = 0;
    virtual const char* vendor() const = 0;
    virtual const char* pluginId() const = 0;
    virtual const char* category() const { return "Fx"; }
    virtual const char* version() const { return "1.0"; }
    virtual bool isInstrument() const { return false; }
    virtual int32_t inputChannels() const = 0;
    virtual int32_t outputChannels() const = 0;
    virtual bool hasNoteInput() const { return false; }
    virtual bool hasNoteOutput() const { return false; }
    virtual int32_t latency() const { return 0; }
    virtual int32_t parameterCount() const { return 0; }
    virtual ParameterInfo parameterInfo(int32_t) const { return {}; }
    virtual double parameter(int32_t) const { return 0.0; }
    virtual void setParameter(int32_t, double) {}
    virtual std::string parameterText(int32_t index) const { return std::to_string(parameter(index)); }
    virtual int32_t programCount() const { return 0; }
    virtual std::string programName(int32_t) const { return {}; }
    virtual std::string noteName(int32_t, int32_t) const { return {}; }
    virtual void start(double sampleRate, int32_t maxFrames) = 0;
    virtual void stop() = 0;
    /// 1 keep processing, 0 output silent, 2 tail.
    virtual int32_t process(const ProcessData& data) = 0;
    virtual std::vector<uint8_t> saveState() const { return {}; }
    /// Throws when the bytes are not a state of this plug-in.
    virtual void loadState(const std::vector<uint8_t>&) {}
    virtual bool hasEditor() const { return false; }
    virtual bool editorResizable() const { return false; }
    virtual void editorSize(int32_t& width, int32_t& height) const {
        width = 0;
        height = 0;
    }
    /// Embeds the view in the X11 window `parent`; false when it cannot.
    virtual bool openEditor(unsigned long) { return false; }
    virtual void closeEditor() {}
    virtual void editorIdle() {}
    virtual bool setEditorSize(int32_t, int32_t) { return false; }
};

/// The entry point's type: a new plug-in for `host` (borrowed for the plug-in's lifetime).
using CreateFunction = TestPlugin* (*)(TestPluginHost* host);

} // namespace testplugin

#define TEST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
