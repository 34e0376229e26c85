// A plug-in with state (three parameters and a name) and an editor: its view is an X11 child window of the
// host's editor window, on the plug-in's own display connection, painted in a colour that follows parameter 0.

#include "testing/plugin-format/TestPluginInterface.h"

#include <X11/Xlib.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Leads each saved state and is compared in loadState, so changing it makes states saved earlier
// fail to load.
constexpr uint32_t kMagic = 0x54535431; // "TST1"

// Keeps parameter values and view size apart from the X11 view: both can change while the editor
// is closed, and openEditor builds the window from them. A non-null mDisplay is the mark of an
// open editor that closeEditor, editorIdle and setEditorSize test. The parameter methods use the
// index unchecked, so it must be 0 to 2.
class EditorPlugin : public testplugin::TestPlugin {
public:
    explicit EditorPlugin(testplugin::TestPluginHost* host) : mHost(host) {}
    // A host may delete the plug-in with its editor open; after an earlier closeEditor this second
    // call does nothing.
    ~EditorPlugin() override { EditorPlugin::closeEditor(); }
    const char* name() const override { return "Stateful Editor"; }
    const char* vendor() const override { return "Test Vendor"; }
    const char* pluginId() const override { return "test.editor"; }
    bool isInstrument() const override { return true; }
    int32_t inputChannels() const override { return 0; }
    int32_t outputChannels() const override { return 2; }
    int32_t parameterCount() const override { return 3; }
    testplugin::ParameterInfo parameterInfo(int32_t index) const override {
        static const char* names[] = {"Colour", "", "Mode"};
        return {names[index], "", index != 1, index == 2 ? 4 : 0, 0.0};
    }
    double parameter(int32_t index) const override { return mValues[index]; }
    void setParameter(int32_t index, double value) override {
        // Stored before the host is told, so a host that reads parameter() inside the callback
        // gets the new value.
        mValues[index] = value;
        mHost->notifyParameterChanged(index, value);
    }
    int32_t programCount() const override { return 2; }
    std::string programName(int32_t index) const override { return index == 0 ? "Init" : "Bright"; }
    void start(double, int32_t) override {}
    void stop() override {}
    int32_t process(const testplugin::ProcessData& data) override {
        for (int32_t c = 0; c < data.mOutputChannels; ++c) {
            std::memset(data.mOutputs[c], 0, sizeof(float) * static_cast<size_t>(data.mFrames));
        }
        // Tells the host that the output is silent, which matches the zeroed buffers.
        return 0;
    }
    std::vector<uint8_t> saveState() const override {
        // Four bytes of magic and three doubles make 28 bytes, in the machine's own byte order and
        // without padding.
        std::vector<uint8_t> bytes(sizeof kMagic + sizeof mValues);
        std::memcpy(bytes.data(), &kMagic, sizeof kMagic);
        std::memcpy(bytes.data() + sizeof kMagic, mValues, sizeof mValues);
        return bytes;
    }
    void loadState(const std::vector<uint8_t>& bytes) override {
        uint32_t magic = 0;
        // The size is tested first, so the copy of the magic cannot read past a short or empty
        // vector. Both tests come before mValues is written, so a refused state leaves the values
        // as they were.
        if (bytes.size() != sizeof kMagic + sizeof mValues ||
            (std::memcpy(&magic, bytes.data(), sizeof magic), magic != kMagic)) {
            throw std::runtime_error("not a state of this plug-in");
        }
        std::memcpy(mValues, bytes.data() + sizeof kMagic, sizeof mValues);
    }
    bool hasEditor() const override { return true; }
    bool editorResizable() const override { return true; }
    void editorSize(int32_t& width, int32_t& height) const override {
        width = mWidth;
        height = mHeight;
    }
    bool openEditor(unsigned long parent) override {
        mDisplay = XOpenDisplay(nullptr);
        if (mDisplay == nullptr) {
            return false;
        }
        // Red comes from parameter 0 and green is full: 0.25 * 255 is 63.75, cut to 63 (0x3F),
        // which gives 0x3FFF00.
        const unsigned long colour = static_cast<unsigned long>(mValues[0] * 255.0) << 16 | 0x00FF00;
        mView = XCreateSimpleWindow(mDisplay, parent, 0, 0, static_cast<unsigned>(mWidth),
                                    static_cast<unsigned>(mHeight), 0, 0, colour);
        // Asked for before the window is mapped, so that the first Expose event is not missed.
        XSelectInput(mDisplay, mView, ExposureMask);
        XMapWindow(mDisplay, mView);
        // Waits until the server has handled the requests, so the view exists when the host gets
        // true.
        XSync(mDisplay, False);
        return true;
    }
    void closeEditor() override {
        if (mDisplay != nullptr) {
            // The window goes first because destroying it needs the connection.
            XDestroyWindow(mDisplay, mView);
            XCloseDisplay(mDisplay);
            mDisplay = nullptr;
        }
    }
    void editorIdle() override {
        ++mIdleCalls;
        // XNextEvent blocks on an empty queue, so XPending is asked before each call and the
        // host's idle call returns.
        while (mDisplay != nullptr && XPending(mDisplay) > 0) {
            XEvent event;
            XNextEvent(mDisplay, &event);
            if (event.type == Expose) {
                XClearWindow(mDisplay, mView);
            }
        }
    }
    bool setEditorSize(int32_t width, int32_t height) override {
        // Kept even without a view: the next openEditor creates its window in this size.
        mWidth = width;
        mHeight = height;
        if (mDisplay != nullptr) {
            XResizeWindow(mDisplay, mView, static_cast<unsigned>(width), static_cast<unsigned>(height));
            // Sends the resize now instead of leaving it in Xlib's buffer until a later call.
            XFlush(mDisplay);
        }
        return true;
    }

private:
    testplugin::TestPluginHost* mHost;
    double mValues[3] = {0.25, 0.5, 0.75};
    int32_t mWidth = 320;
    int32_t mHeight = 200;
    Display* mDisplay = nullptr;
    Window mView = 0;
    int mIdleCalls = 0;
};

} // namespace

TEST_PLUGIN_EXPORT testplugin::TestPlugin* testPluginCreate(testplugin::TestPluginHost* host) {
    return new EditorPlugin(host);
}
