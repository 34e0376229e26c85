/*
 * Drives one VST 2.4 effect through its dispatcher, parameter and audio functions, and answers the
 * calls the plug-in makes back. openEffect must come first, then open, which sizes the buffers the
 * audio code uses, then startProcessing; close drops the effect. Control calls go through
 * dispatch. hostCallback finds the instance through the effect's mHostReserved1 and passes the
 * call to answerCallback. An audio block runs through process: transport, parameter changes,
 * events, then sound. While mStateLoading is set, display updates sent by the plug-in are ignored.
 */
#include "pluginhost/lib/vst2/Vst2PluginInstance.h"

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/FileStreams.h"
#include "base/core/Log.h"
#include "base/core/RealtimeAllocationTrap.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginHost.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/vst2/Vst2Plugin.h"
#include "pluginhost/lib/vst2/Vst2PluginApi.h"
#include "pluginhost/lib/vst2/Vst2PresetFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace engine {

using base::core::IOException;
using base::core::SmartPtr;
using base::core::String;

// Written by openEffect before the entry is called, and read by hostCallback for an effect not yet
// tied to an instance. It is static because at that moment the callback has no instance to ask.
std::atomic<int32> Vst2PluginInstance::sCurrentShellPluginId{0};

namespace {

/// Restores a flag on every way out of a scope.
class FlagScope {
public:
    // Saves the old value instead of assuming false, so a nested scope leaves the flag of an outer
    // one set.
    FlagScope(bool& flag, bool value) : mFlag(flag), mSaved(flag) { mFlag = value; }
    ~FlagScope() { mFlag = mSaved; }
    // A copy would restore the flag a second time, at the end of its own life.
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& mFlag;
    bool mSaved;
};

/// "OAS" and a selector byte, read as a big-endian number.
constexpr int32 vendorPresetIndex(int32 selector) {
    // Selector 1 gives 0x4F415301 and selector 2 gives 0x4F415302. The selector must fit in the
    // low byte, or it would run into the letters.
    return ('O' << 24) | ('A' << 16) | ('S' << 8) | selector;
}

String decode(const char* bytes, int32 length) {
    return PluginInstance::decodePluginText(bytes, length);
}

// Compared with strcmp in hostCallback, so spelling and case must match exactly; a name not listed
// here is answered with 0.
const char* const kHostCanDo[] = {"sendVstEvents",   "sendVstMidiEvent",    "sendVstSysexEvent",
                                  "sendVstTimeInfo", "receiveVstEvents",    "receiveVstMidiEvent",
                                  "receiveVstSysexEvent", "startStopProcess", "sizeWindow",
                                  "supportShell",    "shellCategory"};

// Copies the terminator too. No buffer size comes with the call, so the texts must stay short. The
// answer is 1 even for a null pointer.
std::intptr_t copyText(void* pointer, const char* text) {
    if (pointer != nullptr) {
        std::memcpy(pointer, text, std::strlen(text) + 1);
    }
    return 1;
}

} // namespace

// No plug-in code runs here; openEffect obtains the effect, and that step may throw.
Vst2PluginInstance::Vst2PluginInstance(PluginHost& host, int32 instanceId, Vst2Plugin& plugin, int32 shellPluginId)
    : PluginInstance(host, instanceId, 0), mPlugin(&plugin), mShellPluginId(shellPluginId) {}

Vst2PluginInstance::~Vst2PluginInstance() {
    // The window goes first, while the effect still exists. After close() mEffect is null, so
    // kClose is not sent twice. The exchange clears mEffect before the call, so code reached
    // during closing finds no effect in this object.
    mEditorWindow.reset();
    // No call bracket here: it would count a reference on an object being destroyed.
    if (vst2::Effect* effect = std::exchange(mEffect, nullptr); effect != nullptr && effect->mDispatcher != nullptr) {
        effect->mDispatcher(effect, vst2::kClose, 0, 0, nullptr, 0.0f);
    }
}

PluginApi& Vst2PluginInstance::getApi() const {
    return Vst2PluginApi::instance();
}

// ---- Effect calls ----------------------------------------------------------------------------------------------

std::intptr_t Vst2PluginInstance::dispatch(int32 opcode, int32 index, std::intptr_t value, void* pointer, float opt) {
    // Answers 0 without an effect, so the queries built on this give a no, a zero or an empty text
    // instead of failing.
    vst2::Effect* effect = mEffect;
    if (effect == nullptr || effect->mDispatcher == nullptr) {
        return 0;
    }
    // The audio thread must not count references; only main-thread calls can lead to a destruction inside them.
    std::optional<PluginCallScope> scope;
    // The optional lets the scope be made on this branch only and still last until the dispatcher
    // has returned.
    if (!isAudioThread()) {
        scope.emplace(*this);
    }
    // What the plug-in does inside its own call is its own: the trap is for our code (see hostCallback).
    PluginCodeScope pluginCode(*this, opcode == vst2::kProcessEvents ? kProcessCall : kControlCall);
    return effect->mDispatcher(effect, opcode, index, value, pointer, opt);
}

// Callers read the answer in two ways: the MIDI, sysex and scaling queries want exactly 1, while
// the MPE and preset loading queries accept any positive number.
std::intptr_t Vst2PluginInstance::canDo(const char* text) {
    return dispatch(vst2::kCanDo, 0, 0, const_cast<char*>(text));
}

// Two particular ids count as one in either order, so a preset saved under the first loads into a
// plug-in that reports the second, and the reverse. For other pairs only equal ids match.
bool Vst2PluginInstance::isSameUniqueId(int32 a, int32 b) {
    constexpr int32 kFirst = 0x70727355;
    constexpr int32 kSecond = 0x75685057;
    return a == b || (a == kFirst && b == kSecond) || (a == kSecond && b == kFirst);
}

// ---- Opening and closing ---------------------------------------------------------------------------------------

void Vst2PluginInstance::openEffect(vst2::Effect* cached) {
    // Must come before createEffect: a shell asks for kHostCurrentId while its entry runs and
    // builds the plug-in with that id.
    sCurrentShellPluginId.store(mShellPluginId);
    vst2::Effect* effect = cached != nullptr ? cached : mPlugin->createEffect();
    if (effect == nullptr || effect->mMagic != vst2::kEffectMagic) {
        throw PluginException(String("createAEffectInstance returned NULL."));
    }
    // Checked before mEffect is set, because open() sizes its pointer arrays from these counts.
    // The destructor would not know of the effect yet, so it is closed here before the throw.
    if (effect->mInputCount < 0 || effect->mOutputCount < 0 || effect->mInputCount > kMaxDeclaredChannels ||
        effect->mOutputCount > kMaxDeclaredChannels) {
        effect->mDispatcher(effect, vst2::kClose, 0, 0, nullptr, 0.0f);
        throw PluginException(String("The plug-in declares an impossible channel count: " +
                                     std::to_string(effect->mInputCount) + " inputs, " +
                                     std::to_string(effect->mOutputCount) + " outputs"));
    }
    mEffect = effect;
    mVstVersion = static_cast<int32>(dispatch(vst2::kGetVstVersion));
    // From here on hostCallback finds this instance. Calls the plug-in made earlier, from its
    // entry or during the version query, got the general answers for an effect without an
    // instance.
    mEffect->mHostReserved1 = reinterpret_cast<std::intptr_t>(this);
    mIsShell = dispatch(vst2::kGetCategory) == vst2::kCategoryShell;
    mViewDpiScaling = canDo("supportsViewDpiScaling") == 1;
    // Plug-ins whose name starts with this prefix are not asked kCanBeAutomated; defineParameters
    // and fillParameterInfo take all their parameters as automatable.
    mAllParametersAutomatable = getName().startsWith(String("mda "));
    initVendorQuirks();
}

