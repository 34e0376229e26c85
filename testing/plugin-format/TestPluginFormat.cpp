/*
 * Loads test plug-ins from shared libraries and adapts their objects to the host's plug-in
 * classes. Loading resolves one factory function; the module keeps it with the dlopen handle, and
 * each instance holds its module so that the code it calls stays mapped. An instance makes its
 * plug-in object in open and deletes it in close, and many calls in between run through guarded,
 * which returns a fallback if the object is missing or throws. Audio processing and presets handle
 * exceptions themselves, because they have more to do than return a value. Calls from the plug-in
 * come back through the notify methods and requestEditorSize.
 */
#include "testing/plugin-format/TestPluginFormat.h"

#include "base/core/FileStreams.h"
#include "base/core/Log.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginMetadata.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

namespace engine {

using base::core::SmartPtr;
using base::core::String;

namespace {

// Rethrows the stored exception to get its type back, since an exception_ptr cannot be inspected
// directly. The pointer must not be null; the callers pass std::current_exception() from inside a
// catch block.
std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

// ---- Format and module -----------------------------------------------------------------------------------------

TestPluginApi& TestPluginApi::instance() {
    static TestPluginApi api;
    return api;
}

SmartPtr<Plugin> TestPluginApi::loadPlugin(PluginHost& host, const String& path) {
    // RTLD_NOW makes unresolved symbols fail here, where they become an exception, and not at a
    // later call into the plug-in. RTLD_LOCAL keeps the library's symbols out of the lookup for
    // libraries loaded later, so modules can export the same entry point.
    void* handle = ::dlopen(path.toStdString().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once and kept, because dlerror clears its message when it returns it and a second
        // call would give null.
        const char* error = ::dlerror();
        throw PluginException(String(std::string("Could not load ") + path.toStdString() + ": " +
                                     (error != nullptr ? error : "unknown error")));
    }
    auto create = reinterpret_cast<testplugin::CreateFunction>(::dlsym(handle, testplugin::kEntryPoint));
    // A library that loads but lacks the entry point is not a plug-in, which is a different
    // exception from a failed load. The handle is closed here because no module owns it yet; once
    // constructed, the module closes it.
    if (create == nullptr) {
        ::dlclose(handle);
        throw NotAPluginException();
    }
    return SmartPtr<Plugin>(new TestPluginModule(*this, host, path, handle, create));
}

TestPluginModule::TestPluginModule(PluginApi& api, PluginHost& host, String path, void* handle,
                                   testplugin::CreateFunction create)
    : Plugin(api, host, std::move(path)), mHandle(handle), mCreate(create) {}

// Unmaps the plug-in's code, so no object made by mCreate may outlive the module. Instances ensure
// this by holding a SmartPtr to it.
TestPluginModule::~TestPluginModule() {
    ::dlclose(mHandle);
}

SmartPtr<PluginInstance> TestPluginModule::createInstance(int32 instanceId, const String&) {
    return SmartPtr<PluginInstance>(new TestPluginInstance(host(), instanceId, SmartPtr<TestPluginModule>(this)));
}

// Makes a short-lived plug-in object only to ask it for its description, and deletes it on return.
// Unlike the instance's queries, these calls are not guarded, so an exception from the plug-in
// reaches the caller.
SmartPtr<PluginMetadata> TestPluginModule::createMetadata(const String&) {
    std::unique_ptr<testplugin::TestPlugin> plugin;
    // The factory needs a host to talk to, but there is no instance here. This one has no state
    // and ignores every notification, so one static object can serve all calls.
    struct NoHost : testplugin::TestPluginHost {
        void notifyParameterChanged(int32_t, double) override {}
        void notifyBeginEdit(int32_t) override {}
        void notifyEndEdit(int32_t) override {}
        void notifyLatencyChanged() override {}
        void requestEditorSize(int32_t, int32_t) override {}
    } static noHost;
    plugin.reset(mCreate(&noHost));
    if (!plugin) {
        throw PluginException(String("The plug-in made no object"));
    }
    return SmartPtr<PluginMetadata>(new PluginMetadata(
        String(plugin->vendor()), String(plugin->name()), getApi(), String(plugin->pluginId()),
        String(plugin->version()), String(plugin->category()), {plugin->isInstrument() ? 1 : 0}));
}

// ---- Instance --------------------------------------------------------------------------------------------------

TestPluginInstance::TestPluginInstance(PluginHost& host, int32 instanceId, SmartPtr<TestPluginModule> module)
    : PluginInstance(host, instanceId, TestPluginApi::kFormatNumber), mModule(std::move(module)) {}

// The plug-in object is deleted in the body, before the member mModule is released, because its
// destructor is code inside the module.
TestPluginInstance::~TestPluginInstance() {
    mEditorWindow.reset();
    delete mPlugin; // normally gone with close()
}

// A null plug-in, as before open or after close, gives the fallback without a report. Result is
// deduced from the fallback alone, so calls that return nothing have their lambda return true;
// this also lets a caller such as startProcessing tell success from failure.
template <class Call, class Result> Result TestPluginInstance::guarded(const char* what, Call call, Result fallback) {
    if (mPlugin == nullptr) {
        return fallback;
    }
    try {
        // Declared inside the try block, so unwinding ends the scope before the handler reports
        // the exception.
        PluginCallScope scope(*this);
        return call(*mPlugin);
    } catch (...) {
        reportMisbehaving(kExceptionKind,
                          String(std::string("Threw an exception in ") + what + ": " +
                                 describe(std::current_exception())));
        return fallback;
    }
}

// Adds exactly one kind: 1 for an instrument, 0 for anything else, including a plug-in that throws
// when asked. createMetadata uses the same numbers.
void TestPluginInstance::getDeviceKinds(std::vector<int32>& kinds) {
    kinds.push_back(guarded("isInstrument", [](auto& p) { return p.isInstrument(); }, false) ? 1 : 0);
}

bool TestPluginInstance::hasNoteInput() {
    return guarded("hasNoteInput", [](auto& p) { return p.hasNoteInput(); }, false);
}

bool TestPluginInstance::hasNoteOutput() {
    return guarded("hasNoteOutput", [](auto& p) { return p.hasNoteOutput(); }, false);
}

String TestPluginInstance::getName() {
    return guarded("name", [](auto& p) { return String(p.name()); }, String());
}

String TestPluginInstance::getVendor() {
    return guarded("vendor", [](auto& p) { return String(p.vendor()); }, String());
}

String TestPluginInstance::getPluginId() {
    return guarded("pluginId", [](auto& p) { return String(p.pluginId()); }, String());
}

String TestPluginInstance::getCategory() {
    return guarded("category", [](auto& p) { return String(p.category()); }, String());
}

String TestPluginInstance::getVersion() {
    return guarded("version", [](auto& p) { return String(p.version()); }, String());
}

int32 TestPluginInstance::getLatency() {
    return guarded("latency", [](auto& p) { return p.latency(); }, 0);
}

void TestPluginInstance::open() {
    // The instance passes itself as the plug-in's host. While the factory runs mPlugin is still
    // null, so a guarded call made in that time returns its fallback.
    mPlugin = mModule->createFunction()(this);
    if (mPlugin == nullptr) {
        throw PluginException(String("The plug-in made no object"));
    }
    if (mPlugin->interfaceVersion() != testplugin::kInterfaceVersion) {
        // Clears mPlugin along with the deletion, so isValid stays false and neither close nor the
        // destructor deletes the object again.
        delete std::exchange(mPlugin, nullptr);
        throw PluginException(String("The plug-in has another interface version"));
    }
    setState(kOpen);
    initVendorQuirks();
}

// The editor goes first, while mPlugin is still set, because closeEditor has to reach the plug-in.
// mPlugin is then cleared before the deletion, so guarded calls made while the object is being
// destroyed return their fallbacks.
void TestPluginInstance::close() {
    closeEditor();
    testplugin::TestPlugin* plugin = std::exchange(mPlugin, nullptr);
    try {
        delete plugin;
    } catch (...) {
        base::core::standardErrorStream().writeLine("A test plug-in threw while it was destroyed");
    }
}

void TestPluginInstance::startProcessing() {
    // A host without a positive sample rate or block size gets defaults: a rate of 0 becomes
    // 48000, and the block size becomes the largest the audio context allows.
    const double rate = host().sampleRate() > 0 ? host().sampleRate() : 48000.0;
    const int32 frames = host().blockSize() > 0 ? host().blockSize() : PluginNativeAudioContext::kMaxFrames;
    // The state advances only if start returned normally; after an exception it stays as it was.
    if (guarded("start", [&](auto& p) { p.start(rate, frames); return true; }, false)) {
        setState(kProcessing);
    }
}

void TestPluginInstance::stopProcessing() {
    guarded("stop", [](auto& p) { p.stop(); return true; }, false);
}

int32 TestPluginInstance::getProgramCount() {
    return guarded("programCount", [](auto& p) { return p.programCount(); }, 0);
}

String TestPluginInstance::getProgramName(int32 index) {
    return guarded("programName", [&](auto& p) { return String(p.programName(index)); }, String());
}

String TestPluginInstance::getParameterText(PluginParameterInfo& info) {
    return guarded("parameterText", [&](auto& p) { return String(p.parameterText(info.mNativeIndex)); }, String());
}

// Formats the number without asking the plug-in; std::to_string gives six decimals, so 0.5 becomes
// "0.500000".
String TestPluginInstance::computeParameterTextFromNormalizedValue(PluginParameterInfo&, double value) {
    return String(std::to_string(value));
}

double TestPluginInstance::getParameterValue(int32 nativeIndex, int32) {
    return guarded("parameter", [&](auto& p) { return p.parameter(nativeIndex); }, 0.0);
}

// Takes the leading number and ignores what follows, then clamps it: "0.5 dB" gives 0.5 and "2"
// gives 1.0. Text with no number at the start, such as "abc", throws.
double TestPluginInstance::computeParameterNormalizedValueFromText(PluginParameterInfo&, const String& text) {
    const std::string value = text.toStdString();
    char* end = nullptr;
    const double result = std::strtod(value.c_str(), &end);
    if (end == value.c_str()) {
        throw PluginException(String("Not a value: " + value));
    }
    return std::clamp(result, 0.0, 1.0);
}

// Hands the context's buffers to the plug-in directly, without copying. It does not use guarded,
// because a failure here must also clear the outputs and the event count.
int32 TestPluginInstance::process(int32 frames, bool, bool) {
    PluginNativeAudioContext* context = nativeAudioContext();
    if (context == nullptr || mPlugin == nullptr) {
        return kOutputSilent;
    }
    testplugin::ProcessData data;
    data.mFrames = frames;
    data.mInputChannels = context->mInputChannelCount;
    data.mOutputChannels = context->mOutputChannelCount;
    data.mInputs = context->mInputs;
    data.mOutputs = context->mOutputs;
    data.mInputEvents = reinterpret_cast<const uint8_t*>(context->mInputEvents);
    data.mInputEventCount = getInputEventCount();
    // Without event outputs the context has no room for them: the plug-in gets none to write into.
    int32 unusedCount = 0;
    const bool hasOutputEvents = context->mOutputEvents != nullptr && context->mOutputEventCount != nullptr;
    // Always points at a real counter, so the checks after the call can read and reset it whether
    // or not the context has event outputs.
    int32* outputCount = hasOutputEvents ? context->mOutputEventCount : &unusedCount;
    data.mOutputEvents = hasOutputEvents ? reinterpret_cast<uint8_t*>(context->mOutputEvents) : nullptr;
    data.mMaxOutputEvents = hasOutputEvents ? PluginNativeAudioContext::kMaxEvents : 0;
    data.mOutputEventCount = outputCount;
    try {
        const int32 result = mPlugin->process(data);
        // A count outside the allowed range is dropped whole, not clamped. Without event outputs
        // the maximum is 0, so a plug-in that claims 3 events is reset to 0.
        if (*outputCount < 0 || *outputCount > data.mMaxOutputEvents) {
            *outputCount = 0;
        }
        return result;
    } catch (...) {
        // Rare and already a fault of the plug-in: the report may allocate, the block stays silent.
        reportMisbehaving(kExceptionKind, String("Threw an exception while processing: " +
                                                 describe(std::current_exception())));
        // The plug-in may have written part of the block before it threw, so every output channel
        // is zeroed to match the silent result.
        for (int32 c = 0; c < context->mOutputChannelCount; ++c) {
            std::fill(context->mOutputs[c], context->mOutputs[c] + frames, 0.0f);
        }
        *outputCount = 0;
        return kOutputSilent;
    }
}

String TestPluginInstance::getNoteName(int32 channel, int32 key) {
    return guarded("noteName", [&](auto& p) { return String(p.noteName(channel, key)); }, String());
}

bool TestPluginInstance::hasEditor() {
    return guarded("hasEditor", [](auto& p) { return p.hasEditor(); }, false);
}

bool TestPluginInstance::isEditorResizable() {
    return guarded("editorResizable", [](auto& p) { return p.editorResizable(); }, false);
}

// Accepts every request after clamping each side to 10 to 16000, without asking the plug-in: 5 by
// 20000 becomes 10 by 16000.
bool TestPluginInstance::checkEditorSizeConstraint(int32& width, int32& height) {
    width = std::clamp(width, 10, 16000);
    height = std::clamp(height, 10, 16000);
    return true;
}

// Can be called with no editor open. The flag is cleared before the plug-in is called, so a nested
// call does not close the editor twice. The window is released only afterwards, because the
// plug-in was given its handle in attachEditor.
void TestPluginInstance::closeEditor() {
    if (mEditorOpen) {
        mEditorOpen = false;
        guarded("closeEditor", [](auto& p) { p.closeEditor(); return true; }, false);
    }
    mEditorWindow.reset();
    mEditorHidden = false;
}

void TestPluginInstance::editorIdle() {
    guarded("editorIdle", [](auto& p) { p.editorIdle(); return true; }, false);
}

// Needs an open instance. The whole file is read before the plug-in is touched, so an unreadable
// file leaves its state unchanged.
void TestPluginInstance::loadPreset(const String& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in) {
        throw PluginException(String("Could not read preset " + path.toStdString()));
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        PluginCallScope scope(*this);
        mPlugin->loadState(bytes);
    } catch (const std::exception& e) {
        throw PluginException(String(std::string("Could not load preset: ") + e.what()));
    }
    // A loaded state can change any parameter, so the values known so far no longer hold.
    markParameterValuesChanged();
}

void TestPluginInstance::savePreset(const String& path) {
    std::vector<uint8_t> bytes;
    try {
        PluginCallScope scope(*this);
        // The state is fetched before the file is opened with trunc, so a plug-in that fails here
        // leaves an existing preset file intact.
        bytes = mPlugin->saveState();
    } catch (const std::exception& e) {
        throw PluginException(String(std::string("Could not save preset: ") + e.what()));
    }
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw PluginException(String("Could not write preset " + path.toStdString()));
    }
}

