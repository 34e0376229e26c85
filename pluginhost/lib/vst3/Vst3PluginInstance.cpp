/*
 * Runs one VST 3 plug-in object, with its processor, controller and editor view, behind the host's
 * general instance interface. createComponent() builds and links the halves, defineParameters()
 * reads the parameter list into index and id tables, open() sets up buses and activates, and
 * startProcessing() lets process() run. On the audio thread process() turns the context's events
 * and changes into VST 3 structures, calls the plug-in and converts its output back. Values meant
 * for the controller travel through mUpdateQueue, which flushDeferredMessages() drains. close()
 * undoes the links before the objects go.
 */
#include "pluginhost/lib/vst3/Vst3PluginInstance.h"

#include "base/core/Exception.h"
#include "base/core/Log.h"
#include "base/core/OutputStream.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/Semaphore.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginInstanceState.h"
#include "pluginhost/lib/vst3/FileStreamWithCloseMethod.h"
#include "pluginhost/lib/vst3/Vst3AttributeList.h"
#include "pluginhost/lib/vst3/Vst3MemoryStream.h"
#include "pluginhost/lib/vst3/Vst3ParameterContextMenu.h"
#include "pluginhost/lib/vst3/Vst3Plugin.h"
#include "pluginhost/lib/vst3/Vst3PluginApi.h"
#include "pluginhost/lib/vst3/Vst3PresetFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace engine {

using namespace vst3;
using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;

namespace {

// A fixed path instead of __FILE__, so error texts do not depend on the folder the program was
// built in.
constexpr const char* kSourceFile = "pluginhost/lib/vst3/Vst3PluginInstance.cpp";
using Notification = PluginHostNotification;

void errorLine(const std::string& text) { base::core::standardErrorStream().writeLine(String(text)); }

// Gives null for a code outside the list, so each caller picks its own fallback text.
const char* knownResultName(tresult result) {
    switch (result) {
    case kResultOk: return "kResultOk";
    case kResultFalse: return "kResultFalse";
    case kNotImplemented: return "kNotImplemented";
    case kNoInterface: return "kNoInterface";
    case kInternalError: return "kInternalError";
    case kNotInitialized: return "kNotInitialized";
    case kOutOfMemory: return "kOutOfMemory";
    case kInvalidArgument: return "kInvalidArgument";
    default: return nullptr;
    }
}

/// A 128-unit text of the plug-in up to its first zero; empty when it does not decode.
String stringFromString128(const String128& text) {
    // The plug-in may fill all 128 units without a terminator. A copy whose last unit is forced to
    // zero keeps the decoder inside the array, at the cost of that unit.
    String128 copy;
    std::copy(std::begin(text), std::end(text), copy);
    copy[127] = 0;
    try {
        return String::fromUtf16Array(copy);
    } catch (const base::core::Exception&) {
        return String();
    }
}

// VST 3 passes interface ids as char pointers, but these are raw bytes that may contain zeros; do
// not print or measure them as text.
const char* iidOf(const Iid& iid) { return reinterpret_cast<const char*>(iid.bytes); }

SmartPtr<Notification> makeNotification(Notification::Type type) {
    return SmartPtr<Notification>(new Notification(type));
}

} // namespace

// Builds the message that the open and bus steps throw: label, numeric code, its name, file and
// line. kResultOk yields an empty string, so callers test the result before throwing.
String vst3ResultToString(tresult result, const char* label, const char* file, int line) {
    if (result == kResultOk) {
        return String();
    }
    const char* name = knownResultName(result);
    // Appended in order: g++ 12 takes "\"" + a string for an overlapping copy (-Wrestrict) when it optimises.
    std::string text("\"");
    text.append(label).append("\" returned error code: ").append(std::to_string(result)).append(" (");
    text.append(name ? name : "Unknown result!").append(")\n in ").append(file).append(" : ");
    text.append(std::to_string(line));
    return String(text);
}

String vst3ResultName(tresult result) {
    const char* name = knownResultName(result);
    return String(name ? std::string(name) : "Error code " + std::to_string(result));
}

// Returns the result unchanged after logging, so a call can be wrapped in place and still be
// compared, as getPluginSize() does.
tresult Vst3PluginInstance::logUnexpectedResult(tresult result, const char* label) {
    if (result != kResultOk) {
        const char* name = knownResultName(result);
        errorLine("Unexpected result in location " + std::string(label) + (name ? name : "unknown result"));
    }
    return result;
}

// mHost, mInputChanges and mOutputChanges are raw reference-counted pointers; the destructor gives
// back the creation reference of each with release().
Vst3PluginInstance::Vst3PluginInstance(PluginHost& host, Vst3Plugin& plugin, int32 instanceId, const String& classId)
    : PluginInstance(host, instanceId, 1), mPlugin(&plugin), mHost(new Vst3Host(this)),
      mRunLoop(std::make_unique<Vst3RunLoop>(host)), mClassIdText(classId),
      mInputChanges(new Vst3ParameterChanges()), mOutputChanges(new Vst3ParameterChanges()) {
    const std::string text = classId.toStdString();
    // Only 32 digits that parse are accepted. They are written back through classIdToText(), so
    // lower-case input ends as the upper-case form Vst3Plugin uses for its ids. Otherwise the id
    // bytes become zero and mClassIdText keeps the text as given.
    if (text.size() == 32 && classIdFromText(text.c_str(), mClassId)) {
        char upper[33];
        classIdToText(mClassId, upper);
        mClassIdText = String(upper);
    } else {
        std::memset(mClassId, 0, sizeof(mClassId));
    }
}

Vst3PluginInstance::~Vst3PluginInstance() {
    // An instance that never reached close (a failed open, a host that went first) closes here: the view goes
    // before the controller that made it, and both halves are terminated.
    if (state() != kClosed) {
        // An exception leaving a destructor ends the program, so whatever close() throws is caught
        // and logged, and the releases below still run.
        try {
            close();
        } catch (...) {
            errorLine("Vst3PluginInstance: closing the instance failed");
        }
    }
    // What depends on other objects is released first: window and view, then connection points and
    // controller, and the component pointer after all the interfaces queried from it.
    mEditorWindow.reset();
    mContentScale.reset();
    mView.reset();
    mComponentConnection.reset();
    mControllerConnection.reset();
    mController.reset();
    mController2.reset();
    mHostEditing.reset();
    mUnitInfo.reset();
    mUnitData.reset();
    mProgramListData.reset();
    mNoteExpressionController.reset();
    mMidiMapping.reset();
    mInfoListener.reset();
    mContentScale.reset();
    mView.reset();
    mProcessor.reset();
    mPresetFileLoading.reset();
    mPresetContainerFileLoading.reset();
    mTransportStateListener.reset();
    mAudioHardwareInfo.reset();
    mComponent.reset();
    // Detach before release: the plug-in may hold further references to the host object, which
    // must then no longer reach this instance.
    mHost->detachInstance();
    mHost->release();
    // mAudio was built with the two change lists, so it goes before the references to them are
    // given up.
    mAudio.reset();
    mInputChanges->release();
    mOutputChanges->release();
}

bool Vst3PluginInstance::canDestroyNow() {
    // Cuts the host object's link to this instance before the base class decides, whatever it then
    // answers.
    mHost->detachInstance();
    return PluginInstance::canDestroyNow();
}

PluginApi& Vst3PluginInstance::getApi() const { return Vst3PluginApi::instance(); }

// ---- Creation --------------------------------------------------------------------------------------------------

void Vst3PluginInstance::createComponent() {
    // The order is fixed: component, initialize(), processor interface, controller, links between
    // the halves, and then the steps that read from them. A failure in creating or initializing
    // the component leaves as a PluginException.
    mComponent.reset();
    const String failure("Could not create VST3 instance for class id " + mClassIdText.toStdString() + ": ");
    void* obj = nullptr;
    tresult result = kResultFalse;
    // Foreign code runs inside the factory, so any exception type is caught and replaced by a
    // PluginException that names the class id.
    try {
        result = mPlugin->factory()->createInstance(mClassId, iidOf(IComponent_iid), &obj);
    } catch (...) {
        throw PluginException(String(failure.toStdString() + "the factory threw an exception"));
    }
    // The pointer is tested before the result, because a factory may report success and deliver
    // nothing. In the opposite case, an object together with an error code, its reference is given
    // back before throwing.
    if (!obj) {
        throw PluginException(String(failure.toStdString() + "A null component was returned"));
    }
    if (result != kResultOk) {
        static_cast<IComponent*>(obj)->release();
        throw PluginException(String(failure.toStdString() + vst3ResultName(result).toStdString()));
    }
    mComponent.adopt(static_cast<IComponent*>(obj));
    try {
        result = mComponent->initialize(static_cast<IHostApplication*>(mHost));
    } catch (...) {
        result = kInternalError; // an exception must not cross into the host
    }
    // The component is dropped at once, so close() finds none and does not terminate an object
    // whose initialize() failed.
    if (result != kResultOk) {
        mComponent.reset();
        throw PluginException(String("Could not initialize component: " + vst3ResultName(result).toStdString()));
    }
    {
        void* processor = nullptr;
        result = mComponent->queryInterface(iidOf(IAudioProcessor_iid), &processor);
        if (!processor) {
            throw PluginException(String("Could not query component for the  IAudioProcessor interface: " +
                                         vst3ResultName(result).toStdString()));
        }
        mProcessor.adopt(static_cast<IAudioProcessor*>(processor));
    }
    mUnitData.query(mComponent.get(), IUnitData_iid);
    mProgramListData.query(mComponent.get(), IProgramListData_iid);
    mTransportStateListener.query(mComponent.get(), ITransportStateListener_iid);
    createEditController();
    // When component and controller are one object, neither a link nor a state copy is needed.
    // With two, the link comes first, so the controller can already reach the component when the
    // state arrives.
    if (mSeparateController) {
        connectComponents();
        syncComponentStateToController();
    }
    readProgramListId();
    sendAudioDeviceInfo();
    // The view is created before an editor is asked for, because mContentScale is queried from it
    // and tells whether the plug-in supports scaling.
    getOrCreateView();
    mViewDpiScaling = static_cast<bool>(mContentScale);
    initVendorQuirks();
}