void Vst2PluginInstance::setMainsState(bool on) {
    mResumed = on;
    dispatch(vst2::kMainsChanged, 0, on ? 1 : 0);
}

// Needs the effect from openEffect, since the channel counts are read straight from mEffect. The
// plug-in learns sample rate and block size before it is switched on, and the buffers are
// allocated here so that the audio code can use them without allocating.
void Vst2PluginInstance::open() {
    dispatch(vst2::kOpen);
    dispatch(vst2::kSetSampleRate, 0, 0, nullptr, static_cast<float>(host().sampleRate()));
    // Sent only on a change; process compares each block's length with the same mBlockSize.
    if (host().blockSize() != mBlockSize) {
        mBlockSize = host().blockSize();
        dispatch(vst2::kSetBlockSize, 0, mBlockSize);
    }
    mReceivesMidi = canDo("receiveVstMidiEvent") == 1;
    mSendsMidi = canDo("sendVstMidiEvent") == 1;
    mReceivesSysex = canDo("receiveVstSysexEvent") == 1;
    // A 16-byte header followed by room for kMaxEvents pointers; sendEventsToPlugin relies on this
    // layout. The empty parentheses zero the memory.
    mEventList.reset(new std::uint8_t[16 + kMaxEvents * sizeof(void*)]());
    mEventStorage.reset(new std::uint8_t[kEventStorageBytes]());
    // At least one entry even for a plug-in without inputs or outputs. An empty mInputPointers
    // therefore means that open() has not run, and processAudio tests for that.
    const auto inputs = static_cast<std::size_t>(std::max(mEffect->mInputCount, 1));
    const auto outputs = static_cast<std::size_t>(std::max(mEffect->mOutputCount, 1));
    mInputPointers.assign(inputs, nullptr);
    mOutputPointers.assign(outputs, nullptr);
    // One scratch buffer per direction stands in for all unconnected channels. kMaxFrames is
    // enough because process cuts longer blocks to that length.
    mScratchInput.assign(PluginNativeAudioContext::kMaxFrames, 0.0f);
    mScratchOutput.assign(PluginNativeAudioContext::kMaxFrames, 0.0f);
    mIsGenerator = dispatch(vst2::kGetCategory) == vst2::kCategoryGenerator;
    // Gives the time info a usable rate until the first transport block with a rate of its own
    // arrives.
    if (mTransport.mSampleRate == 0.0) {
        mTransport.mSampleRate = host().sampleRate();
    }
    // Comes after the buffers and rates are in place, since the plug-in counts as running from
    // this call on.
    setMainsState(true);
    setState(kOpen);
}

void Vst2PluginInstance::activate() {
    setMainsState(true);
}

// Switching off and on again takes the plug-in through its suspend and resume steps, where it can
// take up changed settings.
void Vst2PluginInstance::restartProcessing() {
    setMainsState(false);
    setMainsState(true);
}

void Vst2PluginInstance::close() {
    // Processing is switched off and the editor closed while the effect can still answer. Clearing
    // mEffect last makes later dispatch calls answer 0 and keeps the destructor from sending
    // kClose again.
    setMainsState(false);
    closeEditor();
    dispatch(vst2::kClose);
    mEffect = nullptr;
}

void Vst2PluginInstance::startProcessing() {
    // The plug-in is told first; processAudio and sendEventsToPlugin let blocks through only once
    // the state is kProcessing.
    dispatch(vst2::kStartProcess);
    setState(kProcessing);
}

void Vst2PluginInstance::stopProcessing() {
    dispatch(vst2::kStopProcess);
}

// ---- Description -----------------------------------------------------------------------------------------------

void Vst2PluginInstance::getDeviceKinds(std::vector<int32>& kinds) {
    if (mEffect == nullptr) {
        kinds.push_back(0);
        return;
    }
    // The vector need not be empty on entry, so the old size tells whether this call added
    // something; if not, 0 is added. Without MIDI output, a synth with 2 inputs and 2 outputs
    // gives 1 and then 0, and a synth with outputs alone gives just 1.
    const std::size_t before = kinds.size();
    if (isSynth()) {
        kinds.push_back(1);
    }
    if (mEffect->mInputCount > 0 && mEffect->mOutputCount > 0) {
        kinds.push_back(0);
    }
    if (mReceivesMidi && mSendsMidi) {
        kinds.push_back(2);
    }
    if (mEffect->mInputCount > 0 && mSendsMidi) {
        kinds.push_back(3);
    }
    if (kinds.size() == before) {
        kinds.push_back(0);
    }
}

bool Vst2PluginInstance::supportsMpe() {
    return canDo("MPE") > 0;
}

bool Vst2PluginInstance::supportsViewDpiScaling() {
    return canDo("supportsViewDpiScaling") == 1;
}

// Falls back to the module's file name when the plug-in leaves the zeroed buffer empty.
// "/vst/Echo.v2.so" then yields "Echo.v2", because only the last dot and what follows it are cut.
String Vst2PluginInstance::getName() {
    char buffer[128] = {};
    dispatch(vst2::kGetEffectName, 0, 0, buffer);
    String name = decode(buffer, sizeof buffer);
    if (!name.isEmpty()) {
        return name;
    }
    const std::string path = mPlugin->getPath().toStdString();
    const std::size_t slash = path.find_last_of("/\\");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string::npos) {
        file.resize(dot);
    }
    return String(file);
}

String Vst2PluginInstance::getVendor() {
    char buffer[128] = {};
    dispatch(vst2::kGetVendorString, 0, 0, buffer);
    return decode(buffer, sizeof buffer);
}

// Hexadecimal without leading zeros, while listSubPlugins writes the id in decimal: 26 gives "1a"
// here and "26" there. The unsigned cast turns -1 into "ffffffff", the longest possible text, so
// 16 bytes are enough.
String Vst2PluginInstance::getPluginId() {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(mEffect != nullptr ? mEffect->mUniqueId : 0));
    return String(std::string(text));
}

String Vst2PluginInstance::getCategory() {
    static const char* const kNames[] = {"Unknown",     "Effect",   "Synth",          "Analysis",
                                         "Mastering",   "Spacializer", "Delay / Reverb", "Surround",
                                         "Restoration", "Offline",  "Shell",          "Generator"};
    // The number picks the name by position: 1 gives "Effect", 11 gives "Generator", and 12 or a
    // negative number gives "Other". Without an effect dispatch answers 0, hence "Unknown".
    const std::intptr_t category = dispatch(vst2::kGetCategory);
    return String(category >= 0 && category < 12 ? kNames[category] : "Other");
}

String Vst2PluginInstance::getVersion() {
    return String(std::to_string(static_cast<int32>(dispatch(vst2::kGetVendorVersion))));
}

// ---- Programs and parameters -----------------------------------------------------------------------------------

String Vst2PluginInstance::getProgramName(int32 index) {
    char buffer[256] = {};
    dispatch(vst2::kGetProgramNameIndexed, index, 0, buffer);
    return decode(buffer, sizeof buffer);
}

int32 Vst2PluginInstance::getCurrentProgram() {
    return static_cast<int32>(dispatch(vst2::kGetProgram));
}

// Aborts the program when called; programs are selected through setCurrentProgram.
void Vst2PluginInstance::setCurrentProgramAt(int32, int32) {
    base::core::abortWithMessage(String("Unreachable"), __FILE__, __LINE__);
}