// Puts all channels on a single bus. A plug-in with no inputs, or one that throws when asked, gets
// no bus at all.
void TestPluginInstance::getInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses) {
    const int32 channels = guarded("inputChannels", [](auto& p) { return p.inputChannels(); }, 0);
    if (channels > 0) {
        buses.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(String("Input"), 0, channels)));
    }
}

void TestPluginInstance::getOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses) {
    const int32 channels = guarded("outputChannels", [](auto& p) { return p.outputChannels(); }, 0);
    if (channels > 0) {
        buses.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(String("Output"), 0, channels)));
    }
}

void TestPluginInstance::defineParameters() {
    const int32 count = guarded("parameterCount", [](auto& p) { return p.parameterCount(); }, 0);
    setReportedParameterCount(count);
    // The index serves as both arguments, in keeping with parameterIdsAreIndices. A count of 0,
    // also the fallback after an exception, adds nothing.
    for (int32 i = 0; i < count; ++i) {
        addParameter(createParameterInfo(i, i));
    }
}

void TestPluginInstance::fillParameterInfo(PluginParameterInfo& info) {
    // If the plug-in throws, a default ParameterInfo stands in, so the parameter is still filled.
    const testplugin::ParameterInfo described = guarded(
        "parameterInfo", [&](auto& p) { return p.parameterInfo(info.mNativeIndex); }, testplugin::ParameterInfo{});
    // The two flags before the 0 come from the step count: 1 step sets both, 5 steps set only the
    // second, and 0 steps set neither.
    info.assign(String(described.mName), String(), String(), String(described.mUnits), false, described.mAutomatable,
                described.mSteps == 1, described.mSteps > 0, 0, described.mSteps, described.mDefaultValue);
}

