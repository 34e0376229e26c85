#pragma once

// Our declarations of the VST 3 binary interface, as far as the host and our test plug-ins use it.
//
// Aims
// - One table of interfaces (name, identifier as four 32-bit words, base) drives the identifier constants; the
//   declarations below follow it in the same order, method by method in slot order. Records carry static_asserts of
//   their size and field offsets, so a layout slip fails the build, not a plug-in.
// - Everything lives in namespace vst3, apart from the host's own code.
//
// Notes
// - Linux form of the interface: identifiers are the four words stored big-endian, byte by byte; result codes are
//   small integers; methods use the default calling convention; every interface is a class of pure virtual
//   methods whose first three slots are queryInterface, addRef and release.
// - Text fields of the factory records are UTF-8; String128 and TChar texts are UTF-16.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vst3 {

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using tresult = int32;
using TBool = uint8;
using TChar = char16_t;
using String128 = TChar[128];
using FIDString = const char*;
using AttrID = const char*;
using ParamID = uint32;
using ParamValue = double;
using TUID = char[16];

// Result codes.
constexpr tresult kNoInterface = -1;
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = kResultOk;
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;

/// The name of a result code ("kResultOk", ...), "unknown" for others.
const char* resultName(tresult result);

/// An interface identifier: the 16 bytes of four words, each stored big-endian.
struct Iid {
    uint8 bytes[16];
};

constexpr Iid makeIid(uint32 w0, uint32 w1, uint32 w2, uint32 w3) {
    const uint32 words[4] = {w0, w1, w2, w3};
    Iid iid{};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            iid.bytes[w * 4 + b] = static_cast<uint8>(words[w] >> (24 - 8 * b));
        }
    }
    return iid;
}

/// True when the 16 bytes at `a` equal `iid` (a null `a` counts as all zero).
inline bool iidEquals(const void* a, const Iid& iid) {
    static const uint8 zero[16] = {};
    return std::memcmp(a ? a : zero, iid.bytes, 16) == 0;
}

// The interface table: name, the four identifier words, base. The system's own interfaces sit at the end; the
// remote-controls listener's bytes are fixed as its plug-ins store them (ae 00 ef bd ...).
#define VST3_INTERFACES(X)                                                                                             \
    X(FUnknown, 0x00000000, 0x00000000, 0xC0000000, 0x00000046, none)                                                  \
    X(IPluginFactory, 0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F, FUnknown)                                        \
    X(IPluginFactory2, 0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB, IPluginFactory)                                 \
    X(IPluginFactory3, 0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931, IPluginFactory2)                                \
    X(IHostApplication, 0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5, FUnknown)                                      \
    X(IComponentHandler, 0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6, FUnknown)                                     \
    X(IComponentHandler2, 0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC, FUnknown)                                    \
    X(IComponentHandler3, 0x69F11617, 0xD26B400D, 0xA4B6B964, 0x7B6EBBAB, FUnknown)                                    \
    X(IPlugView, 0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29, FUnknown)                                             \
    X(IPlugFrame, 0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3, FUnknown)                                            \
    X(IAttributeList, 0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4, FUnknown)                                        \
    X(IMessage, 0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613, FUnknown)                                              \
    X(IParamValueQueue, 0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA, FUnknown)                                      \
    X(IParameterChanges, 0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D, FUnknown)                                     \
    X(IEventList, 0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44, FUnknown)                                            \
    X(IRemoteControlsListener, 0xAE00EFBD, 0x53674641, 0xB1587E9B, 0x13ABC96B, FUnknown)                               \
    X(ITransportControl, 0x3B0F5C21, 0x8E4A4D17, 0x9C62A0D5, 0x71E8B4F3, FUnknown)

#define VST3_DECLARE_IID(name, w0, w1, w2, w3, base) inline constexpr Iid name##_iid = makeIid(w0, w1, w2, w3);
VST3_INTERFACES(VST3_DECLARE_IID)
#undef VST3_DECLARE_IID