void Vst2PluginInstance::setCurrentProgram(int32 program) {
    dispatch(vst2::kSetProgram, 0, program);
}

// The plug-in formats the parameter's present value. The call has no place for another value,
// which is why computeParameterTextFromNormalizedValue cannot be offered and aborts.
String Vst2PluginInstance::getParameterText(PluginParameterInfo& info) {
    char buffer[256] = {};
    dispatch(vst2::kGetParameterDisplay, info.mId, 0, buffer);
    return decode(buffer, sizeof buffer);
}

String Vst2PluginInstance::computeParameterTextFromNormalizedValue(PluginParameterInfo&, double) {
    base::core::abortWithMessage(String("Illegal state: Not supported in VST 2"), __FILE__, __LINE__);
}

// Calls the effect's own function instead of the dispatcher, so it needs its own null checks and
// its own code scope. The second argument is ignored.
double Vst2PluginInstance::getParameterValue(int32 nativeIndex, int32) {
    if (mEffect == nullptr || mEffect->mGetParameter == nullptr) {
        return 0.0;
    }
    PluginCodeScope pluginCode(*this, kParameterCall);
    return mEffect->mGetParameter(mEffect, nativeIndex);
}

// Throws where computeParameterTextFromNormalizedValue aborts, so a caller can recover from this
// one.
double Vst2PluginInstance::computeParameterNormalizedValueFromText(PluginParameterInfo&, const String&) {
    throw PluginException(String("VST 2 does not support converting parameter text to a normalized value"));
}

// An id equals the native index, so parameters left out leave gaps: if 0 and 2 of three are
// automatable, the ids are 0 and 2 while the reported count stays 3. A negative count is taken as
// 0.
void Vst2PluginInstance::defineParameters() {
    const int32 count = mEffect != nullptr ? std::max(mEffect->mParameterCount, 0) : 0;
    setReportedParameterCount(count);
    for (int32 i = 0; i < count; ++i) {
        if (mAllParametersAutomatable || dispatch(vst2::kCanBeAutomated, i) != 0) {
            addParameter(createParameterInfo(i, i));
        }
    }
}

void Vst2PluginInstance::fillParameterInfo(PluginParameterInfo& info) {
    const int32 index = info.mId;
    vst2::ParameterProperties properties{};
    String name;
    // The label from the properties is preferred. The plain name is asked for when the plug-in
    // does not answer 1 or leaves the label empty.
    if (dispatch(vst2::kGetParameterProperties, index, 0, &properties) == 1 && properties.mLabel[0] != 0) {
        name = decode(properties.mLabel, sizeof properties.mLabel);
    } else {
        char buffer[256] = {};
        dispatch(vst2::kGetParameterName, index, 0, buffer);
        name = decode(buffer, sizeof buffer);
    }
    const bool automatable = mAllParametersAutomatable || dispatch(vst2::kCanBeAutomated, index) != 0;
    // Cleared before the second query, so nothing from the first answer is left in fields the
    // plug-in does not fill. If that query is refused, group, flags and range keep the defaults
    // set below.
    properties = {};
    String group;
    bool toggle = false;
    bool stepped = false;
    int32 minimum = 0;
    int32 maximum = 0;
    if (dispatch(vst2::kGetParameterProperties, index, 0, &properties) == 1) {
        if ((properties.mFlags & vst2::kParameterHasCategory) != 0) {
            group = decode(properties.mCategoryLabel, sizeof properties.mCategoryLabel);
        }
        toggle = (properties.mFlags & vst2::kParameterIsSwitch) != 0;
        stepped = (properties.mFlags & vst2::kParameterUsesIntegerRange) != 0;
        minimum = properties.mMinimum;
        maximum = properties.mMaximum;
    }
    char units[256] = {};
    dispatch(vst2::kGetParameterLabel, index, 0, units);
    info.assign(name, String(), group, decode(units, sizeof units), false, automatable, toggle, stepped, minimum,
                maximum, -1.0);
}

// An empty result means the key has no name: the plug-in answered 0 or returned the placeholder
// "---". A negative current program is replaced by 0 in the request.
String Vst2PluginInstance::getNoteName(int32 channel, int32 key) {
    vst2::MidiKeyName record{};
    record.mProgram = std::max(getCurrentProgram(), 0);
    record.mKey = key;
    if (dispatch(vst2::kGetMidiKeyName, channel, 0, &record) == 0) {
        return String();
    }
    // The plug-in may have filled the whole array, and strcmp needs an end.
    record.mName[sizeof record.mName - 1] = 0;
    if (std::strcmp(record.mName, "---") == 0) {
        return String();
    }
    return decode(record.mName, sizeof record.mName);
}

// ---- Buses -----------------------------------------------------------------------------------------------------

void Vst2PluginInstance::getBuses(std::vector<SmartPtr<PluginAudioBus>>& buses, int32 opcode, int32 count,
                                  const char* mono, const char* stereo) {
    // The first channel no bus covers yet. The buses the plug-in describes pin by pin come first,
    // up to the first pin it does not answer with 1; the channels after that get buses with the
    // default names.
    int32 channel = 0;
    while (channel < count) {
        vst2::PinProperties pin{};
        if (dispatch(opcode, channel, 0, &pin) != 1) {
            break;
        }
        // A stereo pin at the last channel would name a channel the plug-in does not have.
        const int32 width = (pin.mFlags & vst2::kPinIsStereo) != 0 && channel + 1 < count ? 2 : 1;
        buses.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(decode(pin.mLabel, sizeof pin.mLabel), channel,
                                                                    width)));
        channel += width;
    }
    // Zero when the pins covered all channels, and then no more buses are added. One or two
    // channels left get a single bus without a number.
    const int32 remaining = count - channel;
    if (remaining == 1) {
        buses.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(String(mono), channel, 1)));
    } else if (remaining == 2) {
        buses.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(String(stereo), channel, 2)));
    } else if (remaining >= 3) {
        // With five channels left from channel 0, this adds stereo buses 1 and 2 at channels 0 and
        // 2, and the next loop adds mono buses 1 to 5 at channels 0 to 4. The mono buses overlap
        // the stereo ones, so a channel can be picked either way; the odd last one appears only as
        // mono.
        for (int32 i = 0; i < remaining / 2; ++i) {
            buses.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(
                String(std::string(stereo) + " " + std::to_string(i + 1)), channel + 2 * i, 2)));
        }
        for (int32 i = 0; i < remaining; ++i) {
            buses.push_back(SmartPtr<PluginAudioBus>(
                new PluginAudioBus(String(std::string(mono) + " " + std::to_string(i + 1)), channel + i, 1)));
        }
    }
}

void Vst2PluginInstance::getInputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses) {
    // Without an effect the count is 0 and no bus is added.
    getBuses(buses, vst2::kGetInputProperties, mEffect != nullptr ? mEffect->mInputCount : 0, "Mono In", "Stereo In");
}

void Vst2PluginInstance::getOutputBuses(std::vector<SmartPtr<PluginAudioBus>>& buses) {
    getBuses(buses, vst2::kGetOutputProperties, mEffect != nullptr ? mEffect->mOutputCount : 0, "Mono Out",
             "Stereo Out");
}

// ---- Editor ----------------------------------------------------------------------------------------------------

void Vst2PluginInstance::closeEditor() {
    // The plug-in has to leave the window before it is destroyed, because attachEditor gave it
    // that window's handle. Without a window nothing is sent, so a repeated call has no effect.
    if (mEditorWindow) {
        dispatch(vst2::kEditorClose);
        mEditorWindow.reset();
        mEditorHidden = false;
    }
}