// Looks for the controller in the processor and the component, which covers plug-ins made as one
// object, and only then creates the class the component names. mSeparateController records which
// case holds; close() relies on it. Throws when neither way gives a controller.
void Vst3PluginInstance::createEditController() {
    TUID controllerId = {};
    const bool named = mComponent->getControllerClassId(controllerId) == kResultOk;
    if (!mController) {
        if (mController.query(mProcessor.get(), IEditController_iid) ||
            mController.query(mComponent.get(), IEditController_iid)) {
            mSeparateController = false;
        }
    }
    static const TUID kZero = {};
    if (!mController && named && std::memcmp(controllerId, kZero, 16) != 0) {
        void* obj = nullptr;
        const tresult result = mPlugin->factory()->createInstance(controllerId, iidOf(IEditController_iid), &obj);
        if (result == kResultOk && obj) {
            mController.adopt(static_cast<IEditController*>(obj));
            mSeparateController = true;
            // Only a controller created here is initialized; one found on the component was
            // already initialized with it.
            mController->initialize(static_cast<IHostApplication*>(mHost));
        } else if (obj) {
            // An object that comes with an error code still carries a reference and would leak
            // without this release.
            static_cast<IEditController*>(obj)->release();
        }
    }
    if (!mController) {
        throw PluginException(String("No EditController was found in the factory, the audio processor or the "
                                     "component"));
    }
    // The handler is the controller's way to report edits, so it is set before the controller is
    // linked, given state or asked for a view.
    mController->setComponentHandler(static_cast<IComponentHandler*>(mHost));
    if (mController2.query(mController.get(), IEditController2_iid)) {
        mController2->setKnobMode(kLinearMode);
    }
    mHostEditing.query(mController.get(), IEditControllerHostEditing_iid);
    // For this one vendor the MIDI mapping interface is not queried, so mMidiMapping stays empty
    // and rebuildMidiMappings() finds no assignments.
    if (mPlugin->getFactoryVendor().compareToIgnoreCase("acqua") != 0) {
        mMidiMapping.query(mController.get(), IMidiMapping_iid);
    }
    mPresetFileLoading.query(mComponent.get(), IPresetFileLoading_iid);
    mPresetContainerFileLoading.query(mComponent.get(), IPresetContainerFileLoading_iid);
    mNoteExpressionController.query(mController.get(), INoteExpressionController_iid);
    mUnitInfo.query(mController.get(), IUnitInfo_iid);
    mInfoListener.query(mController.get(), IInfoListener_iid);
}

void Vst3PluginInstance::connectComponents() {
    mComponentConnection.query(mComponent.get(), IConnectionPoint_iid);
    mControllerConnection.query(mController.get(), IConnectionPoint_iid);
    // Both directions or none: if only one side has a connection point, neither is told of the
    // other. disconnectComponents() uses the same test.
    if (mComponentConnection && mControllerConnection) {
        mComponentConnection->connect(mControllerConnection.get());
        mControllerConnection->connect(mComponentConnection.get());
    }
}

// Must run while both objects still work, before the controller is terminated. The pointers are
// dropped at the end, so a second call does nothing.
void Vst3PluginInstance::disconnectComponents() {
    if (mComponentConnection && mControllerConnection) {
        mComponentConnection->disconnect(mControllerConnection.get());
        mControllerConnection->disconnect(mComponentConnection.get());
    }
    mComponentConnection.reset();
    mControllerConnection.reset();
}

// Copies the component's state into the controller, so both halves start from the same values. A
// component that gives no state leaves the controller as it is.
void Vst3PluginInstance::syncComponentStateToController() {
    auto* stream = new Vst3MemoryStream();
    if (mComponent->getState(stream) == kResultOk) {
        // Writing leaves the position behind the last byte. Without the seek the controller would
        // start reading at the end and find nothing.
        stream->seek(0, IBStream::kIBSeekSet, nullptr);
        mController->setComponentState(stream);
    }
    stream->release();
}

void Vst3PluginInstance::sendAudioDeviceInfo() {
    mAudioHardwareInfo.query(mComponent.get(), IAudioHardwareInfo_iid);
    if (!mAudioHardwareInfo) {
        return;
    }
    // Translates the host's device kind, used as index, into the number passed on: kind 0 becomes
    // 7, kind 4 becomes 0 and kind 8 becomes 3. The range check below keeps the index inside the
    // nine entries.
    static const int32 kPassedKind[9] = {7, 8, 1, 2, 0, 4, 5, 6, 3};
    const int32 kind = host().audioDeviceKind();
    if (kind < 0 || kind > 8) {
        return; // no device, or a kind from outside that no plug-in knows: the plug-in is not told
    }
    const std::string first = host().audioDeviceInput().toStdString();
    const std::string second = host().audioDeviceOutput().toStdString();
    mAudioHardwareInfo->setAudioDevice(kPassedKind[kind], first.c_str(), 0, second.c_str());
}

// ---- Description -----------------------------------------------------------------------------------------------

String Vst3PluginInstance::getName() { return mPlugin->getClassName(mClassIdText); }
String Vst3PluginInstance::getVendor() { return mPlugin->getFactoryVendor(); }
String Vst3PluginInstance::getCategory() { return mPlugin->getClassSubCategoryPath(mClassIdText); }
String Vst3PluginInstance::getVersion() { return mPlugin->getClassVersion(mClassIdText); }

// Without a processor the latency is 0. The plug-in's unsigned count is capped at 0x7FFFFFFF,
// since a larger one would turn negative in the cast.
int32 Vst3PluginInstance::getLatency() {
    if (!mProcessor) {
        return 0;
    }
    return static_cast<int32>(std::min<uint32>(mProcessor->getLatencySamples(), 0x7FFFFFFF));
}

// A missing component or a negative answer counts as no buses, so loops over the count need no
// further check.
int32 Vst3PluginInstance::busCount(MediaType type, BusDirection direction) const {
    return mComponent ? std::max(0, mComponent->getBusCount(type, direction)) : 0;
}

int32 Vst3PluginInstance::countMainBusses(MediaType type, BusDirection direction) const {
    int32 count = 0;
    for (int32 i = 0; i < busCount(type, direction); ++i) {
        BusInfo info{};
        if (mComponent->getBusInfo(type, direction, i, info) == kResultOk && info.busType == kMain) {
            ++count;
        }
    }
    return count;
}

// Uses the declared category first and the main buses only if that gives nothing. The vector may
// already hold entries, so success is judged by whether it grew. "Instrument" gives 1 and "Fx" 0,
// in any letter case; another category falls through to the bus tests.
void Vst3PluginInstance::getDeviceKinds(std::vector<int32>& kinds) {
    const std::size_t before = kinds.size();
    const String category = mPlugin->getClassCategory(mClassIdText);
    if (!category.isEmpty()) {
        if (category.compareToIgnoreCase("instrument") == 0) {
            kinds.push_back(1);
        } else if (category.compareToIgnoreCase("fx") == 0) {
            kinds.push_back(0);
        }
        base::core::standardOutputStream().writeLine(category);
    }
    if (kinds.size() != before) {
        return;
    }
    const bool eventIn = countMainBusses(kEvent, kInput) > 0;
    const bool eventOut = countMainBusses(kEvent, kOutput) > 0;
    const bool audioIn = countMainBusses(kAudio, kInput) > 0;
    const bool audioOut = countMainBusses(kAudio, kOutput) > 0;
    // The order decides when several tests match: event input with audio output comes first, so an
    // instrument that also has a main audio input is still 1. If nothing matches, the kind is 0.
    if (eventIn && audioOut) {
        kinds.push_back(1);
    } else if (audioIn && audioOut) {
        kinds.push_back(0);
    } else if (eventIn && eventOut) {
        kinds.push_back(2);
    } else if (audioIn && eventOut) {
        kinds.push_back(3);
    } else {
        kinds.push_back(0);
    }
}

void Vst3PluginInstance::updateTrackInfo(const String& name, int32 color, int32 index, const String& uid) {
    if (!mInfoListener) {
        return;
    }
    auto* list = new Vst3AttributeList();
    // setString() gets bare pointers, so the UTF-16 texts stay in locals until the call is over.
    // The lengths count UTF-16 units, so a character outside the basic plane counts as two.
    const std::u16string nameUnits = name.toStdU16String();
    const std::u16string uidUnits = uid.toStdU16String();
    list->setString("channel name", nameUnits.c_str());
    list->setInt("channel name length", static_cast<int64>(nameUnits.size()));
    list->setString("channel uid", uidUnits.c_str());
    list->setInt("channel uid length", static_cast<int64>(uidUnits.size()));
    list->setInt("channel color", color);
    list->setInt("channel plugin location", 0);
    // The index is sent counted from 1: 4 becomes 5. Widening before the addition avoids an
    // overflow.
    list->setInt("channel index", static_cast<int64>(index) + 1);
    mInfoListener->setChannelContextInfos(list);
    list->release();
}

void Vst3PluginInstance::updateHardwareChannelMapping(int32 left, int32 right) {
    if (mAudioHardwareInfo) {
        const int32 inputs[2] = {left, right};
        const int32 outputs[2] = {-1, -1};
        mAudioHardwareInfo->setHardwareChannelMapping(inputs, 2, outputs, 2);
    }
}

// ---- Opening, closing, restarting ------------------------------------------------------------------------------

void Vst3PluginInstance::open() {
    // VST 3 allows setupProcessing() and new bus arrangements only on an inactive component, so
    // setActive(true) comes last. An exception from one of the steps leaves before setState(), and
    // the instance is not marked open.
    if (mComponent && mProcessor) {
        ProcessSetup setup{kRealtime, kSample32, host().blockSize(), static_cast<double>(host().sampleRate())};
        tresult result = mProcessor->setupProcessing(setup);
        if (result != kResultOk) {
            throw IOException(
                vst3ResultToString(result, "Vst3PluginInstance::open()#setupProcessing", kSourceFile, __LINE__));
        }
        setBusArrangements();
        activateBusses();
        result = mComponent->setActive(true);
        if (result != kResultOk) {
            throw IOException(vst3ResultToString(result, "Vst3PluginInstance::open()", kSourceFile, __LINE__));
        }
    }
    setState(kOpen);
}