bool TestPluginInstance::getPluginSize(int32& width, int32& height) {
    // Starting from 0 means that a plug-in which throws or writes nothing fails the check below,
    // and the caller's width and height stay untouched.
    int32_t w = 0;
    int32_t h = 0;
    guarded("editorSize", [&](auto& p) { p.editorSize(w, h); return true; }, false);
    if (w <= 0 || h <= 0) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

// If openEditor refuses or throws, the flag stays false, so needsEditorIdle asks for no idle calls
// and closeEditor does not call the plug-in.
void TestPluginInstance::attachEditor(PluginWindow& window) {
    mEditorOpen = guarded("openEditor", [&](auto& p) { return p.openEditor(window.getHandle()); }, false);
}

bool TestPluginInstance::resizePlugin(int32 width, int32 height) {
    return guarded("setEditorSize", [&](auto& p) { return p.setEditorSize(width, height); }, false);
}

void TestPluginInstance::setParameterFromHost(int32 index, double value) {
    guarded("setParameter", [&](auto& p) { p.setParameter(index, value); return true; }, false);
}

void TestPluginInstance::notifyParameterChanged(int32_t index, double value) {
    parameterChangedFromAnyThread(index, value);
}

void TestPluginInstance::notifyBeginEdit(int32_t index) {
    beginParameterEditFromAnyThread(index);
}

void TestPluginInstance::notifyEndEdit(int32_t index) {
    endParameterEditFromAnyThread(index);
}

// Handled at once on the main thread, otherwise queued through the host's asyncExec.
void TestPluginInstance::notifyLatencyChanged() {
    if (isMainThread()) {
        latencyChanged();
    } else {
        // Holds a reference so that the instance still exists when the queued call runs. It may
        // have been closed by then, hence the state check inside.
        SmartPtr<PluginInstance> self(this);
        host().asyncExec([self] {
            if (self->state() != kClosed) {
                self->latencyChanged();
            }
        });
    }
}

void TestPluginInstance::requestEditorSize(int32_t width, int32_t height) {
    if (isMainThread()) {
        resizeWindow(width, height);
    } else {
        SmartPtr<PluginInstance> self(this);
        // The size is captured by value, because the caller's arguments are gone when this runs.
        host().asyncExec([self, width, height] {
            if (self->state() != kClosed) {
                self->resizeWindow(width, height);
            }
        });
    }
}

} // namespace engine