// Three runs of keys are shifted by a constant and the rest are mapped one by one: 34 to 40 become
// 8 to 14, 96 to 111 become 24 to 39, and 112 to 123 become 40 to 51, so 113 gives 41. A key
// without a counterpart here gives 0.
int32 Vst2PluginInstance::windowsKeyToVstKey(int32 key) {
    switch (key) {
    case 8: return 1;
    case 9: return 2;
    case 12: return 3;
    case 13: return 4;
    case 16: return 54;
    case 17: return 55;
    case 18: return 56;
    case 19: return 5;
    case 27: return 6;
    case 32: return 7;
    case 41: return 17;
    case 42: return 18;
    case 44: return 20;
    case 45: return 21;
    case 46: return 22;
    case 47: return 23;
    case 144: return 52;
    case 145: return 53;
    default: break;
    }
    if (key >= 34 && key <= 40) {
        return key - 34 + 8;
    }
    if (key >= 96 && key <= 111) {
        return key - 96 + 24;
    }
    if (key >= 112 && key <= 123) {
        return key - 112 + 40;
    }
    return 0;
}

// The bits change places: 1 stays 1, 8 becomes 2 and 2 becomes 8, so 3 gives 9. Other bits are
// dropped.
int32 Vst2PluginInstance::modifiersToVstModifiers(int32 modifiers) {
    return ((modifiers & 1) != 0 ? 1 : 0) | ((modifiers & 8) != 0 ? 2 : 0) | ((modifiers & 2) != 0 ? 8 : 0);
}

// The character travels as index, the translated key as value and the modifiers in the float
// argument. Any nonzero answer counts as handled.
bool Vst2PluginInstance::editorKeyDown(int32 character, int32 virtualKey, int32 modifiers) {
    return dispatch(vst2::kEditorKeyDown, character, windowsKeyToVstKey(virtualKey), nullptr,
                    static_cast<float>(modifiersToVstModifiers(modifiers))) != 0;
}

bool Vst2PluginInstance::editorKeyUp(int32 character, int32 virtualKey, int32 modifiers) {
    return dispatch(vst2::kEditorKeyUp, character, windowsKeyToVstKey(virtualKey), nullptr,
                    static_cast<float>(modifiersToVstModifiers(modifiers))) != 0;
}

void Vst2PluginInstance::flushDeferredMessages() {
    PluginInstance::flushDeferredMessages();
    // answerCallback sets this flag when the plug-in sends kHostNeedIdle, on whatever thread that
    // call arrives; the request is carried out here and not inside the callback.
    if (mNeedsIdle.load()) {
        dispatch(vst2::kIdle);
    }
}

void Vst2PluginInstance::editorIdle() {
    if (mEditorWindow) {
        dispatch(vst2::kEditorIdle);
    }
}

void Vst2PluginInstance::setContentScaleFactor(double scale) {
    // Sent only to a plug-in that answers 1 to the scaling query; the scale itself travels in the
    // float argument.
    if (supportsViewDpiScaling()) {
        dispatch(vst2::kVendorSpecific, 0x50726553, 0x41654373, nullptr, static_cast<float>(scale));
    }
}

bool Vst2PluginInstance::getPluginSize(int32& width, int32& height) {
    // Both start at 0, so a plug-in that returns no rectangle fails the range test below and the
    // result is false. After a failure they still hold the rejected numbers.
    width = 0;
    height = 0;
    vst2::Rect* rect = nullptr;
    dispatch(vst2::kEditorGetRect, 0, 0, &rect);
    if (rect != nullptr) {
        width = rect->mRight - rect->mLeft;
        height = rect->mBottom - rect->mTop;
    }
    if (width < 10 || width > 16000 || height < 10 || height > 16000) {
        base::core::standardErrorStream().writeLine(String("vstGetGUISize returned invalid size: " +
                                                           std::to_string(width) + ", " + std::to_string(height)));
        return false;
    }
    return true;
}

void Vst2PluginInstance::attachEditor(PluginWindow& window) {
    dispatch(vst2::kEditorOpen, 0, 0, reinterpret_cast<void*>(window.getHandle()));
    // The first idle call at once, not at the next tick: an editor that sees none for a while draws from a thread
    // of its own, and some race that thread against their closing and crash.
    dispatch(vst2::kEditorIdle);
}

void Vst2PluginInstance::resizeEditorFromPlugin(int32 width, int32 height) {
    // The same limits as in getPluginSize, 10 to 16000 each way; a request outside them is dropped
    // without a report.
    if (width < 10 || width > 16000 || height < 10 || height > 16000) {
        return;
    }
    if (!isMainThread()) {
        // Window work is passed to the main thread. The reference keeps the instance alive until
        // the task runs, and the task tests the state again because the instance may have been
        // closed in between.
        SmartPtr<Vst2PluginInstance> self(this);
        host().asyncExec([self, width, height] {
            if (self->state() != kClosed) {
                self->resizeEditorFromPlugin(width, height);
            }
        });
        return;
    }
    resizeWindow(width, height);
}

// ---- Host callback ---------------------------------------------------------------------------------------------

std::intptr_t Vst2PluginInstance::hostCallback(vst2::Effect* effect, std::int32_t opcode, std::int32_t index,
                                               std::intptr_t value, void* pointer, float opt) {
    // Our code again, called from inside the plug-in's: trapped as before the call.
    base::core::RealtimeAllocationRearmed hostCode;
    // Null while the entry is still creating the effect and until openEffect has stored the
    // instance; such calls get the general answers below.
    auto* instance = effect != nullptr ? reinterpret_cast<Vst2PluginInstance*>(effect->mHostReserved1) : nullptr;
    if (opcode < 0 || opcode > vst2::kHostLastOpcode) {
        return 0;
    }
    if (instance != nullptr) {
        return instance->answerCallback(opcode, index, value, pointer, opt);
    }
    // Reached for an effect without an instance and from the default case of answerCallback. There
    // may be no host object either, so the cases that use it check for null.
    PluginHost* host = PluginHost::getInstance();
    switch (opcode) {
    case vst2::kHostVersion: return 2400;
    case vst2::kHostCurrentId: return sCurrentShellPluginId.load();
    case vst2::kHostIoChanged: return 1;
    case vst2::kHostSizeWindow: return 1;
    case vst2::kHostGetSampleRate: return host != nullptr ? host->sampleRate() : 0;
    case vst2::kHostGetBlockSize: return host != nullptr ? host->blockSize() : 0;
    case vst2::kHostGetProcessLevel: return host != nullptr && host->isMainThread() ? 1 : 0;
    case vst2::kHostGetVendorString: return copyText(pointer, "Ostrel");
    case vst2::kHostGetProductString: return copyText(pointer, "Ostrel Suite");
    case vst2::kHostGetVendorVersion: return 3204;
    case vst2::kHostCanDo:
        if (pointer != nullptr) {
            for (const char* text : kHostCanDo) {
                if (std::strcmp(static_cast<const char*>(pointer), text) == 0) {
                    return 1;
                }
            }
        }
        return 0;
    case vst2::kHostGetLanguage: return 1;
    case vst2::kHostUpdateDisplay: return 1;
    case vst2::kHostBeginEdit: return 1;
    case vst2::kHostEndEdit: return 1;
    default: return 0;
    }
}