// Takes the plug-in down from the outside in: editor, links, controller, component, then the run
// loop entries. The destructor also calls this when the state is not kClosed.
void Vst3PluginInstance::close() {
    closeEditor();
    // When component and controller are one object, the branch below terminates it; doing so here
    // too would terminate it twice for one initialize().
    if (mController && mSeparateController) {
        disconnectComponents();
        mController->terminate();
    }
    if (mComponent) {
        mComponent->setActive(false);
        mComponent->terminate();
    }
    // What the plug-in left registered is not called again.
    mRunLoop->clear();
}

// Sets up the buses again on an active component. They may only change while it is inactive, hence
// the switch off and on. A bus failure is logged and not thrown, so the component is still
// activated again.
void Vst3PluginInstance::restartProcessing() {
    if (!mComponent || !mProcessor) {
        return;
    }
    mComponent->setActive(false);
    try {
        setBusArrangements();
        activateBusses();
    } catch (const IOException& failure) {
        errorLine("Vst3PluginInstance::restartProcessing: " + failure.getMessage().toStdString());
    }
    mComponent->setActive(true);
}

// The state changes only after the plug-in was told, and process() calls the plug-in only in
// kProcessing, so it sees setProcessing(true) before its first block. The scope marks the call as
// plug-in code while it runs.
void Vst3PluginInstance::startProcessing() {
    if (mProcessor) {
        PluginCodeScope pluginCode(*this, kControlCall);
        mProcessor->setProcessing(true);
    }
    setState(kProcessing);
}

void Vst3PluginInstance::stopProcessing() {
    if (mProcessor) {
        PluginCodeScope pluginCode(*this, kControlCall);
        mProcessor->setProcessing(false);
    }
    setState(kOpen);
}

// ---- Buses -----------------------------------------------------------------------------------------------------

void Vst3PluginInstance::restrictSpeakerArrangement(SpeakerArrangement& arrangement) {
    // The whole mask must match an entry: 0xC stays, whereas 0xF, the sum of the listed 0x3 and
    // 0xC, becomes kStereo. Zero stays zero. No entry has more than two bits set, so no
    // arrangement with more than two channels gets through.
    static const SpeakerArrangement kKept[] = {0,      0x3,     0xC,       0x30,     0xC0,      0x600,
                                               0x5000, 0x28000, 0x80000, 0x3000000, 0x50000000};
    if (std::find(std::begin(kKept), std::end(kKept), arrangement) == std::end(kKept)) {
        arrangement = SpeakerArr::kStereo;
    }
}

void Vst3PluginInstance::setBusArrangements() {
    if (!mProcessor) {
        return;
    }
    // Offers each bus the layout it already reports, reduced to the supported set, so a stereo bus
    // keeps its setting and a surround bus is asked for stereo. The array index is the bus
    // direction. getBuses() later reads the channel counts the plug-in settled on.
    std::vector<SpeakerArrangement> arrangements[2];
    for (BusDirection direction : {kInput, kOutput}) {
        std::vector<SpeakerArrangement>& list = arrangements[direction];
        for (int32 i = 0; i < std::min(busCount(kAudio, direction), kMaxBuses); ++i) {
            SpeakerArrangement arrangement = 0;
            mProcessor->getBusArrangement(direction, i, arrangement);
            restrictSpeakerArrangement(arrangement);
            list.push_back(arrangement);
        }
    }
    // data() of an empty vector may be null; the address of a local zero with count 0 gives the
    // plug-in a valid pointer.
    SpeakerArrangement emptyIn = 0;
    SpeakerArrangement emptyOut = 0;
    mProcessor->setBusArrangements(arrangements[0].empty() ? &emptyIn : arrangements[0].data(),
                                   static_cast<int32>(arrangements[0].size()),
                                   arrangements[1].empty() ? &emptyOut : arrangements[1].data(),
                                   static_cast<int32>(arrangements[1].size()));
}

// Works from the highest bus down to first. A refused activation throws and leaves the lower buses
// untouched; a refused deactivation is passed over.
void Vst3PluginInstance::activateBussesOfType(MediaType type, BusDirection direction, bool active, int32 first) {
    for (int32 i = busCount(type, direction) - 1; i >= first; --i) {
        const tresult result = mComponent->activateBus(type, direction, i, active);
        if (active && result != kResultOk) {
            throw IOException(vst3ResultToString(result, "Vst3PluginInstance::activateBussesOfType(...)", kSourceFile,
                                                 __LINE__));
        }
    }
}

// Switches the first audio input on, further audio inputs off, and event buses and audio outputs
// on. With three audio inputs, bus 0 is activated and then 2 and 1 are switched off;
// setInputBusActive() can turn them on later.
void Vst3PluginInstance::activateBusses() {
    if (busCount(kAudio, kInput) > 0) {
        const tresult result = mComponent->activateBus(kAudio, kInput, 0, true);
        if (result != kResultOk) {
            throw IOException(
                vst3ResultToString(result, "Could not activate first audio input", kSourceFile, __LINE__));
        }
    }
    for (int32 i = busCount(kAudio, kInput) - 1; i >= 1; --i) {
        mComponent->activateBus(kAudio, kInput, i, false);
    }
    activateBussesOfType(kEvent, kInput, true, 0);
    activateBussesOfType(kAudio, kOutput, true, 0);
    activateBussesOfType(kEvent, kOutput, true, 0);
}

void Vst3PluginInstance::setInputBusActive(int32 bus, bool active) {
    if (mComponent && mComponent->activateBus(kAudio, kInput, bus, active) != kResultOk) {
        errorLine("Error set activate state of plugin audio input bus " + std::to_string(bus) + " to " +
                  (active ? "active" : "not-active"));
    }
}

// Lays the buses of one direction side by side in the context's channels: two stereo buses start
// at channels 0 and 2. A bus without usable channels is still listed with count 0, so positions in
// the list match the plug-in's bus indexes.
void Vst3PluginInstance::getBuses(BusDirection direction, std::vector<SmartPtr<PluginAudioBus>>& buses) {
    int32 channel = 0;
    for (int32 i = 0; i < std::min(busCount(kAudio, direction), kMaxBuses); ++i) {
        BusInfo info{};
        const tresult result = mComponent->getBusInfo(kAudio, direction, i, info);
        if (result != kResultOk) {
            throw IOException(vst3ResultToString(result, "Vst3PluginInstance::getBus(...)", kSourceFile, __LINE__));
        }
        const String name = stringFromString128(info.name);
        int32 count = info.channelCount;
        if (count < 0) {
            const bool input = direction == kInput;
            PluginInstance::reportMisbehaving(input ? kInvalidInputBusKind : kInvalidOutputBusKind,
                              String(std::string(input ? "Invalid audio input bus [" : "Invalid audio output bus [") +
                                     name.toStdString() + "] with channel count: " + std::to_string(count)));
            count = 0;
        }
        // Channels beyond the context's are never bound; a bus asking for more gets none.
        constexpr int32 kMaxChannels = PluginNativeAudioContext::kMaxChannels;
        // With one channel left, a bus that wants two gets one. Once none is left, the inner min
        // keeps the difference at 0 instead of negative.
        count = std::min(count, kMaxChannels - std::min(channel, kMaxChannels));
        buses.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(name, channel, count)));
        channel += count;
    }
}

void Vst3PluginInstance::getInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses) {
    if (mComponent) {
        getBuses(kInput, buses);
    }
}

void Vst3PluginInstance::getOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses) {
    if (mComponent) {
        getBuses(kOutput, buses);
    }
}

void Vst3PluginInstance::createNativeAudioContext(PluginIOState& state) {
    mAudio = std::make_unique<Vst3NativeAudioContext>(state, mInputChanges, mOutputChanges);
}

// ---- Processing (audio thread) ---------------------------------------------------------------------------------

int32 Vst3PluginInstance::process(int32 frames, bool inputActive, bool realTime) {
    // Input must be complete before the plug-in is called, and the change lists are emptied only
    // after its output was read. If a condition below fails, the plug-in does not process the
    // block and only the silence bookkeeping runs.
    PluginNativeAudioContext* context = nativeAudioContext();
    if (state() == kProcessing && mProcessor && mAudio && context && canProcess32BitSamples()) {
        mAudio->bind(context);
        // The transport the device wrote for this block; a block never written (no sample rate) keeps the last.
        if (const PluginTransportBlock* block = context->mTransport; block != nullptr && block->mSampleRate > 0.0) {
            mTransport.mTempo = block->mTempo;
            mTransport.mQuarterPosition = block->mPlayPosition;
            mTransport.mLoopStart = block->mLoopStart;
            mTransport.mLoopEnd = block->mLoopEnd;
            mTransport.mSystemTime = block->mTimeStamp;
            mTransport.mSamplePosition = block->mPlayTimeSamples;
            mTransport.mFlags = block->mFlags;
            mTransport.mNumerator = static_cast<base::core::int16>(block->mNumerator);
            mTransport.mDenominator = static_cast<base::core::int16>(block->mDenominator);
            mTransport.mFirstStateValue = block->mRecordStart;
            mTransport.mSecondStateValue = block->mRecordStop;
        }
        sendTransportState();
        transferInputParameterChanges();
        ProcessData& data = mAudio->mProcessData;
        data.processMode = realTime ? kRealtime : kOffline;
        data.numSamples = frames;
        for (AudioBusBuffers& bus : mAudio->mInputBuses) {
            // One bit per channel marks it as silent: two channels give (1 << 2) - 1 = 3. Shifting
            // a 64-bit value by 64 would be undefined, so from 64 channels on all bits are set
            // directly.
            bus.silenceFlags = inputActive || bus.numChannels <= 0
                                   ? 0
                                   : (bus.numChannels >= 64 ? ~0ull : (1ull << bus.numChannels) - 1);
        }
        mAudio->mInputEvents->clear();
        mAudio->mOutputEvents->clear();
        // The plug-in gets an event list only where the context has note input or output;
        // otherwise that pointer stays null.
        data.inputEvents = nullptr;
        data.outputEvents = nullptr;
        if (mAudio->mNoteInput) {
            const int32 count = getInputEventCount();
            for (int32 i = 0; i < count; ++i) {
                mAudio->mInputEvents->addPluginEvent(*this, *getInputEvent(i));
            }
            data.inputEvents = mAudio->mInputEvents;
        }
        if (mAudio->mNoteOutput) {
            data.outputEvents = mAudio->mOutputEvents;
        }
        fillProcessContext();
        // An exception from the plug-in must not escape on the audio thread. It is reported, and
        // what the plug-in had written until then is still transferred below.
        try {
            // What the plug-in does inside its own call is its own: the trap is for our code.
            PluginCodeScope pluginCode(*this, kProcessCall);
            mProcessor->process(data);
        } catch (...) {
            reportMisbehavingFromAudioThread(kProcessThrewKind,
                                             "IAudioProcessor::process() threw an exception");
        }
        if (mAudio->mNoteOutput) {
            transferOutputEvents();
        }
        transferOutputParameterChanges();
        if (mUpdateQueue) {
            mUpdateQueue->publish(); // host automation and the plug-in's output values, in one batch per block
        }
        // Points left in the lists would be applied again in the next block.
        mInputChanges->clear();
        mOutputChanges->clear();
    }
    return silenceResult(frames, inputActive);
}