class IContextMenu; // opaque here: built by the context-menu code

class FUnknown {
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;

protected:
    ~FUnknown() = default;
};

// --- Factory ---------------------------------------------------------------------------------------------------

struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};
static_assert(sizeof(PFactoryInfo) == 452 && offsetof(PFactoryInfo, flags) == 448);

struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
};
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, name) == 52);

struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, subCategories) == 120 &&
              offsetof(PClassInfo2, version) == 312);

struct PClassInfoW; // not used by the host

/// The category text of audio-processor classes.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;
};

/// Entry points of a module: "GetPluginFactory", and on Linux "ModuleEntry" (the library handle) / "ModuleExit".
using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// --- Host context and component handler -------------------------------------------------------------------------

class IHostApplication : public FUnknown {
public:
    virtual tresult getName(String128 name) = 0;
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};

/// Restart flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
};

class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
};

class IComponentHandler2 : public FUnknown {
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
};

class IPlugView;

class IComponentHandler3 : public FUnknown {
public:
    virtual IContextMenu* createContextMenu(IPlugView* plugView, const ParamID* paramId) = 0;
};

struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};
static_assert(sizeof(ViewRect) == 16);

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16_t key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16_t key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

// --- Attribute lists and messages -------------------------------------------------------------------------------

class IAttributeList : public FUnknown {
public:
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
};

// --- Parameter changes and events -------------------------------------------------------------------------------

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
};

struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    uint32 size;
    uint32 type; ///< kMidiSysEx
    const uint8* bytes;
};
constexpr uint32 kMidiSysEx = 0;

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};

/// Note-expression type ids.
enum NoteExpressionTypeIds : uint32 { kVolumeTypeID = 0, kPanTypeID = 1, kTuningTypeID = 2, kBrightnessTypeID = 5 };

struct Event {
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
    };
    int32 busIndex;
    int32 sampleOffset;
    double ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        uint8 raw[24];
    };
};
static_assert(sizeof(Event) == 48 && offsetof(Event, ppqPosition) == 8 && offsetof(Event, type) == 18 &&
              offsetof(Event, noteOn) == 24);

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
};

// --- The system's own extensions --------------------------------------------------------------------------------

/// Remote-control pages that a plug-in publishes to the host. Texts are UTF-8; every method returns 0.
class IRemoteControlsListener : public FUnknown {
public:
    virtual tresult beginRemoteControls() = 0;
    virtual tresult setRemoteControlsText(const char* text) = 0;
    virtual tresult beginRemoteControlsPage(const char* name) = 0;
    virtual tresult addRemoteControlsPageText(const char* text) = 0;
    virtual tresult addRemoteControl(int32 slot, uint32 parameterId) = 0;
    virtual tresult setRemoteControlName(const char* name) = 0;
    virtual tresult endRemoteControl() = 0;
    virtual tresult endRemoteControlsPage() = 0;
    virtual tresult endRemoteControls() = 0;
    virtual tresult selectRemoteControlsPage(int32 pageIndex) = 0;
};

/// A plug-in's request that the host start playback.
class ITransportControl : public FUnknown {
public:
    virtual tresult requestPlay() = 0;
};

// Every interface of the table is declared above, and no declaration adds data to FUnknown's one table pointer.
#define VST3_CHECK_DECLARED(name, w0, w1, w2, w3, base) static_assert(sizeof(name) == sizeof(void*));
VST3_INTERFACES(VST3_CHECK_DECLARED)
#undef VST3_CHECK_DECLARED

/// The class-id text of a 16-byte class identifier: 32 upper-case hexadecimal digits of the bytes in order.
void classIdToText(const char (&cid)[16], char (&text)[33]);
/// The identifier of a class-id text; false when the text is not 32 hexadecimal digits.
bool classIdFromText(const char* text, char (&cid)[16]);

} // namespace vst3