std::intptr_t Vst2PluginInstance::answerCallback(int32 opcode, int32 index, std::intptr_t value, void* pointer,
                                                 float opt) {
    // A plug-in can still call back while it is being closed. The instance must not act on it by
    // then, so each call is answered with 0.
    if (isBeingDestroyed() || state() == kClosed) {
        return 0;
    }
    switch (opcode) {
    case vst2::kHostAutomate:
        parameterChangedFromAnyThread(index, opt);
        return 0;
    // Hands out the address of mTimeInfo itself, not a copy. updateTimeInfo rewrites it for each
    // block, so what the plug-in reads there belongs to the current block.
    case vst2::kHostGetTime: return reinterpret_cast<std::intptr_t>(&mTimeInfo);
    case vst2::kHostProcessEvents:
        receiveEventsFromPlugin(static_cast<const vst2::Events*>(pointer));
        return 1;
    case vst2::kHostIoChanged:
        markIoBusesChanged();
        latencyChanged();
        return 1;
    case vst2::kHostNeedIdle:
        mNeedsIdle.store(true);
        return 0;
    case vst2::kHostSizeWindow:
        // Here index is the width and value the height. The height is tested before the cast,
        // since a 64-bit value such as 4294967396 would be cut to 100 and pass; the width is
        // tested in resizeEditorFromPlugin. The answer is 1 even for a refused size.
        if (value >= 10 && value <= 16000) {
            resizeEditorFromPlugin(index, static_cast<int32>(value));
        }
        return 1;
    // The size last told to the plug-in is preferred, as process may have changed it from the
    // host's setting.
    case vst2::kHostGetBlockSize: return mBlockSize > 0 ? mBlockSize : host().blockSize();
    case vst2::kHostGetInputLatency: return mInputLatency;
    case vst2::kHostGetOutputLatency: return mOutputLatency;
    case vst2::kHostGetProcessLevel:
        // On the audio thread the answer is 2 for a real-time block and 4 otherwise; elsewhere it
        // is 1 on the main thread and 0 on the rest.
        if (isAudioThread()) {
            return mRealtime ? 2 : 4;
        }
        return isMainThread() ? 1 : 0;
    case vst2::kHostUpdateDisplay:
        // Such reports are expected while a preset is being loaded or saved, and loadPreset marks
        // the values as changed once at its end.
        if (!mStateLoading) {
            markParameterValuesChanged();
        }
        return 1;
    case vst2::kHostBeginEdit:
        beginParameterEditFromAnyThread(index);
        return 1;
    case vst2::kHostEndEdit:
        endParameterEditFromAnyThread(index);
        return 1;
    // Calls that need no instance get the general answer. The null effect keeps hostCallback from
    // coming straight back here.
    default: return hostCallback(nullptr, opcode, index, value, pointer, opt);
    }
}

// ---- Audio -----------------------------------------------------------------------------------------------------

int32 Vst2PluginInstance::process(int32 frames, bool inputActive, bool realTime) {
    // Set only until the sound is made: receiveEventsFromPlugin drops events that arrive outside
    // this span, such as any sent during the tail query below.
    mInProcess.store(true);
    mRealtime = realTime;
    // The scratch buffers hold kMaxFrames samples, so a longer block is cut to that and a negative
    // length becomes 0.
    const int32 length = std::clamp(frames, 0, PluginNativeAudioContext::kMaxFrames);
    if (length != mBlockSize) {
        mBlockSize = length;
        dispatch(vst2::kSetBlockSize, 0, length);
    }
    PluginNativeAudioContext* context = nativeAudioContext();
    // The transport the device wrote for this block; a block never written (no sample rate) keeps the last one.
    if (const PluginTransportBlock* block = context != nullptr ? context->mTransport : nullptr;
        block != nullptr && block->mSampleRate > 0.0) {
        mTransport.mSampleRate = block->mSampleRate;
        mTransport.mTempo = block->mTempo;
        mTransport.mQuarterPosition = block->mPlayPosition;
        mTransport.mSystemTimeNanos = block->mTimeStamp;
        mTransport.mCycleStart = block->mLoopStart;
        mTransport.mCycleEnd = block->mLoopEnd;
        mTransport.mInputLatency = block->mDelay;
        mTransport.mOutputLatency = block->mLatency;
        // Copied first: the packed block's 64-bit fields are not aligned, so no reference may bind to them.
        const std::int64_t playTimeSamples = block->mPlayTimeSamples;
        // A position before the start, such as -64, becomes 0, because the target is unsigned and
        // would otherwise turn it into a huge number.
        mTransport.mSamplePosition = static_cast<base::core::uint64>(std::max<std::int64_t>(playTimeSamples, 0));
        mTransport.mFlags = block->mFlags;
        mTransport.mNumerator = block->mNumerator;
        mTransport.mDenominator = block->mDenominator;
    }
    updateTimeInfo();
    if (context != nullptr && context->mParameterChanges != nullptr && context->mParameterChangeCount != nullptr &&
        mEffect->mSetParameter != nullptr) {
        const int32 count =
            std::clamp(*context->mParameterChangeCount, 0, PluginNativeAudioContext::kMaxParameterChanges);
        // Changes are applied before any sound is made, whatever their offset, since mSetParameter
        // takes no time. The low 15 bits are the offset: in a block of 512 frames, 0x8010 counts
        // as 16 and is applied, while 600 is skipped.
        for (int32 i = 0; i < count; ++i) {
            const PluginParameterChange& change = context->mParameterChanges[i];
            if ((change.mOffsetAndFlag & 0x7FFF) <= length) {
                PluginCodeScope pluginCode(*this, kParameterCall);
                mEffect->mSetParameter(mEffect, change.mNativeIndex, change.mValue);
            }
        }
    }
    if (isSynth() || mReceivesMidi) {
        sendEventsToPlugin(0, length);
    }
    processAudio(0, length);
    mInProcess.store(false);

    // A generator makes sound without input, so silence at its input says nothing and the tail is
    // not looked at.
    if (mIsGenerator) {
        return kKeepProcessing;
    }
    // Input or an open editor keeps the plug-in running and starts the count of silence again.
    if (inputActive || mEditorWindow) {
        mSilentFrames = 0;
        return kKeepProcessing;
    }
    // Added in 64 bits and held at the largest int32, so a long silence cannot wrap the count to a
    // negative number and bring the tail back.
    mSilentFrames = static_cast<int32>(std::min<base::core::int64>(base::core::int64(mSilentFrames) + 2 * length,
                                                                    0x7FFFFFFF));
    // An answer of 0 gives no tail length, so the flag kFlagNoSoundInStop decides; 1 means there
    // is no tail; a larger number is compared with the count of silence. With a tail of 1000 and
    // an initial delay of 100, a count of 1100 still gives kTail and 1102 gives kOutputSilent.
    const std::intptr_t tail = dispatch(vst2::kGetTailSize);
    if (tail == 0) {
        return hasFlag(vst2::kFlagNoSoundInStop) ? kOutputSilent : kTail;
    }
    if (tail == 1) {
        return kOutputSilent;
    }
    if (tail < 0) {
        return kTail;
    }
    return mSilentFrames > tail + mEffect->mInitialDelay ? kOutputSilent : kTail;
}