bool Vst3PluginInstance::canProcess32BitSamples() {
    PluginCodeScope pluginCode(*this, kControlCall);
    return mProcessor->canProcessSampleSize(kSample32) == kResultOk;
}

void Vst3PluginInstance::sendTransportState() {
    if (!mTransportStateListener) {
        return;
    }
    PluginCodeScope pluginCode(*this, kControlCall);
    const Vst3Transport& t = mTransport;
    // Zero is a valid position, so a negative value means there is nothing to tell. When both are
    // set, the first wins and the second is not sent.
    if (t.mFirstStateValue >= 0) {
        mTransportStateListener->setTransportPosition(true, t.mFirstStateValue);
    } else if (t.mSecondStateValue >= 0) {
        mTransportStateListener->setTransportPosition(false, t.mSecondStateValue);
    }
    // mTransportBits holds the flags last sent, so the listener is called for a flag only when it
    // changes and not in each block.
    const bool first = (t.mFlags & 0x100) != 0;
    const bool second = (t.mFlags & 0x80) != 0;
    if (first != mTransportBits[0]) {
        mTransportBits[0] = first;
        mTransportStateListener->setFirstTransportFlag(first);
    }
    if (second != mTransportBits[1]) {
        mTransportBits[1] = second;
        mTransportStateListener->setSecondTransportFlag(second);
    }
}

void Vst3PluginInstance::addPoint(ParamID id, int32 sampleOffset, double value) {
    int32 index = 0;
    if (IParamValueQueue* queue = mInputChanges->addParameterData(id, index)) {
        queue->addPoint(sampleOffset, value, index);
    }
}

void Vst3PluginInstance::transferInputParameterChanges() {
    PluginNativeAudioContext* context = nativeAudioContext();
    if (!context) {
        return;
    }
    // exchange() takes the request exactly once, even though blocks keep coming. The program goes
    // in at offset 0, ahead of this block's other changes.
    if (mPendingProgram.exchange(false)) {
        queueProgramChange(mPendingProgramIndex.load(), 0);
    }
    const int32 count = context->mParameterChangeCount
                            ? std::clamp(*context->mParameterChangeCount, 0,
                                         PluginNativeAudioContext::kMaxParameterChanges)
                            : 0;
    const int32 parameterCount = static_cast<int32>(mIdByIndex.size());
    IParamValueQueue* queue = nullptr;
    ParamID previous = 0;
    for (int32 i = 0; i < count; ++i) {
        const PluginParameterChange& change = context->mParameterChanges[i];
        // An index beyond the table belongs to no parameter listed now and is skipped.
        if (change.mNativeIndex >= parameterCount) {
            continue;
        }
        const ParamID id = mIdByIndex[change.mNativeIndex];
        // Consecutive changes of one parameter reuse the queue found for the first. The test on
        // queue is needed besides the id comparison, because 0, the start value of previous, can
        // be a real id.
        if (!queue || id != previous) {
            int32 index = 0;
            queue = mInputChanges->addParameterData(id, index);
            previous = id;
        }
        // The low 15 bits are the sample offset and the top bit is a flag: 0x8040 means offset 64
        // without an update for the controller, 0x0040 the same offset with one.
        const int32 offset = change.mOffsetAndFlag & 0x7FFF;
        if (queue && queue->getPointCount() < kMaxPointsPerParameter) {
            int32 pointIndex = 0;
            queue->addPoint(offset, change.mValue, pointIndex); // replaces a point at the same offset
        }
        // The processor gets the value through the queue above, the controller through
        // mUpdateQueue. This also happens when the point limit was reached, so the controller
        // still follows.
        if ((change.mOffsetAndFlag & 0x8000) == 0 && getParameterByIndex(change.mNativeIndex) && mUpdateQueue) {
            mUpdateQueue->push(change.mNativeIndex, change.mValue);
        }
    }
}

void Vst3PluginInstance::fillProcessContext() {
    ProcessContext& c = mAudio->mProcessContext;
    const Vst3Transport& t = mTransport;
    // Starting from an empty context leaves nothing of the previous block, such as an old cycle
    // range. Below, invalid input is replaced by usable numbers as well as losing its validity
    // bit, for plug-ins that do not look at the bits.
    c = ProcessContext{};
    c.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid | ProcessContext::kProjectTimeMusicValid;
    if (t.mFlags & 0x1) {
        c.state |= ProcessContext::kPlaying;
    }
    if (t.mFlags & 0x20) {
        c.state |= ProcessContext::kRecording;
    }
    if (t.mFlags & 0x10) {
        c.state |= ProcessContext::kCycleActive | ProcessContext::kCycleValid;
        c.cycleStartMusic = t.mLoopStart;
        c.cycleEndMusic = t.mLoopEnd;
    }
    c.tempo = t.mTempo;
    // The negated comparison also catches NaN. A tempo of 0 therefore gives 110 with kTempoValid
    // cleared.
    if (!(t.mTempo >= 1.0)) {
        c.state &= ~static_cast<uint32>(ProcessContext::kTempoValid);
        c.tempo = 110.0;
    }
    c.sampleRate = host().sampleRate();
    c.timeSigNumerator = t.mNumerator;
    c.timeSigDenominator = t.mDenominator;
    // A zero in either part could lead the plug-in into a division by zero, so it gets 4/4, marked
    // as not valid.
    if (t.mNumerator == 0 || t.mDenominator == 0) {
        c.timeSigNumerator = 4;
        c.timeSigDenominator = 4;
        c.state &= ~static_cast<uint32>(ProcessContext::kTimeSigValid);
    }
    // Converting an infinite or NaN double to an integer is undefined, so such a time becomes 0.
    c.systemTime = std::isfinite(t.mSystemTime) ? static_cast<int64>(t.mSystemTime) : 0;
    c.projectTimeSamples = t.mSamplePosition;
    c.projectTimeMusic = t.mQuarterPosition;
}

void Vst3PluginInstance::transferOutputEvents() {
    PluginNativeAudioContext* context = nativeAudioContext();
    if (!context || !context->mOutputEvents || !context->mOutputEventCount) {
        return;
    }
    int32& count = *context->mOutputEventCount;
    // Offsets are forced into the block: with a block size of 512, 600 becomes 511 and -3 becomes
    // 0. The outer max keeps the upper bound from falling below 0 when the block size is 0.
    const int32 limit = std::max(0, host().blockSize() - 1);
    Vst3EventList& list = *mAudio->mOutputEvents;
    for (int32 i = 0; i < list.getEventCount() && count < PluginNativeAudioContext::kMaxEvents; ++i) {
        Event e{};
        list.getEvent(i, e);
        PluginAudioEvent out{};
        out.mSampleOffset = static_cast<std::uint16_t>(std::clamp(e.sampleOffset, 0, limit));
        switch (e.type) {
        case Event::kNoteOnEvent:
        case Event::kNoteOffEvent: {
            const bool on = e.type == Event::kNoteOnEvent;
            out.mKind = on ? 2 : 3;
            out.mData[0] = static_cast<std::uint8_t>((on ? e.noteOn.channel : e.noteOff.channel) & 0xF);
            out.mData[1] = static_cast<std::uint8_t>(on ? e.noteOn.pitch : e.noteOff.pitch);
            const float velocity = on ? e.noteOn.velocity : e.noteOff.velocity;
            std::memcpy(out.mData + 4, &velocity, 4);
            break;
        }
        // Unlike the note events, this kind stores channel and pitch as 16-bit values at bytes 0
        // and 2; the pressure follows as a float at byte 4.
        case Event::kPolyPressureEvent: {
            out.mKind = 4;
            const std::uint16_t channel = static_cast<std::uint16_t>(e.polyPressure.channel & 0xF);
            const std::uint16_t pitch = static_cast<std::uint16_t>(e.polyPressure.pitch);
            std::memcpy(out.mData, &channel, 2);
            std::memcpy(out.mData + 2, &pitch, 2);
            std::memcpy(out.mData + 4, &e.polyPressure.pressure, 4);
            out.mData[8] = 4;
            break;
        }
        case Event::kLegacyMIDICCOutEvent: {
            const LegacyMIDICCOutEvent& cc = e.midiCCOut;
            const auto channel = static_cast<std::uint8_t>(cc.channel & 0xF);
            // Ordinary controllers become a three-byte MIDI message: controller 7 on channel 2
            // gives 0xB2, 7 and the value. Channel pressure and pitch bend have numbers above 127
            // and use the status bytes 0xD0 and 0xE0 plus the channel.
            if (cc.controlNumber < 128) {
                out.mData[0] = static_cast<std::uint8_t>(0xB0 + channel);
                out.mData[1] = cc.controlNumber & 0x7F;
                out.mData[2] = static_cast<std::uint8_t>(cc.value & 0x7F);
            } else if (cc.controlNumber == kChannelPressure || cc.controlNumber == kPitchBend) {
                out.mData[0] = static_cast<std::uint8_t>((cc.controlNumber == kPitchBend ? 0xE0 : 0xD0) + channel);
                out.mData[1] = static_cast<std::uint8_t>(cc.value & 0x7F);
                out.mData[2] = static_cast<std::uint8_t>(cc.value2 & 0x7F);
            } else {
                // Skips the store at the end of the loop, so an event without a counterpart takes
                // no slot.
                continue;
            }
            out.mKind = 0;
            break;
        }
        default: continue;
        }
        context->mOutputEvents[count++] = out;
    }
}