void Vst2PluginInstance::updateTimeInfo() {
    const Vst2Transport& t = mTransport;
    // Rebuilt from zero for each block, so no value or flag is left over from the one before.
    mTimeInfo = {};
    mTimeInfo.mSamplePosition = static_cast<double>(t.mSamplePosition);
    mTimeInfo.mSampleRate = t.mSampleRate;
    mTimeInfo.mNanoseconds = t.mSystemTimeNanos;
    mTimeInfo.mTempo = t.mTempo;
    mTimeInfo.mBarStart = t.mBarStart;
    mTimeInfo.mCycleStart = t.mCycleStart;
    mTimeInfo.mCycleEnd = t.mCycleEnd;
    mTimeInfo.mTimeSignatureNumerator = t.mNumerator;
    mTimeInfo.mTimeSignatureDenominator = t.mDenominator;
    mTimeInfo.mQuarterPosition = t.mQuarterPosition;
    const bool playing = (t.mFlags & 1) != 0;
    const bool cycle = (t.mFlags & 16) != 0;
    bool wrapped = false;
    // A position past the loop's end is moved back by one loop length: at 8.5 in a loop from 4 to
    // 8 the plug-in is told 4.5 and sees a transport change. Exactly at the end the position stays
    // as it is.
    if (playing && cycle && t.mQuarterPosition > t.mCycleEnd) {
        mTimeInfo.mQuarterPosition = t.mQuarterPosition - t.mCycleEnd + t.mCycleStart;
        wrapped = true;
    }
    // Bits 7 to 13 are set from the start; the ones for tempo and time signature are taken out
    // again below when the transport has no usable value.
    int32 flags = 16256;
    flags |= playing ? vst2::kTimePlaying : 0;
    flags |= (t.mFlags & 14) != 0 || wrapped ? vst2::kTimeTransportChanged : 0;
    flags |= cycle ? vst2::kTimeCycleActive : 0;
    flags |= (t.mFlags & 32) != 0 ? vst2::kTimeRecording : 0;
    flags |= (t.mFlags & 64) != 0 ? vst2::kTimeAutomationWriting : 0;
    // A stand-by tempo is filled in although its flag is cleared, as a plug-in may read the field
    // without looking at the flag.
    if (mTimeInfo.mTempo < 1.0) {
        mTimeInfo.mTempo = 110.0;
        flags &= ~vst2::kTimeTempoValid;
    }
    // Half a time signature counts as none: 3 over 0 becomes 4 over 4, with the flag cleared.
    if (t.mNumerator == 0 || t.mDenominator == 0) {
        mTimeInfo.mTimeSignatureNumerator = 4;
        mTimeInfo.mTimeSignatureDenominator = 4;
        flags &= ~vst2::kTimeSignatureValid;
    }
    mTimeInfo.mFlags = flags;
    // Kept for the kHostGetInputLatency and kHostGetOutputLatency answers.
    mInputLatency = t.mInputLatency;
    mOutputLatency = t.mOutputLatency;
}

// Gathers the context's input events into one kProcessEvents call. List and events are written
// into the memory open() allocated, so nothing is allocated on the audio thread.
void Vst2PluginInstance::sendEventsToPlugin(int32 offset, int32 length) {
    PluginNativeAudioContext* context = nativeAudioContext();
    if (state() != kProcessing || context == nullptr || !mEventList) {
        return;
    }
    auto* list = reinterpret_cast<vst2::Events*>(mEventList.get());
    auto** pointers = reinterpret_cast<vst2::Event**>(mEventList.get() + 16);
    int32 count = 0;
    std::size_t used = 0;
    const int32 events = getInputEventCount();
    for (int32 i = 0; i < events; ++i) {
        PluginAudioEvent& event = context->mInputEvents[i];
        // The range excludes its end: with offset 0 and length 256, an event at 255 is taken and
        // one at 256 is skipped.
        if (event.mSampleOffset < offset || event.mSampleOffset >= offset + length) {
            continue;
        }
        std::size_t size = 0;
        if (event.mKind == 0) {
            size = sizeof(vst2::MidiEvent);
        } else if (event.mKind == 1 && mReceivesSysex) {
            size = sizeof(vst2::SysexEvent);
        } else {
            continue;
        }
        // When the storage is full this event and the ones after it are dropped; those gathered so
        // far are still sent.
        if (used + size > static_cast<std::size_t>(kEventStorageBytes)) {
            break;
        }
        if (count == kMaxEvents) {
            base::core::standardOutputStream().writeLine(String("input event buffer overflow"));
            break;
        }
        void* at = mEventStorage.get() + used;
        if (event.mKind == 0) {
            vst2::MidiEvent midi{};
            midi.mType = vst2::kEventMidi;
            midi.mByteSize = sizeof midi;
            midi.mDeltaFrames = event.mSampleOffset;
            std::memcpy(midi.mMidiData, event.mData, 3);
            std::memcpy(at, &midi, sizeof midi);
        } else {
            vst2::SysexEvent sysex{};
            sysex.mType = vst2::kEventSysex;
            sysex.mByteSize = sizeof sysex;
            sysex.mDeltaFrames = event.mSampleOffset;
            // Byte 16 holds the length and the dump itself lies in bytes 0 to 15, hence the limit
            // of 16. mDump points into the context's own event, not at a copy, so that event must
            // stay unchanged until the dispatch below has returned.
            sysex.mDumpBytes = std::min<int32>(event.mData[16], 16);
            sysex.mDump = reinterpret_cast<char*>(event.mData);
            std::memcpy(at, &sysex, sizeof sysex);
        }
        // The list holds pointers, so MIDI and sysex entries of different sizes can lie end to end
        // in the storage.
        pointers[count++] = static_cast<vst2::Event*>(at);
        used += size;
    }
    list->mCount = count;
    list->mReserved = 0;
    if (count > 0) {
        dispatch(vst2::kProcessEvents, 0, 0, list);
    }
}

void Vst2PluginInstance::processAudio(int32 offset, int32 length) {
    PluginNativeAudioContext* context = nativeAudioContext();
    if (state() != kProcessing || context == nullptr || mInputPointers.empty()) {
        return;
    }
    // The smallest of what the context offers, what its arrays can hold and what the plug-in
    // declares. Channels the plug-in declares beyond that are pointed at scratch memory, since it
    // expects a valid pointer for each one.
    const int32 inputs = std::min({context->mInputChannelCount, kMaxContextChannels, mEffect->mInputCount});
    const int32 outputs = std::min({context->mOutputChannelCount, kMaxContextChannels, mEffect->mOutputCount});
    // The scratch input is cleared every block: a plug-in may write into its inputs.
    std::fill(mScratchInput.begin(), mScratchInput.end(), 0.0f);
    for (int32 c = 0; c < mEffect->mInputCount; ++c) {
        mInputPointers[c] = c < inputs && context->mInputs[c] != nullptr ? context->mInputs[c] + offset
                                                                         : mScratchInput.data();
    }
    for (int32 c = 0; c < mEffect->mOutputCount; ++c) {
        mOutputPointers[c] = c < outputs && context->mOutputs[c] != nullptr ? context->mOutputs[c] + offset
                                                                            : mScratchOutput.data();
    }
    const bool replacing = hasFlag(vst2::kFlagCanReplace) && mEffect->mProcessReplacing != nullptr;
    // mProcess adds to its outputs instead of overwriting them, so they have to start at zero.
    // Clearing only at offset 0 keeps what an earlier part of the same block has added.
    if (!replacing) {
        if (offset == 0) {
            for (int32 c = 0; c < mEffect->mOutputCount; ++c) {
                std::fill(mOutputPointers[c], mOutputPointers[c] + length, 0.0f);
            }
        }
        // Tested after the clearing, so a plug-in without either function leaves silence and not
        // old samples.
        if (mEffect->mProcess == nullptr) {
            return;
        }
    }
    PluginCodeScope pluginCode(*this, kProcessCall);
    (replacing ? mEffect->mProcessReplacing : mEffect->mProcess)(mEffect, mInputPointers.data(),
                                                                 mOutputPointers.data(), length);
}