void Vst3PluginInstance::transferOutputParameterChanges() {
    if (!mUpdateQueue) {
        return;
    }
    for (int32 q = 0; q < mOutputChanges->getParameterCount(); ++q) {
        IParamValueQueue* queue = mOutputChanges->getParameterData(q);
        const int32 points = queue ? queue->getPointCount() : 0;
        if (points <= 0) {
            continue;
        }
        int32 offset = 0;
        double value = 0;
        // The controller holds one value and not the curve within the block, so only the last
        // point counts: of points at 0, 100 and 400, the one at 400 is passed on.
        queue->getPoint(points - 1, offset, value);
        const int32 index = indexOfParameterId(queue->getParameterId());
        if (index >= 0) {
            mUpdateQueue->push(index, value);
        }
    }
}

// Tells the caller whether the output can be taken as silent. With a tail of 4800 samples, a
// latency of 256 and silent blocks of 512, nine blocks make 4608 frames and give kTail; the tenth
// makes 5120, which exceeds 5056, and gives kOutputSilent.
int32 Vst3PluginInstance::silenceResult(int32 frames, bool inputActive) {
    if (inputActive) {
        mSilentFrames = 0;
        return kKeepProcessing;
    }
    // Adds in 64 bits and stops at the largest int32, so a long silence does not wrap to a
    // negative count.
    mSilentFrames = static_cast<int32>(std::min<base::core::int64>(static_cast<base::core::int64>(mSilentFrames) +
                                                                       std::max(frames, 0),
                                                                   0x7FFFFFFF));
    // While an editor window exists the plug-in keeps running without input, so its display goes
    // on receiving output.
    if (mEditorWindow || !mProcessor) {
        return kKeepProcessing;
    }
    const uint32 tail = mProcessor->getTailSamples();
    if (tail == kInfiniteTail) {
        return kKeepProcessing;
    }
    if (tail == 0) {
        return kOutputSilent;
    }
    const base::core::int64 latency = mAudio ? mAudio->mLatency : 0;
    return mSilentFrames > static_cast<base::core::int64>(tail) + latency ? kOutputSilent : kTail;
}

// ---- Event conversion (audio thread) ---------------------------------------------------------------------------

bool Vst3PluginInstance::findMidiMappedParameter(int16 channel, int32 controller, ParamID& id) {
    // Ordinary controllers share one map with the channel folded into the key: controller 7 on
    // channel 2 is 7 + 2 * 256 = 519. Channel pressure and pitch bend exist once per channel, so
    // the channel alone is the key. The keys must match those rebuildMidiMappings() writes. On
    // false, id is untouched.
    const std::unordered_map<int32, ParamID>* map = &mControllerMidiMap;
    int32 key = controller + channel * 256;
    if (controller == kChannelPressure) {
        map = &mAftertouchMidiMap;
        key = channel;
    } else if (controller == kPitchBend) {
        map = &mPitchBendMidiMap;
        key = channel;
    }
    const auto found = map->find(key);
    if (found == map->end()) {
        return false;
    }
    id = found->second;
    return true;
}

// Sends the value both ways, to the processor as a point at its offset and to the controller
// through mUpdateQueue, so the halves do not drift apart. An id without an index reaches only the
// processor.
void Vst3PluginInstance::midiMappedParameterChanged(ParamID id, int32 sampleOffset, double value) {
    addPoint(id, sampleOffset, value);
    const int32 index = indexOfParameterId(id);
    if (index >= 0 && mUpdateQueue) {
        mUpdateQueue->push(index, value);
    }
}

// Turns a program number into a normalized value: with a maximum of 100, program 25 is sent as
// 0.25. Numbers outside 0 to getProgramCount() - 1 are ignored, and without a program parameter
// nothing is queued.
void Vst3PluginInstance::queueProgramChange(int32 program, int32 sampleOffset) {
    if (!mProgramParameter || program < 0 || program >= getProgramCount()) {
        return;
    }
    double value = static_cast<double>(program) / mProgramParameter->mMaximum;
    value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    addPoint(static_cast<ParamID>(mProgramParameter->mId), sampleOffset, value);
    if (mUpdateQueue) {
        mUpdateQueue->push(mProgramParameter->mNativeIndex, value);
    }
    mProgramChanged.store(true, std::memory_order_relaxed); // the main thread's next flush marks the values
}

// Answers from the copy defineParameters() took, without calling the controller. On false the
// outputs keep their old values.
bool Vst3PluginInstance::volumeExpressionRange(double& minimum, double& defaultValue, double& maximum) {
    if (!mHasVolumeExpression) {
        return false;
    }
    minimum = mVolumeExpression.minimum;
    defaultValue = mVolumeExpression.defaultValue;
    maximum = mVolumeExpression.maximum;
    return true;
}

// ---- Parameters ------------------------------------------------------------------------------------------------

int32 Vst3PluginInstance::indexOfParameterId(ParamID id) const {
    // For an id listed more than once, this is the index that became an automatable parameter, or
    // the first one if none did.
    const auto found = mIndexById.find(id);
    return found == mIndexById.end() ? -1 : found->second;
}

bool Vst3PluginInstance::findParameterIndex(ParamID id, int32& index) const {
    index = indexOfParameterId(id);
    return index >= 0;
}

// Shifts the complaint by kFirstHostComplaintKind; the direct calls to
// PluginInstance::reportMisbehaving() in this class pass their kinds unshifted.
void Vst3PluginInstance::reportMisbehaving(Complaint complaint, const String& text, bool logAlways) {
    PluginInstance::reportMisbehaving(kFirstHostComplaintKind + static_cast<int32>(complaint), text, logAlways);
}

void Vst3PluginInstance::reportComplaintFromAudioThread(Complaint complaint, const char* text) {
    reportMisbehavingFromAudioThread(kFirstHostComplaintKind + static_cast<int32>(complaint), text);
}

// Clears info first, so fields the plug-in does not fill are zero. mController must be set; the
// callers here test it.
bool Vst3PluginInstance::getParameterInfo(int32 index, ParameterInfo& info) {
    std::memset(&info, 0, sizeof(info));
    const tresult result = mController->getParameterInfo(index, info);
    if (result != kResultOk) {
        PluginInstance::reportMisbehaving(kParameterInfoKind,
                                          String("IEditController::getParameterInfo(" + std::to_string(index) +
                                                 ") failed with error code: " + std::to_string(result)));
        return false;
    }
    return true;
}

// Takes the program list of the first unit only; -1 means there is none. The program parameter is
// forgotten too, since defineParameters() chooses it again for the current list.
void Vst3PluginInstance::readProgramListId() {
    mProgramListId = -1;
    mProgramParameter = nullptr;
    UnitInfo unit{};
    if (mUnitInfo && mUnitInfo->getUnitCount() > 0 && mUnitInfo->getUnitInfo(0, unit) == kResultOk) {
        mProgramListId = unit.programListId;
    }
}

// Asks for the parameter behind each controller on 16 channels. assigned collects the ids of all
// event buses, so defineParameters() can keep such parameters out of the visible list. The lookup
// maps take bus 0 alone, as their keys hold no bus number.
void Vst3PluginInstance::rebuildMidiMappings(std::vector<ParamID>& assigned) {
    mControllerMidiMap.clear();
    mAftertouchMidiMap.clear();
    mPitchBendMidiMap.clear();
    if (mMidiMapping) {
        for (int32 bus = 0; bus < busCount(kEvent, kInput); ++bus) {
            for (int16 channel = 0; channel < 16; ++channel) {
                // In VST 3 the numbers for channel pressure and pitch bend follow directly after
                // 127, so the last branch below can only be pitch bend.
                for (int16 controller = 0; controller <= kPitchBend; ++controller) {
                    ParamID id = 0;
                    if (mMidiMapping->getMidiControllerAssignment(bus, channel, controller, id) != kResultOk) {
                        continue;
                    }
                    assigned.push_back(id);
                    if (bus != 0) {
                        continue;
                    }
                    if (controller < 128) {
                        mControllerMidiMap[controller + channel * 256] = id;
                    } else if (controller == kChannelPressure) {
                        mAftertouchMidiMap[channel] = id;
                    } else {
                        mPitchBendMidiMap[channel] = id;
                    }
                }
            }
        }
    }
    // Records whether a pitch-bend target is automatable; if so, defineParameters() leaves out
    // automatable ids among the MIDI assignments without complaint.
    mPitchBendParameterAutomatable = false;
    if (mPitchBendMidiMap.empty()) {
        return;
    }
    for (int32 i = 0; i < mController->getParameterCount() && !mPitchBendParameterAutomatable; ++i) {
        ParameterInfo info{};
        if (mController->getParameterInfo(i, info) != kResultOk || !(info.flags & ParameterInfo::kCanAutomate)) {
            continue;
        }
        for (const auto& entry : mPitchBendMidiMap) {
            if (entry.second == info.id) {
                mPitchBendParameterAutomatable = true;
                break;
            }
        }
    }
}