// Takes MIDI events from the plug-in into the current block's output. They are written straight
// into the audio context, so they are accepted only on the audio thread and while process is
// rendering.
void Vst2PluginInstance::receiveEventsFromPlugin(const vst2::Events* events) {
    if (!isAudioThread()) {
        reportMisbehaving(kWrongThreadKind,
                          String("Plug-in tried to send events on a thread other than the audio processing thread"));
        return;
    }
    PluginNativeAudioContext* context = nativeAudioContext();
    if (!mInProcess.load() || context == nullptr || events == nullptr) {
        return;
    }
    if (context->mOutputEvents == nullptr || context->mOutputEventCount == nullptr) {
        reportMisbehavingFromAudioThread(
            kNoEventOutputKind, "Plug-in tried to send events but reported that it does not have an event output");
        return;
    }
    // A reference, so the count grows in the context itself: several calls within one block append
    // one after another, up to kMaxEvents.
    int32& count = *context->mOutputEventCount;
    // The last offset inside the block. With 512 frames an event at 512 or later is moved to 511
    // and a negative one to 0. The max keeps the limit at 0, not -1, for an empty block.
    const int32 limit = std::max(mBlockSize, 1) - 1;
    for (int32 i = 0; i < events->mCount && count < PluginNativeAudioContext::kMaxEvents; ++i) {
        const vst2::Event* event = vst2::eventAt(events, i);
        if (event == nullptr || event->mType != vst2::kEventMidi) {
            continue;
        }
        const auto* midi = reinterpret_cast<const vst2::MidiEvent*>(event);
        PluginAudioEvent& out = context->mOutputEvents[count++];
        out = {};
        out.mKind = 0;
        out.mSampleOffset = static_cast<std::uint16_t>(std::clamp(midi->mDeltaFrames, 0, limit));
        std::memcpy(out.mData, midi->mMidiData, 3);
    }
}

// ---- Presets and banks -----------------------------------------------------------------------------------------

void Vst2PluginInstance::loadPreset(const String& path) {
    // The ending is looked at first. Otherwise a line break separates a container file from an
    // entry in it and needs text on both sides: "a\nb" names an entry, while "a\n" is treated as a
    // plain path.
    if (path.endsWith(String(".fxp")) || path.endsWith(String(".fxb"))) {
        loadFxpOrFxb(path);
    } else {
        const int32 lineBreak = path.indexOf(char32_t('\n'));
        if (lineBreak > 0 && lineBreak < path.length() - 1) {
            loadContainerEntry(path, lineBreak);
        } else {
            loadPluginReadPreset(path);
        }
    }
    // The loaders' own scopes have ended by now, so the flag is set here only if it was already
    // set before this call.
    if (!mStateLoading) {
        markParameterValuesChanged();
    }
}

void Vst2PluginInstance::loadFxpOrFxb(const String& path) {
    FlagScope loading(mStateLoading, true);
    // The whole file is checked before any of it reaches the plug-in.
    const Vst2PresetFile file =
        Vst2PresetFile::readFile(path, hasFlag(vst2::kFlagProgramChunks), std::max(getProgramCount(), 0));
    dispatch(vst2::kBeginSetProgram);
    // An IOException from either loader is passed on only after the plug-in has got its
    // kEndSetProgram, so it is not left waiting for more changes.
    try {
        if (file.mKind == Vst2PresetFile::kProgram) {
            loadProgram(file);
        } else {
            loadBank(file);
        }
    } catch (const IOException&) {
        dispatch(vst2::kEndSetProgram);
        throw;
    }
    dispatch(vst2::kEndSetProgram);
}

void Vst2PluginInstance::setChunk(int32 index, const std::vector<std::uint8_t>& chunk) {
    // One zero byte beyond the size: plug-ins that keep text in their chunk read it as a C string.
    std::vector<std::uint8_t> terminated(chunk.size() + 1, 0);
    std::copy(chunk.begin(), chunk.end(), terminated.begin());
    // Index 1 stands for one program and 0 for the whole bank. The size passed leaves out the
    // added zero.
    dispatch(vst2::kSetChunk, index, static_cast<std::intptr_t>(chunk.size()), terminated.data());
}

void Vst2PluginInstance::loadProgram(const Vst2PresetFile& file) {
    // Tested before any value is sent, so a preset of another plug-in leaves the parameters
    // untouched.
    if (!isSameUniqueId(file.mUniqueId, mEffect->mUniqueId)) {
        throw IOException(String("Incorrect device id in program"));
    }
    if (file.mIsChunk) {
        setChunk(1, file.mChunk);
        return;
    }
    // The shorter list decides: extra values in the file are ignored, and parameters the file does
    // not cover keep their value. With chunks the plug-in does this itself, and the code returns
    // above.
    const auto count = std::min<std::size_t>(file.mValues.size(), std::max(mEffect->mParameterCount, 0));
    for (std::size_t i = 0; i < count && mEffect->mSetParameter != nullptr; ++i) {
        mEffect->mSetParameter(mEffect, static_cast<int32>(i), file.mValues[i]);
    }
}

void Vst2PluginInstance::loadBank(const Vst2PresetFile& file) {
    if (!isSameUniqueId(file.mUniqueId, mEffect->mUniqueId)) {
        throw IOException(String("Incorrect unique id"));
    }
    vst2::PatchChunkInfo info{};
    info.mVersion = 1;
    info.mUniqueId = file.mUniqueId;
    info.mPluginVersion = file.mPluginVersion;
    info.mElementCount = file.mCount;
    // Only -1 is a refusal. A plug-in that does not know the call answers 0, and loading goes on.
    if (dispatch(vst2::kBeginLoadBank, 0, 0, &info) == -1) {
        throw IOException(String("Vst-plugin refused to load bank"));
    }
    if (file.mIsChunk) {
        // saveBank writes an empty chunk when the plug-in gave it no data, so there is nothing to
        // send back.
        if (!file.mChunk.empty()) {
            setChunk(0, file.mChunk);
            if (file.mVersion >= 2) {
                dispatch(vst2::kSetProgram, 0, file.mCurrentProgram);
            }
        }
        return;
    }
    dispatch(vst2::kBeginSetProgram);
    for (std::size_t i = 0; i < file.mPrograms.size(); ++i) {
        const Vst2PresetFile& program = file.mPrograms[i];
        // Name and values go to the program selected at that moment, so each one is selected
        // before it is filled. This moves the plug-in through the bank; from version 2 on, the
        // bank's own current program is selected at the end.
        dispatch(vst2::kSetProgram, 0, static_cast<std::intptr_t>(i));
        // A copy, because the dispatcher takes a pointer that is not const and the file is.
        std::array<char, 29> name = program.mName;
        dispatch(vst2::kSetProgramName, 0, 0, name.data());
        const auto count = std::min<std::size_t>(program.mValues.size(), std::max(mEffect->mParameterCount, 0));
        for (std::size_t j = 0; j < count && mEffect->mSetParameter != nullptr; ++j) {
            mEffect->mSetParameter(mEffect, static_cast<int32>(j), program.mValues[j]);
        }
    }
    if (file.mVersion >= 2) {
        dispatch(vst2::kSetProgram, 0, file.mCurrentProgram);
    }
}

void Vst2PluginInstance::savePreset(const String& path) {
    // A path with any other ending is saved as a bank.
    if (path.endsWith(String(".fxp"))) {
        saveProgram(path);
    } else {
        saveBank(path);
    }
}