// Rebuilds the tables that link indexes, ids and visible parameters; an index is a position in the
// plug-in's own list. An entry typically ends as a visible automatable parameter, as the program
// parameter, as a MIDI helper that is left out, or as a plain entry of mNotAutomatable. MIDI
// assignments and program list are read before the loop because it sorts by them.
void Vst3PluginInstance::defineParameters() {
    mIndexById.clear();
    mIdByIndex.clear();
    mNotAutomatable.clear();
    if (!mController) {
        setReportedParameterCount(0);
        return;
    }
    int32 count = mController->getParameterCount();
    if (count < 0) {
        errorLine("Plugin " + getName().toStdString() + " reported invalid parameter count: " + std::to_string(count));
    }
    if (count > kMaxParameters) {
        errorLine("Plugin " + getName().toStdString() + " reports more parameter than Ostrel can manage: " +
                  std::to_string(count) + ". Shrinking the parameter count to: " + std::to_string(kMaxParameters));
        count = kMaxParameters;
    }
    count = std::max(count, 0);
    mIdByIndex.assign(static_cast<std::size_t>(count), 0);
    // Starting at 0 means that getNotAutomatableParameterValues() first reports the values that
    // differ from 0.
    mLastNotAutomatableValues.assign(static_cast<std::size_t>(count), 0.0f);
    setReportedParameterCount(count);
    std::vector<ParamID> assigned;
    rebuildMidiMappings(assigned);
    readProgramListId();
    std::vector<ParamID> duplicates;
    // Withdraws an id from its MIDI role, in assigned and in the three lookup maps, so controllers
    // no longer move that parameter. erase() returns the next iterator, which is why the loop
    // header does not advance.
    auto forget = [&](ParamID id) {
        assigned.erase(std::remove(assigned.begin(), assigned.end(), id), assigned.end());
        for (auto* map : {&mControllerMidiMap, &mAftertouchMidiMap, &mPitchBendMidiMap}) {
            for (auto it = map->begin(); it != map->end();) {
                it = it->second == id ? map->erase(it) : std::next(it);
            }
        }
    };
    for (int32 h = 0; h < count; ++h) {
        ParameterInfo info{};
        if (!getParameterInfo(h, info)) {
            continue;
        }
        const ParamID id = info.id;
        mIdByIndex[h] = id;
        // The first index with an id holds the map entry for now; a later definition may take it
        // over below. Each repeated id is noted once for the report at the end.
        const bool duplicate = mIndexById.count(id) != 0;
        if (!duplicate) {
            mIndexById[id] = h;
        } else if (std::find(duplicates.begin(), duplicates.end(), id) == duplicates.end()) {
            duplicates.push_back(id);
        }
        // Program changes count only in unit 0 and only with a program list, which supplies the
        // names. They are kept apart from the automatable parameters because programs go through
        // queueProgramChange().
        const bool programChange =
            mProgramListId != -1 && info.unitId == 0 && (info.flags & ParameterInfo::kIsProgramChange);
        const bool automatable = (info.flags & ParameterInfo::kCanAutomate) &&
                                 !(info.flags & ParameterInfo::kIsReadOnly) && !programChange;
        if (std::find(assigned.begin(), assigned.end(), id) != assigned.end()) {
            // An assigned id is normally a helper that exists to receive MIDI, so it is not shown.
            // If it is automatable and no pitch-bend target is, it is treated as a genuine
            // parameter: the plug-in is reported and the MIDI link is cut.
            if (!automatable || mPitchBendParameterAutomatable) {
                continue;
            }
            PluginInstance::reportMisbehaving(kMidiParameterKind,
                                              String("Listed an automatable parameter as a MIDI parameter: ParamID = " +
                                                     std::to_string(id) + " index = " + std::to_string(h)));
            forget(id);
        }
        // A hidden parameter is not shown but still reaches mNotAutomatable below, so its value is
        // watched.
        if (!(info.flags & ParameterInfo::kIsHidden) && (automatable || programChange)) {
            SmartPtr<PluginParameterInfo> parameter = createParameterInfo(h, static_cast<int32>(id));
            if (automatable) {
                if (!findParameterById(static_cast<int32>(id))) {
                    addParameter(parameter);
                    // Suppose id 40 is hidden at index 2 and automatable at index 5:
                    // mIndexById[40] changes from 2 to 5, and the entry (2, 40) leaves
                    // mNotAutomatable, so the value is not reported along two paths.
                    if (duplicate) {
                        // The earlier definition was not exposed: this one takes the id over.
                        mIndexById[id] = h;
                        forget(id);
                        mNotAutomatable.erase(std::remove_if(mNotAutomatable.begin(), mNotAutomatable.end(),
                                                             [id](const auto& entry) { return entry.second == id; }),
                                              mNotAutomatable.end());
                    }
                }
                continue;
            }
            // The first match becomes the program parameter. It also falls through to
            // mNotAutomatable, so changes the plug-in makes to it are noticed.
            if (!mProgramParameter) {
                mProgramParameter = parameter;
            }
        }
        mNotAutomatable.emplace_back(h, id);
    }
    ProcessorToEditorParamUpdateQueue::ensure(mUpdateQueue, count);
    // Cached for volumeExpressionRange(); without such an expression the range stays all zero.
    NoteExpressionTypeInfo volume{};
    mHasVolumeExpression = hasNoteExpression(0, 0, kVolumeTypeID, &volume);
    mVolumeExpression = volume.valueDesc;
    if (host().isTracing()) {
        base::core::standardOutputStream().writeLine(String("Parameter count: " + std::to_string(parameters().size()) +
                                                            " Plugin parameter count: " + std::to_string(count)));
    }
    if (!duplicates.empty()) {
        std::string text = "Multiple definitions of parameters with the same parameter id were found for the "
                           "following parameter ids: ";
        for (ParamID id : duplicates) {
            text += std::to_string(id);
        }
        PluginInstance::reportMisbehaving(kDuplicateIdKind, String(text));
    }
}

// On failure the parameter keeps what it had. The step count decides its type: 0 is continuous, 1
// is a switch, and more is a stepped value with the step count as maximum, so 4 allows the values
// 0 to 4.
void Vst3PluginInstance::fillParameterInfo(PluginParameterInfo& parameter) {
    ParameterInfo info{};
    if (!mController || !getParameterInfo(parameter.mNativeIndex, info)) {
        return;
    }
    const bool readOnly = (info.flags & ParameterInfo::kIsReadOnly) != 0;
    parameter.assign(stringFromString128(info.title), stringFromString128(info.shortTitle), String(),
                     stringFromString128(info.units), readOnly,
                     (info.flags & ParameterInfo::kCanAutomate) && !readOnly, info.stepCount == 1,
                     info.stepCount > 1, 0, info.stepCount, info.defaultNormalizedValue);
}

String Vst3PluginInstance::getParameterText(PluginParameterInfo& info) {
    if (!mController) {
        return String();
    }
    return computeParameterTextFromNormalizedValue(info,
                                                   mController->getParamNormalized(static_cast<ParamID>(info.mId)));
}

String Vst3PluginInstance::computeParameterTextFromNormalizedValue(PluginParameterInfo& info, double value) {
    String128 text = {};
    if (!mController ||
        mController->getParamStringByValue(static_cast<ParamID>(info.mId), value, text) != kResultOk) {
        return String();
    }
    return stringFromString128(text);
}

double Vst3PluginInstance::getParameterValue(int32, int32 id) {
    return mController ? mController->getParamNormalized(static_cast<ParamID>(id)) : 0.0;
}

double Vst3PluginInstance::computeParameterNormalizedValueFromText(PluginParameterInfo& info, const String& text) {
    if (!mController) {
        throw PluginException(String("VST 3 plug-in does not have an edit controller so cannot determine parameter "
                                     "value from text"));
    }
    // The interface takes a non-const pointer, so the text gets a buffer of its own.
    std::u16string units = text.toStdU16String();
    double value = 0;
    if (mController->getParamValueByString(static_cast<ParamID>(info.mId), units.data(), value) != kResultOk) {
        throw PluginException(String("Could not get parameter value from string"));
    }
    // The negated form also rejects NaN, which would slip through a test for below 0 or above 1.
    if (!(value >= 0.0 && value <= 1.0)) {
        throw PluginException(String("Plug-in normalized value from text is not in the range 0...1"));
    }
    return value;
}

// An index without a visible parameter is announced separately by its position in the plug-in's
// list, because there is no parameter object whose position could be sent.
void Vst3PluginInstance::parameterChangedByPlugin(int32 nativeIndex, double value) {
    PluginInstance::parameterChangedByPlugin(nativeIndex, value);
    if (nativeIndex >= 0 && nativeIndex < static_cast<int32>(mIdByIndex.size()) && !getParameterByIndex(nativeIndex)) {
        SmartPtr<Notification> notification = makeNotification(Notification::kUpdateNotAutomatableParameterValue);
        notification->mPosition = nativeIndex;
        notification->mValue = static_cast<float>(value);
        postNotification(notification);
    }
}

// Polls the entries of mNotAutomatable and returns those changed since the last call, or a null
// pointer if there are none. Comparison is in float, the form stored and sent, so a smaller change
// is not reported.
SmartPtr<NotAutomatableParameterValues> Vst3PluginInstance::getNotAutomatableParameterValues() {
    SmartPtr<NotAutomatableParameterValues> values;
    for (const auto& [index, id] : mNotAutomatable) {
        const float value = mController ? static_cast<float>(mController->getParamNormalized(id)) : 0.0f;
        float& last = mLastNotAutomatableValues[static_cast<std::size_t>(index)];
        // NaN differs even from itself, so without this test such a value would be reported on
        // each call.
        if (std::isnan(value) || std::isnan(last) || value == last) {
            continue;
        }
        if (!values) {
            values = SmartPtr<NotAutomatableParameterValues>(new NotAutomatableParameterValues());
        }
        values->mEntries.push_back({index, value});
        last = value;
    }
    return values;
}