namespace {

void writeFile(const String& path, const std::vector<std::uint8_t>& bytes) {
    SmartPtr<base::core::OutputStream> out = base::core::FileOutputStream::open(path);
    out->write(bytes.data(), bytes.size());
    out->close();
}

} // namespace

void Vst2PluginInstance::saveProgram(const String& path) {
    // Set while saving too, as a plug-in may send display updates when it is asked for its data.
    FlagScope loading(mStateLoading, true);
    Vst2PresetFile file;
    file.mKind = Vst2PresetFile::kProgram;
    file.mIsChunk = hasFlag(vst2::kFlagProgramChunks);
    file.mVersion = 1;
    file.mUniqueId = mEffect != nullptr ? mEffect->mUniqueId : 0;
    file.mPluginVersion = mEffect != nullptr ? mEffect->mVersion : 0;
    file.mCount = mEffect != nullptr ? std::max(mEffect->mParameterCount, 0) : 0;
    if (file.mIsChunk) {
        void* data = nullptr;
        const std::intptr_t size = dispatch(vst2::kGetChunk, 1, 0, &data);
        // A program without data is an error here, while saveBank accepts a bank without any and
        // writes it empty.
        if (size <= 0) {
            throw IOException(String("The plug-in returned a data size of 0"));
        }
        if (data == nullptr) {
            throw IOException(String("The plug-in returned null data"));
        }
        // Copied at once, because the memory belongs to the plug-in, which may reuse it at a later
        // call.
        file.mChunk.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    } else {
        for (int32 i = 0; i < file.mCount; ++i) {
            file.mValues.push_back(static_cast<float>(getParameterValue(i, i)));
        }
    }
    // An IOException keeps its own message; any other base exception is turned into one, so
    // callers have a single type to catch.
    try {
        writeFile(path, file.write());
    } catch (const IOException&) {
        throw;
    } catch (const base::core::Exception&) {
        throw IOException(String("Error saving vst2 preset : " + path.toStdString()));
    }
}

// With chunks the plug-in hands over the whole bank in one piece. Without them only the selected
// program's values can be read, so each program is selected in turn and the one that was current
// is restored afterwards.
void Vst2PluginInstance::saveBank(const String& path) {
    FlagScope loading(mStateLoading, true);
    Vst2PresetFile file;
    file.mKind = Vst2PresetFile::kBank;
    file.mIsChunk = hasFlag(vst2::kFlagProgramChunks);
    file.mVersion = 2;
    file.mUniqueId = mEffect != nullptr ? mEffect->mUniqueId : 0;
    file.mPluginVersion = mEffect != nullptr ? mEffect->mVersion : 0;
    file.mCount = std::max(getProgramCount(), 0);
    file.mCurrentProgram = getCurrentProgram();
    if (file.mIsChunk) {
        void* data = nullptr;
        const std::intptr_t size = dispatch(vst2::kGetChunk, 0, 0, &data);
        if (size > 0 && data != nullptr) {
            file.mChunk.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
        }
    } else {
        const int32 parameters = mEffect != nullptr ? std::max(mEffect->mParameterCount, 0) : 0;
        // With at most one program no switching is needed, so the begin, select and end calls are
        // left out.
        const bool several = file.mCount > 1;
        if (several) {
            dispatch(vst2::kBeginSetProgram);
        }
        for (int32 i = 0; i < file.mCount; ++i) {
            if (several) {
                dispatch(vst2::kSetProgram, 0, i);
            }
            Vst2PresetFile program;
            program.mUniqueId = file.mUniqueId;
            program.mPluginVersion = file.mPluginVersion;
            program.mCount = parameters;
            char name[256] = {};
            dispatch(vst2::kGetProgramNameIndexed, i, 0, name);
            // The field in the file has 29 bytes: up to 28 of the name are kept and the last is
            // the terminator, so a name of 40 bytes loses its final 12. The buffer is larger
            // because the plug-in may write a longer name.
            std::memcpy(program.mName.data(), name, 28);
            program.mName[28] = 0;
            for (int32 j = 0; j < parameters; ++j) {
                program.mValues.push_back(static_cast<float>(getParameterValue(j, j)));
            }
            file.mPrograms.push_back(std::move(program));
        }
        if (several) {
            dispatch(vst2::kSetProgram, 0, file.mCurrentProgram);
            dispatch(vst2::kEndSetProgram);
        }
    }
    try {
        writeFile(path, file.write());
    } catch (const IOException& e) {
        // Puts the path in front of the original message, which names the cause.
        throw IOException(String("Error saving vst2 preset \"" + path.toStdString() + "\": " + e.getMessage().toStdString()));
    }
}

void Vst2PluginInstance::loadPluginReadPreset(const String& path) {
    // A plug-in that can read preset files itself gets only the path. An answer of 0 means
    // failure, with the reason in the error buffer.
    if (canDo("OstrelPresetFileLoading") > 0) {
        const std::string utf8 = path.toStdString();
        char error[128] = {};
        if (dispatch(vst2::kVendorSpecific, vendorPresetIndex(1), reinterpret_cast<std::intptr_t>(utf8.c_str()),
                     error) == 0) {
            // Ends the text even if the plug-in filled the whole buffer.
            error[sizeof error - 1] = 0;
            throw IOException(decode(error, sizeof error));
        }
        return;
    }
    if (!path.endsWith(String(".h2p"))) {
        throw IOException(String("Preset file type not understood"));
    }
    FlagScope loading(mStateLoading, true);
    std::vector<std::uint8_t> bytes;
    {
        SmartPtr<base::core::FileInputStream> in = base::core::FileInputStream::open(path);
        std::uint8_t buffer[65536];
        for (std::size_t got; (got = in->read(buffer, sizeof buffer)) > 0;) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        in->close();
    }
    // Taken before the zero is added, so the plug-in can read the data as a C string but is told
    // the real size. The zero is added before the iterators below are made, since growing the
    // vector may move its memory.
    const std::size_t length = bytes.size();
    bytes.push_back(0);
    static constexpr char kScale[] = "\nGScale=";
    auto found = std::search(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), kScale,
                             kScale + sizeof kScale - 1);
    // The line is overwritten and not removed, so the size stays the same: "GScale=120" becomes
    // ten spaces. The search text begins with a line break, so such a line at the very start of
    // the file is not matched. The loop stops at the next line break or at the end of the data.
    if (found != bytes.begin() + static_cast<std::ptrdiff_t>(length)) {
        for (auto it = found + 1; it != bytes.begin() + static_cast<std::ptrdiff_t>(length) && *it != '\n'; ++it) {
            *it = ' ';
        }
    }
    dispatch(vst2::kSetChunk, 1, static_cast<std::intptr_t>(length), bytes.data());
}

void Vst2PluginInstance::loadContainerEntry(const String& path, int32 lineBreak) {
    // The same exchange as for a single file, but with selector 2 and a pointer to two strings
    // instead of one.
    if (canDo("OstrelPresetContainerFileLoading") <= 0) {
        throw IOException(String("Preset container file loading not supported"));
    }
    const std::string whole = path.toStdString();
    const std::string entry = path.substring(lineBreak + 1).toStdString();
    // Only pointers are passed on, so both strings and this array must live until the dispatch has
    // returned.
    const char* record[2] = {whole.c_str(), entry.c_str()};
    char error[128] = {};
    if (dispatch(vst2::kVendorSpecific, vendorPresetIndex(2), reinterpret_cast<std::intptr_t>(record), error) == 0) {
        error[sizeof error - 1] = 0;
        throw IOException(decode(error, sizeof error));
    }
}

} // namespace engine