void Vst3PluginInstance::flushDeferredMessages() {
    // Comes before the base class flush, so the marking for a program change is in place when that
    // runs.
    if (mProgramChanged.exchange(false, std::memory_order_relaxed)) {
        markParameterValuesChanged();
    }
    PluginInstance::flushDeferredMessages();
    // Hands the values collected on the audio thread to the controller, which VST 3 expects to be
    // called on the main thread. The lambda captures nothing and gets the instance through the
    // context pointer.
    if (mUpdateQueue && mUpdateQueue->isReady()) {
        mUpdateQueue->drain(this, [](void* context, int32 index, double value) {
            static_cast<Vst3PluginInstance*>(context)->applyParameterUpdate(index, value);
        });
    }
}

void Vst3PluginInstance::applyParameterUpdate(int32 index, double value) {
    if (!mController) {
        return;
    }
    if (PluginParameterInfo* info = getParameterByIndex(index)) {
        // While a control is being edited, a queued value would pull it away from the user;
        // read-only parameters are the plug-in's own to set.
        if (info->mInEdit || info->mReadOnly) {
            return;
        }
        const auto id = static_cast<ParamID>(info->mId);
        // A controller with the host-editing interface is told when a change to a visible but not
        // automatable parameter begins and ends; otherwise the value is simply set.
        if (mHostEditing && !info->mAutomatable) {
            mHostEditing->beginEditFromHost(id);
            mController->setParamNormalized(id, value);
            mHostEditing->endEditFromHost(id);
        } else {
            mController->setParamNormalized(id, value);
        }
    } else if (index >= 0 && index < static_cast<int32>(mIdByIndex.size())) {
        // No parameter object exists for this index, so the id comes from the table; hidden
        // parameters stay in step this way.
        mController->setParamNormalized(mIdByIndex[static_cast<std::size_t>(index)], value);
    }
}

bool Vst3PluginInstance::supportsNoteExpressions() {
    for (NoteExpressionTypeID type : {kVolumeTypeID, kPanTypeID, kTuningTypeID, kBrightnessTypeID}) {
        if (hasNoteExpression(0, 0, type)) {
            return true;
        }
    }
    return false;
}

// Searches the plug-in's list in order. found is written only on success, and defineParameters()
// relies on this for its zeroed range.
bool Vst3PluginInstance::hasNoteExpression(int32 bus, int32 channel, NoteExpressionTypeID typeId,
                                           NoteExpressionTypeInfo* found) {
    if (!mNoteExpressionController) {
        return false;
    }
    const int32 count = mNoteExpressionController->getNoteExpressionCount(bus, static_cast<int16>(channel));
    for (int32 i = 0; i < count; ++i) {
        NoteExpressionTypeInfo info{};
        if (mNoteExpressionController->getNoteExpressionInfo(bus, static_cast<int16>(channel), i, info) ==
                kResultOk &&
            info.typeId == typeId) {
            if (found) {
                *found = info;
            }
            return true;
        }
    }
    return false;
}

// ---- Programs --------------------------------------------------------------------------------------------------

int32 Vst3PluginInstance::getProgramCount() {
    // Needs both the program parameter and a program list; while either is missing the count is 0,
    // and queueProgramChange() and setCurrentProgram() ignore their requests.
    return mProgramParameter && mProgramListId != -1 ? mProgramParameter->mMaximum : 0;
}

String Vst3PluginInstance::getProgramName(int32 index) {
    if (mProgramListId == -1 || !mUnitInfo) {
        return String();
    }
    String128 name = {};
    String text;
    if (mUnitInfo->getProgramName(mProgramListId, index, name) == kResultOk) {
        text = stringFromString128(name);
    }
    // A missing name is replaced by a number counted from 1: index 0 gives "Program 1".
    return text.isEmpty() ? String("Program " + std::to_string(index + 1)) : text;
}

void Vst3PluginInstance::setCurrentProgramAt(int32 program, int32 sampleOffset) {
    queueProgramChange(program, sampleOffset);
}

void Vst3PluginInstance::setCurrentProgram(int32 program) {
    if (mProgramParameter && program >= 0 && program < getProgramCount()) {
        // The index is stored before the flag, so a block that sees the flag also reads the new
        // index. A second request before the next block replaces the first.
        mPendingProgramIndex = program;
        mPendingProgram = true;
    }
}

// ---- Presets ---------------------------------------------------------------------------------------------------

void Vst3PluginInstance::savePreset(const String& path) {
    FileStreamWithCloseMethod* stream = FileStreamWithCloseMethod::openForWriting(path);
    struct Release {
        FileStreamWithCloseMethod* stream;
        ~Release() { stream->release(); }
    } release{stream};
    const bool ok = Vst3PresetFile::savePreset(stream, mClassId, mComponent.get(), mController.get());
    // Closed explicitly because closing can throw, and a write error found there must reach the
    // caller; the guard above still releases the stream.
    stream->close();
    if (!ok) {
        throw IOException(String("Error saving VST3 preset: " + path.toStdString()));
    }
}

// The form of path picks one of four ways: a .vstpreset file, a container and preset name split by
// a line feed, the plug-in's own loader, or the raw file contents as controller state. A way that
// fails does not fall back to the next.
void Vst3PluginInstance::loadPreset(const String& path) {
    if (path.endsWith(String(".vstpreset"))) {
        FileStreamWithCloseMethod* stream = FileStreamWithCloseMethod::openForReading(path);
        if (!stream) {
            throw IOException(String("Error opening VST3 preset for reading: " + path.toStdString()));
        }
        const bool ok = Vst3PresetFile::loadPreset(stream, mClassId, mComponent.get(), mController.get());
        // The stream was only read, so a failure to close it says nothing about the loaded preset.
        try {
            stream->close();
        } catch (const IOException&) {
        }
        stream->release();
        // Comes before the result test, because a load that reports failure may already have
        // changed values, and for the vendor below the report is disregarded.
        markParameterValuesChanged();
        if (!ok) {
            if (getVendor().equals("Waves")) {
                errorLine("Could not load preset for Waves plug-in - ignoring as they incorrectly report this: " +
                          path.toStdString());
                return;
            }
            throw IOException(String("Error loading VST3 preset: " + path.toStdString()));
        }
        return;
    }
    const int32 lineFeed = path.indexOf(U'\n');
    // Both parts must be non-empty. In "bank\nPad" the line feed is at 4, so the container is
    // characters 0 to 3 and the name starts at 5. Otherwise the text is treated as an ordinary
    // path.
    if (lineFeed != String::NOT_FOUND && lineFeed > 0 && lineFeed < path.length() - 1) {
        if (!mPresetContainerFileLoading) {
            throw IOException(String("Cannot load a preset from within a container file as the "
                                     "IPresetContainerFileLoading interface is not supported"));
        }
        const std::u16string container = path.substring(0, lineFeed).toStdU16String();
        const std::u16string name = path.substring(lineFeed + 1).toStdU16String();
        String128 error = {};
        if (!mPresetContainerFileLoading->loadPresetFromContainer(container.c_str(), name.c_str(), error)) {
            throw IOException(stringFromString128(error));
        }
        return;
    }
    if (mPresetFileLoading) {
        const std::u16string units = path.toStdU16String();
        String128 error = {};
        if (!mPresetFileLoading->loadPreset(units.c_str(), error)) {
            throw IOException(stringFromString128(error));
        }
        return;
    }
    std::ifstream file(path.toStdString(), std::ios::binary);
    if (!file) {
        throw IOException(String("Could not open " + path.toStdString()));
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The extra zero gives data() a valid address even for an empty file; it is not counted in the
    // stream's size.
    bytes.push_back(0);
    auto* stream = new Vst3MemoryStream(bytes.data(), bytes.size() - 1);
    const tresult result = mController ? mController->setState(stream) : kNotInitialized;
    stream->release();
    if (result != kResultOk) {
        throw IOException(String("Error setting state from contents of preset file"));
    }
    markParameterValuesChanged();
}

// ---- Context menus ---------------------------------------------------------------------------------------------

IContextMenu* Vst3PluginInstance::createParameterContextMenuFromAnyThread(ParamID id) {
    // Waiting here would block the very thread that has to build the menu, so it is built
    // directly.
    if (isMainThread()) {
        return buildParameterContextMenu(id);
    }
    // Waits for the main thread, bounded: a host that never runs the action gives the plug-in no menu. Whoever
    // claims the rendezvous first decides: the waiter by giving up, or the action by handing its menu over.
    struct Rendezvous : base::core::Object {
        base::core::Semaphore done;
        std::atomic<Vst3ParameterContextMenu*> menu{nullptr};
        std::atomic<bool> claimed{false};
    };
    // Reference-counted because either side may finish last: after a timeout the action still
    // finds the object alive. self does the same for the instance.
    SmartPtr<Rendezvous> rendezvous(new Rendezvous());
    SmartPtr<Vst3PluginInstance> self(this);
    host().asyncExec([self, rendezvous, id] {
        Vst3ParameterContextMenu* menu = self->state() != kClosed ? self->buildParameterContextMenu(id) : nullptr;
        // Stored before the claim and the release, so the waiter cannot read it too early.
        rendezvous->menu.store(menu);
        if (rendezvous->claimed.exchange(true)) {
            if (menu) {
                menu->release(); // the plug-in stopped waiting for it
            }
            return;
        }
        rendezvous->done.release(1);
    });
    if (!rendezvous->done.tryAcquire(2 * PluginHost::kMaxWaitSeconds)) {
        // exchange() lets exactly one side win. If the old value is false, the waiter gave up
        // first and the action releases its menu. If it is true, the action has claimed and its
        // release of done follows, so the wait below ends soon.
        if (!rendezvous->claimed.exchange(true)) {
            errorLine("Vst3PluginInstance: the main thread built no context menu in time");
            return nullptr;
        }
        rendezvous->done.acquire(); // the action has just handed its menu over
    }
    return rendezvous->menu.load();
}

// The caller owns the returned menu and must release it. For a parameter that is not visible it
// comes back without host items.
Vst3ParameterContextMenu* Vst3PluginInstance::buildParameterContextMenu(ParamID id) {
    auto* menu = new Vst3ParameterContextMenu(*this, id);
    PluginParameterInfo* parameter = findParameterById(static_cast<int32>(id));
    if (!parameter) {
        return menu;
    }
    SmartPtr<Notification> notification = makeNotification(Notification::kCreateParameterContextMenu);
    notification->mPosition = parameter->mPosition;
    postNotification(notification);
    // The request has to go out now, because the next step takes the answer to it.
    flushNotifications();
    // Bounded: no answer from the engine leaves the menu with the plug-in's own items only.
    if (SmartPtr<ContextMenuInfo> info = host().takeCreatedContextMenu()) {
        menu->addHostItems(*info);
    }
    return menu;
}

void Vst3PluginInstance::showParameterContextMenu(ParamID id, int32 x, int32 y) {
    PluginParameterInfo* parameter = findParameterById(static_cast<int32>(id));
    if (!parameter) {
        return;
    }
    if (mEditorWindow) {
        // x and y count from the editor window and are moved by its position: (10, 20) in a window
        // at (300, 200) is sent as (310, 220). Without a window they are sent unchanged.
        int32 windowX = 0;
        int32 windowY = 0;
        mEditorWindow->getPosition(windowX, windowY);
        x += windowX;
        y += windowY;
    }
    SmartPtr<Notification> notification = makeNotification(Notification::kShowParameterContextMenu);
    notification->mPosition = parameter->mPosition;
    notification->mSecond = x;
    notification->mThird = y;
    postNotification(notification);
}

void Vst3PluginInstance::invokeParameterMenuItemAction(ParamID id, int32 actionId) {
    if (!isMainThread()) {
        // From another thread the call repeats itself on the main thread. self keeps the instance
        // alive until then, and the state test drops the action if the instance was closed
        // meanwhile.
        SmartPtr<Vst3PluginInstance> self(this);
        host().asyncExec([self, id, actionId] {
            if (self->state() != kClosed) {
                self->invokeParameterMenuItemAction(id, actionId);
            }
        });
        return;
    }
    if (PluginParameterInfo* parameter = findParameterById(static_cast<int32>(id))) {
        SmartPtr<Notification> notification = makeNotification(Notification::kInvokeParameterMenuItemAction);
        notification->mPosition = parameter->mPosition;
        notification->mSecond = actionId;
        postNotification(notification);
    }
}

void Vst3PluginInstance::invokeDebugAction(const String& name) {
    const bool show = name.equals("show-first-param-context-menu");
    const bool invoke = name.equals("invoke-first-item-in-first-param-context-menu");
    if (!show && !invoke) {
        PluginInstance::invokeDebugAction(name);
        return;
    }
    PluginParameterInfo* first = getParameterAt(0);
    if (!first) {
        return;
    }
    Vst3ParameterContextMenu* menu = buildParameterContextMenu(static_cast<ParamID>(first->mId));
    if (show) {
        menu->popup(0, 0);
    } else {
        IContextMenuItem item{};
        IContextMenuTarget* target = nullptr;
        if (menu->getItem(0, item, &target) == kResultOk && target) {
            target->executeMenuItem(item.tag);
        }
    }
    menu->release();
}

// ---- Editor ----------------------------------------------------------------------------------------------------

void Vst3PluginInstance::createView() {
    if (!mController) {
        return;
    }
    // Tries the "editor" name, then a null name, and last the view interface on the controller or
    // component itself. All of these may fail, and mView then stays empty.
    IPlugView* view = mController->createView("editor");
    if (!view) {
        view = mController->createView(nullptr);
    }
    mView.adopt(view);
    if (!mView && !mView.query(mController.get(), IPlugView_iid)) {
        mView.query(mComponent.get(), IPlugView_iid);
    }
    if (!mView) {
        return;
    }
    // The frame is set before the view is attached, because a view may ask for a new size while
    // attaching.
    mView->setFrame(static_cast<IPlugFrame*>(mHost));
    mContentScale.query(mView.get(), IPlugViewContentScaleSupport_iid);
}

// The pointer is borrowed and may be null. A failed attempt is not remembered, so the next call
// tries again.
IPlugView* Vst3PluginInstance::getOrCreateView() {
    if (!mView) {
        createView();
    }
    return mView.get();
}

bool Vst3PluginInstance::supportsViewDpiScaling() {
    getOrCreateView();
    return static_cast<bool>(mContentScale);
}

bool Vst3PluginInstance::hasEditor() {
    return mController && getOrCreateView() != nullptr;
}

bool Vst3PluginInstance::isEditorResizable() { return mView && mView->canResize() == kResultTrue; }

bool Vst3PluginInstance::checkEditorSizeConstraint(int32& width, int32& height) {
    if (!mView) {
        return false;
    }
    // The rectangle starts at 0, so its right and bottom edges are width and height. On false the
    // arguments are unchanged.
    ViewRect rect{0, 0, width, height};
    if (mView->checkSizeConstraint(&rect) != kResultOk) {
        return false;
    }
    width = rect.right;
    height = rect.bottom;
    return true;
}

void Vst3PluginInstance::closeEditor() {
    // removed() is the counterpart of attached(), so a view made only to be queried, with no
    // window, is not told. The view goes before the window it was attached to.
    if (mView && mEditorWindow) {
        mView->removed();
    }
    mContentScale.reset();
    mView.reset();
    mEditorWindow.reset();
    mEditorHidden = false;
}

void Vst3PluginInstance::editorWheel(float distance) {
    if (mView) {
        mView->onWheel(distance);
    }
}

// Translates bit by bit and drops other bits: 9, which is 1 + 8, gives kShiftKey | kAlternateKey.
int16 Vst3PluginInstance::translateModifiers(int32 modifiers) {
    int16 result = 0;
    if (modifiers & 1) {
        result |= kShiftKey;
    }
    if (modifiers & 8) {
        result |= kAlternateKey;
    }
    if (modifiers & 2) {
        result |= kCommandKey;
    }
    return result;
}

// True only when the view says it used the key; without a view the answer is false.
bool Vst3PluginInstance::editorKeyDown(int32 character, int32 virtualKey, int32 modifiers) {
    return mView && mView->onKeyDown(static_cast<char16_t>(character), static_cast<int16>(virtualKey),
                                     translateModifiers(modifiers)) == kResultTrue;
}

bool Vst3PluginInstance::editorKeyUp(int32 character, int32 virtualKey, int32 modifiers) {
    return mView && mView->onKeyUp(static_cast<char16_t>(character), static_cast<int16>(virtualKey),
                                   translateModifiers(modifiers)) == kResultTrue;
}

void Vst3PluginInstance::setEditorFocus(bool focus) {
    if (mView) {
        mView->onFocus(focus);
    }
}

void Vst3PluginInstance::adjustEditorSize(int32 size[2]) {
    if (!mView) {
        return;
    }
    // The wish goes in and what the view accepts comes out. If the view cannot be resized or
    // refuses the check, its current size is used: a fixed view of 600 by 400 turns a wish of 800
    // by 600 into 600 by 400.
    ViewRect rect{0, 0, size[0], size[1]};
    const tresult result = mView->checkSizeConstraint(&rect);
    if (mView->canResize() == kResultFalse || result != kResultOk) {
        mView->getSize(&rect);
    }
    size[0] = rect.right - rect.left;
    size[1] = rect.bottom - rect.top;
}

void Vst3PluginInstance::setContentScaleFactor(double scale) {
    if (mContentScale) {
        mContentScale->setContentScaleFactor(static_cast<float>(scale));
    }
}

bool Vst3PluginInstance::getPluginSize(int32& width, int32& height) {
    if (!mView) {
        return false;
    }
    ViewRect rect{};
    if (logUnexpectedResult(mView->getSize(&rect), "Vst3PluginInstance::getPluginSize") != kResultOk) {
        return false;
    }
    // Subtracts in 64 bits, since edges far apart could overflow int32. Sides outside 10 to 16000
    // are refused, and width and height then keep their old values.
    const base::core::int64 w = static_cast<base::core::int64>(rect.right) - rect.left;
    const base::core::int64 h = static_cast<base::core::int64>(rect.bottom) - rect.top;
    if (w < 10 || w > 16000 || h < 10 || h > 16000) {
        errorLine("IPlugView::getSize returned invalid size: " + std::to_string(w) + ", " + std::to_string(h));
        return false;
    }
    width = static_cast<int32>(w);
    height = static_cast<int32>(h);
    return true;
}

void Vst3PluginInstance::attachEditor(PluginWindow& window) {
    if (!mView) {
        return;
    }
    // The X11 form of the platform type: the parent is an X window id.
    const tresult result = logUnexpectedResult(
        mView->attached(reinterpret_cast<void*>(window.getHandle()), "X11EmbedWindowID"), "Vst3PluginInstance::openEditor");
    if (result != kResultOk) {
        // A view that did not attach is not shown and not told it was removed; the next opening makes a new one.
        // The engine learns that its editor is not there as when the user closes one.
        mContentScale.reset();
        mView.reset();
        mEditorWindow.reset();
        postNotification(makeNotification(Notification::kWindowClosed));
        throw PluginException(String("The plug-in's editor could not be attached to its window: " +
                                     vst3ResultName(result).toStdString()));
    }
}

bool Vst3PluginInstance::resizePlugin(int32 width, int32 height) {
    if (!mView) {
        return false;
    }
    // Tells the view its new size and logs a refusal, which onWindowResized() passes over.
    ViewRect rect{0, 0, width, height};
    return logUnexpectedResult(mView->onSize(&rect), "Vst3PluginInstance::resizePlugin") == kResultOk;
}

void Vst3PluginInstance::onWindowResized(int32 width, int32 height) {
    if (mView) {
        ViewRect rect{0, 0, width, height};
        mView->onSize(&rect);
    }
}

void Vst3PluginInstance::resizeWindowFromPlugin(int32 width, int32 height) {
    if (isMainThread()) {
        resizeWindow(width, height);
        return;
    }
    // A request from another thread is posted to the main thread. The counted reference keeps the
    // instance alive until then, and a closed instance is skipped.
    SmartPtr<Vst3PluginInstance> self(this);
    host().asyncExec([self, width, height] {
        if (self->state() != kClosed) {
            self->resizeWindow(width, height);
        }
    });
}

} // namespace engine
