/*
 * Declares the classes and records through which host and plug-in call each other across a library
 * boundary. A host gets an IPluginFactory from the module, creates objects by class id and asks
 * them for further interfaces with queryInterface, using the identifier constants made from the
 * table. Audio work then goes through IComponent and IAudioProcessor with a ProcessData per block,
 * parameters and views through IEditController, and replies through the handler, frame and stream
 * interfaces. Both sides are compiled separately, so method order, parameter types and record
 * layouts are fixed: a change here breaks plug-ins that are already built.
 */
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
// - Records keep the compiler's natural alignment on Linux (no packing), so on i386, where doubles align to 4
//   and pointers are 4 bytes, records holding either are smaller; their offsets are pinned for x86-64 only.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vst3 {

/// Offsets of records with pointers or doubles are pinned where the layout is the 64-bit one.
constexpr bool kPinned64BitLayout = sizeof(void*) == 8;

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
// Success is zero, so a result must be compared with a code and not tested as a truth value: if
// (result) is taken on failure.
constexpr tresult kResultOk = 0;
// The same value under a second name for yes-or-no answers. Code cannot tell the two apart.
constexpr tresult kResultTrue = kResultOk;
// Positive, like the other failures apart from kNoInterface, so a test for negative values would
// miss it.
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
    // Kept as bytes, not as words, so a comparison with the raw bytes a plug-in passes does not
    // depend on the machine's byte order.
    uint8 bytes[16];
};

constexpr Iid makeIid(uint32 w0, uint32 w1, uint32 w2, uint32 w3) {
    const uint32 words[4] = {w0, w1, w2, w3};
    Iid iid{};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            // Takes the highest byte first, shifting by 24, 16, 8 and 0: the word 0x7A4D811C is
            // stored as 7A 4D 81 1C. A plain copy of the word would give the reverse order on x86.
            iid.bytes[w * 4 + b] = static_cast<uint8>(words[w] >> (24 - 8 * b));
        }
    }
    return iid;
}

/// True when the 16 bytes at `a` equal `iid` (a null `a` counts as all zero).
inline bool iidEquals(const void* a, const Iid& iid) {
    // Stands in for a null pointer, so the comparison has 16 bytes to read and simply fails for an
    // identifier that is not all zero.
    static const uint8 zero[16] = {};
    return std::memcmp(a ? a : zero, iid.bytes, 16) == 0;
}

// The interface table: name, the four identifier words, base. The system's own interfaces sit at the end; the
// remote-controls listener's bytes are fixed as its plug-ins store them (ae 00 ef bd ...), and so are those of the
// preset-loading, transport-state and audio-hardware extensions: their registry form with the first three groups
// stored little-endian ({4CC80877-47B0-...} is 77 08 c8 4c b0 47 ...).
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
    X(IEventHandler, 0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983, FUnknown)                                         \
    X(ITimerHandler, 0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9, FUnknown)                                         \
    X(IRunLoop, 0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389, FUnknown)                                              \
    X(IAttributeList, 0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4, FUnknown)                                        \
    X(IMessage, 0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613, FUnknown)                                              \
    X(IParamValueQueue, 0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA, FUnknown)                                      \
    X(IParameterChanges, 0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D, FUnknown)                                     \
    X(IEventList, 0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44, FUnknown)                                            \
    X(IRemoteControlsListener, 0xAE00EFBD, 0x53674641, 0xB1587E9B, 0x13ABC96B, FUnknown)                               \
    X(IPluginBase, 0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625, FUnknown)                                         \
    X(IComponent, 0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802, IPluginBase)                                        \
    X(IAudioProcessor, 0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D, FUnknown)                                      \
    X(IEditController, 0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E, IPluginBase)                                   \
    X(IEditController2, 0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038, FUnknown)                                     \
    X(IEditControllerHostEditing, 0xC1271208, 0x70594098, 0xB9DD34B3, 0x6BB0195E, FUnknown)                           \
    X(IUnitInfo, 0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1, FUnknown)                                            \
    X(IUnitData, 0x6C389611, 0xD391455D, 0xB870B833, 0x94A0EFDD, FUnknown)                                            \
    X(IProgramListData, 0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF, FUnknown)                                     \
    X(INoteExpressionController, 0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3, FUnknown)                            \
    X(IMidiMapping, 0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5, FUnknown)                                         \
    X(IInfoListener, 0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0, FUnknown)                                        \
    X(IConnectionPoint, 0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1, FUnknown)                                     \
    X(IPlugViewContentScaleSupport, 0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F, FUnknown)                         \
    X(IContextMenuTarget, 0x3CDF2E75, 0x85D34144, 0xBF86D36B, 0xD7C4894D, FUnknown)                                   \
    X(IContextMenu, 0x2E93C863, 0x0C9C4588, 0x97DBECF5, 0xAD17817D, FUnknown)                                         \
    X(IBStream, 0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B, FUnknown)                                             \
    X(ITransportControl, 0x3B0F5C21, 0x8E4A4D17, 0x9C62A0D5, 0x71E8B4F3, FUnknown)                                    \
    X(IPresetFileLoading, 0x7708C84C, 0xB047834A, 0x85A71AD4, 0x9DDE6F72, FUnknown)                                   \
    X(IPresetContainerFileLoading, 0xF6C74B8B, 0xAAC33F49, 0x872DA5B4, 0xD779DAEB, FUnknown)                          \
    X(ITransportStateListener, 0x3F7ACBCF, 0xCEA2794E, 0xB17CA6F2, 0x59BFA939, FUnknown)                              \
    X(IAudioHardwareInfo, 0x0F72EA9E, 0x2DC54844, 0x89A8EEC1, 0xD266D041, FUnknown)

// Makes one constant per table row, such as IBStream_iid from the IBStream row. Being inline, it
// is one object shared by the source files that include this header. The base column is not used
// by the macro, which is why FUnknown's row can hold the word none.
#define VST3_DECLARE_IID(name, w0, w1, w2, w3, base) inline constexpr Iid name##_iid = makeIid(w0, w1, w2, w3);
VST3_INTERFACES(VST3_DECLARE_IID)
#undef VST3_DECLARE_IID


class IContextMenu;

// The root that the other interfaces extend. Its three methods take slots 0 to 2, so a derived
// interface's own methods begin at slot 3. Objects are shared by reference count: a successful
// queryInterface hands the caller a reference that must be given back with release().
class FUnknown {
public:
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;

protected:
    // Protected and not virtual on purpose of layout: a virtual destructor would add entries to
    // the method table and shift the slots of derived interfaces. It also stops code from deleting
    // an object through an FUnknown pointer; release() is the way to let go.
    ~FUnknown() = default;
};

// --- Factory ---------------------------------------------------------------------------------------------------

struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};
// 64 + 256 + 128 = 448 bytes of text put flags at 448, and its 4 bytes end the record at 452. The
// members need no padding, so the check holds for 32-bit builds too.
static_assert(sizeof(PFactoryInfo) == 452 && offsetof(PFactoryInfo, flags) == 448);

struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
};
// The name follows 16 bytes of id, 4 of cardinality and 32 of category, which makes 52.
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, name) == 52);

// Begins with the same fields as PClassInfo, so the first 116 bytes agree, and then adds more. The
// class flags end at 120, and subCategories (128) and vendor (64) put version at 312.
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

// Left incomplete because it is used through a pointer only; the declaration lets
// getClassInfoUnicode keep its place in the method table.
struct PClassInfoW; // not used by the host

/// The category text of audio-processor classes.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";

class IPluginFactory : public FUnknown {
public:
    // The factory's own methods fill slots 3 to 6. Classes are listed by index from 0 to
    // countClasses() - 1, and the cid from getClassInfo is what createInstance takes.
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Both identifiers point to 16 raw bytes despite the text-like type, and may contain zeros.
    // They must not be handled with string functions. The object comes back with a reference owned
    // by the caller.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

class IPluginFactory2 : public IPluginFactory {
public:
    // Slot 7, directly behind the base factory's methods. An older plug-in's table ends before it,
    // so the interface must be obtained through queryInterface and not by a cast.
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    // Holds slot 8 although the host does not use the record. Removing it would move
    // setHostContext from slot 9 to 8, and the call would land in the wrong method.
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
    // An array parameter is really a pointer in C++, so the length of 128 is not checked. The
    // implementer must write at most 128 units, including the terminating zero. The same goes for
    // the other String128 parameters.
    virtual tresult getName(String128 name) = 0;
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};

/// Restart flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    // Each flag is one bit, so a single restartComponent call can report several changes: latency
    // and parameter titles together are 8 + 16 = 24. Test with a bitwise and, not with equality.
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
    // An edit by the user is a bracket: beginEdit, any number of performEdit calls, then endEdit
    // for the same id. The host can thus treat one drag of a knob as one gesture.
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
};

class IComponentHandler2 : public FUnknown {
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    // Opens a group that finishGroupEdit closes, so edits of several parameters can be taken as
    // one step.
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
};

class IPlugView;

class IComponentHandler3 : public FUnknown {
public:
    // The parameter id is passed by pointer so that null can stand for a menu that belongs to no
    // parameter; 0 is a usable id and could not say that.
    virtual IContextMenu* createContextMenu(IPlugView* plugView, const ParamID* paramId) = 0;
};

// Holds edges, not a size: left 10 and right 410 mean a width of 400.
struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};
static_assert(sizeof(ViewRect) == 16);

class IPlugFrame : public FUnknown {
public:
    // The request comes from the plug-in's view. The host resizes its window and then tells the
    // view through IPlugView::onSize, so the two calls may nest.
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

// The Linux run loop: the host's UI thread serves the file descriptors and timers a plug-in registers.
using FileDescriptor = int;
using TimerInterval = uint64;

class IEventHandler : public FUnknown {
public:
    // Runs on the UI thread when the registered descriptor is ready, so a slow handler holds up
    // the whole interface.
    virtual void onFDIsSet(FileDescriptor fd) = 0;
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;
};

class IRunLoop : public FUnknown {
public:
    // Unregistering names the handler alone, without the descriptor, so the handler's address is
    // the key. A plug-in must unregister before it destroys the handler.
    virtual tresult registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    // The interval is in milliseconds: 40 asks for about 25 calls a second.
    virtual tresult registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;
};

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // The parent is an untyped window handle whose meaning depends on the type text, so
    // isPlatformTypeSupported is asked with the same text first. removed() is the counterpart and
    // comes before the parent window goes away.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    // Key presses carry a character, a virtual key code and a set of KeyModifier bits. Keys
    // without a character, such as the arrows, are told apart by the code.
    virtual tresult onKeyDown(char16_t key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16_t key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    // The view may change the proposed rectangle in place to a size it accepts, so the caller must
    // read it back after the call.
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

// --- Attribute lists and messages -------------------------------------------------------------------------------

class IAttributeList : public FUnknown {
public:
    virtual tresult setInt(AttrID id, int64 value) = 0;
    // Values come back through references and the result tells whether the key was found with this
    // type, so check the result before using the value.
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The size is in bytes although the text is UTF-16: a String128 buffer is passed as 256, not
    // 128.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // Hands out a pointer to data held by the list instead of filling a buffer. The caller must
    // not free it and should copy it if it is needed beyond the list's life.
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
};

class IMessage : public FUnknown {
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    // The returned list belongs to the message and comes without an extra reference, so the caller
    // does not release it.
    virtual IAttributeList* getAttributes() = 0;
};

// --- Parameter changes and events -------------------------------------------------------------------------------

class IParamValueQueue : public FUnknown {
public:
    // One queue holds the changes of one parameter within a block. Its points are sorted by sample
    // offset, and between them the value is understood to run in a straight line.
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    // The index is an output: it receives the place of the new point.
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // Returns the queue for an id, creating it if needed, and writes its place to index. The
    // pointer is borrowed from the list; it may be null, so check it before adding points.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
};

// The order of fields differs from NoteOffEvent: tuning stands before velocity here and last
// there. Copying one record over the other would mix up the values.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    // Identifies the note for later events; -1 means that no id is given, and then channel and
    // pitch have to do.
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
    // A pointer to bytes owned by the sender. Copying an Event copies this pointer and not the
    // data, so whoever keeps the event past the process call must copy the bytes.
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

/// A MIDI controller message a plug-in sends; numbers 128 and 129 are channel pressure and pitch bend.
struct LegacyMIDICCOutEvent {
    // Unsigned because the special numbers 128 and 129 would not fit into a signed byte, whose
    // largest value is 127.
    uint8 controlNumber;
    int8 channel;
    int8 value;
    // The second data byte, for messages that need two. A pitch bend is split into two 7-bit
    // halves, with the low one in value and the high one here: 0 and 64 give 64 * 128 = 8192, the
    // centre.
    int8 value2;
};

/// Note-expression type ids.
enum NoteExpressionTypeIds : uint32 { kVolumeTypeID = 0, kPanTypeID = 1, kTuningTypeID = 2, kBrightnessTypeID = 5 };

// One timed event of a block. The type field says which member of the union is in use, and reading
// another one gives meaningless values. An event type missing from the enum should be ignored, not
// guessed at.
struct Event {
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kLegacyMIDICCOutEvent = 65535,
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
        LegacyMIDICCOutEvent midiCCOut;
        // Fixes the union's size at 24 bytes. The largest named member is NoteOnEvent with 20, so
        // this member and not the events decides the record's size.
        uint8 raw[24];
    };
};
// The two indexes fill 8 bytes, the position 8 more, and flags and type end at 20. The union holds
// a pointer and a double and so starts at the next multiple of 8, which is 24; with its 24 bytes
// the record is 48.
static_assert(!kPinned64BitLayout || (sizeof(Event) == 48 && offsetof(Event, ppqPosition) == 8 &&
                                      offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24));

class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;
    // Copies the event into the caller's record, apart from the data behind DataEvent::bytes.
    virtual tresult getEvent(int32 index, Event& e) = 0;
    virtual tresult addEvent(Event& e) = 0;
};

// --- Streams ----------------------------------------------------------------------------------------------------

class IBStream : public FUnknown {
public:
    // The numbers follow the C constants in meaning: from the start, from the current position and
    // from the end. A stream that indexes a table by them depends on the values 0, 1 and 2.
    enum IStreamSeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    // The byte count is an optional output: callers may pass null, so an implementation must test
    // the pointer before storing.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
};

// --- Component and processor ------------------------------------------------------------------------------------

using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using SpeakerArrangement = uint64;
using UnitID = int32;
using ProgramListID = int32;
using CtrlNumber = int16;
using NoteExpressionTypeID = uint32;

// A bus is named by media type, direction and index together. Audio input 0 and event input 0 are
// different buses, each counted from 0.
enum MediaTypes : MediaType { kAudio = 0, kEvent = 1 };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
// Tells the plug-in the timing demands: offline rendering may take longer than real time, while
// realtime calls must meet the block's deadline.
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
// An arrangement is a set of speaker bits, so the number of set bits is the channel count: one
// here, two in 0x3 and six in 0x3F. Mono has a bit of its own and is not the left speaker's bit.
constexpr SpeakerArrangement kMono = 0x80000;
constexpr SpeakerArrangement kStereo = 0x3;
constexpr SpeakerArrangement k51 = 0x3F;
} // namespace SpeakerArr

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};
// Three numbers take 12 bytes and the name 128 * 2 = 256, which puts busType at 268. There are
// only 4-byte and 2-byte members, so the layout is the same on 32-bit builds.
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, busType) == 268);

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

class IPluginBase : public FUnknown {
public:
    // Comes before the other calls on the object, and terminate() comes last before the release.
    // The context is the host's object, which the plug-in can query for IHostApplication.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};

class IComponent : public IPluginBase {
public:
    // Writes 16 bytes into the caller's array. The id is passed to the factory to create the
    // controller when the plug-in keeps it in a separate object.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(int32 mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    // Buses are switched one by one and apart from the component's own state. This is done while
    // the component is inactive, so before setActive with 1.
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    // State moves through a stream that the host owns. What getState wrote must be read from the
    // same starting point, so the host seeks back before it passes the stream on.
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    double sampleRate;
};
// Three 4-byte numbers end at 12, and the double is aligned to 8, which puts it at 16 and the end
// at 24. On i386 it would sit at 12, so the check is limited to 64-bit builds.
static_assert(!kPinned64BitLayout || (sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16));

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, with bit 0 for the first: the value 0x3 marks both channels of a stereo
    // bus as silent. The buffers must still hold zeros, as the flag is a hint for the reader.
    uint64 silenceFlags;
    union {
        // Both pointers share the same storage; the symbolicSampleSize of the block decides which
        // one to use. Each points to numChannels channel pointers.
        float** channelBuffers32;
        double** channelBuffers64;
    };
};
static_assert(!kPinned64BitLayout ||
              (sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, channelBuffers32) == 16));

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    // The lower bits describe the transport, and those from bit 8 on say which fields below are
    // filled in. Playing with a valid tempo is 2 + 1024 = 1026. A reader must test the bit before
    // using the tempo, the bar position, the cycle or the time signature.
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
    };
    uint32 state;
    double sampleRate;
    int64 projectTimeSamples;
    int64 systemTime;
    int64 continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};
// The 4-byte state is padded to 8, and eight 8-byte fields then put the tempo at 72. The last
// number ends at 108, which is rounded up to 112 for the alignment of the doubles.
static_assert(!kPinned64BitLayout || (sizeof(ProcessContext) == 112 && offsetof(ProcessContext, tempo) == 72 &&
                                      offsetof(ProcessContext, frameRate) == 96));

class IParameterChanges;
class IEventList;

// Everything for one process call. The pointers are borrowed for the duration of the call, so a
// plug-in must not keep them.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // May be 0, when the host calls only to deliver parameter changes. Otherwise it is at most the
    // maxSamplesPerBlock of the setup.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};
// Five numbers make 20 bytes, padded to 24 for the first pointer. Seven pointers of 8 bytes
// follow: the last one starts at 24 + 6 * 8 = 72 and ends at 80.
static_assert(!kPinned64BitLayout || (sizeof(ProcessData) == 80 && offsetof(ProcessData, inputs) == 24 &&
                                      offsetof(ProcessData, processContext) == 72));

class IAudioProcessor : public FUnknown {
public:
    // The plug-in may refuse the proposal. The host then asks for the arrangements in use with
    // getBusArrangement and has to adapt its buffers to them.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    // Called while the component is inactive. The order is setupProcessing, IComponent::setActive,
    // setProcessing and then process; the way down runs backwards. The buffers for
    // maxSamplesPerBlock can thus be allocated outside the audio thread.
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;
};
// The largest uint32 stands for a tail that never ends. It must be tested before any arithmetic,
// as adding a block length would wrap around to a small number.
constexpr uint32 kInfiniteTail = 0xFFFFFFFF;

// --- Edit controller and its extensions -------------------------------------------------------------------------

struct ParameterInfo {
    enum ParameterFlags : int32 {
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    // The id is chosen by the plug-in and need not equal the index passed to getParameterInfo. The
    // host must keep its own map from index to id.
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // The number of steps and not of values: 0 means continuous, 1 a switch and 3 a list of four
    // entries. With 3 steps the normalized values are 0, 1/3, 2/3 and 1.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};
// The id and three texts of 256 bytes end at 772, and stepCount fills the gap to 776, already a
// multiple of 8. No padding is needed, so the check is not limited to 64-bit builds.
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, defaultNormalizedValue) == 776);

class IEditController : public IPluginBase {
public:
    // Takes the state written by IComponent::getState, so that the controller can show the
    // processor's values. setState below is for the controller's own data; passing one stream to
    // the other method would misread it.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    // Normalized values run from 0 to 1, plain values in the parameter's own unit. The mapping
    // belongs to the plug-in and need not be linear, so the host must ask and not compute it.
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    // Updates what the controller shows; it does not reach the processor, which gets its changes
    // through ProcessData.
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // The returned view carries a reference that the caller must release. Null means that the
    // plug-in has no such view.
    virtual IPlugView* createView(FIDString name) = 0;
};

enum KnobModes : int32 { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// Extends FUnknown and not IEditController, so it is a separate interface to be queried from the
// controller. A null answer is normal, since a plug-in may leave it out.
class IEditController2 : public FUnknown {
public:
    virtual tresult setKnobMode(int32 mode) = 0;
    virtual tresult openHelp(TBool onlyCheck) = 0;
    virtual tresult openAboutBox(TBool onlyCheck) = 0;
};

class IEditControllerHostEditing : public FUnknown {
public:
    // Brackets an edit that comes from the host, the mirror image of beginEdit and endEdit on
    // IComponentHandler.
    virtual tresult beginEditFromHost(ParamID paramID) = 0;
    virtual tresult endEditFromHost(ParamID paramID) = 0;
};

struct UnitInfo {
    UnitID id;
    // Units form a tree through this field. The root unit has id 0 and the parent id -1, so a walk
    // towards the root must stop there.
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};
static_assert(sizeof(UnitInfo) == 268);

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};
static_assert(sizeof(ProgramListInfo) == 264);

class IUnitInfo : public FUnknown {
public:
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    // Programs are addressed by the id of their list plus an index within it. The id comes from
    // getProgramListInfo and is not the list's index.
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, const char* attributeId,
                                   String128 attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                 UnitID& unitId) = 0;
    // The first argument has two meanings: with a programIndex of 0 or more it is a program list's
    // id, and with -1 it is a unit's id.
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;
};

class IUnitData : public FUnknown {
public:
    // Asked per unit before the data calls, as support may differ between the units of one
    // plug-in.
    virtual tresult unitDataSupported(UnitID unitID) = 0;
    virtual tresult getUnitData(UnitID unitId, IBStream* data) = 0;
    virtual tresult setUnitData(UnitID unitId, IBStream* data) = 0;
};

class IProgramListData : public FUnknown {
public:
    virtual tresult programDataSupported(ProgramListID listId) = 0;
    virtual tresult getProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
    virtual tresult setProgramData(ProgramListID listId, int32 programIndex, IBStream* data) = 0;
};

struct NoteExpressionValueDescription {
    double defaultValue;
    double minimum;
    double maximum;
    int32 stepCount;
};

struct NoteExpressionTypeInfo {
    NoteExpressionTypeID typeId;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 unitId;
    NoteExpressionValueDescription valueDesc;
    ParamID associatedParameterId;
    int32 flags;
};
// The type id and three texts end at 772, and unitId fills up to 776. The value description takes
// 28 bytes, padded to 32 for its doubles, and two more numbers bring the record from 808 to 816.
static_assert(!kPinned64BitLayout ||
              (sizeof(NoteExpressionTypeInfo) == 816 && offsetof(NoteExpressionTypeInfo, valueDesc) == 776));

class INoteExpressionController : public FUnknown {
public:
    virtual int32 getNoteExpressionCount(int32 busIndex, int16 channel) = 0;
    virtual tresult getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex,
                                          NoteExpressionTypeInfo& info) = 0;
    virtual tresult getNoteExpressionStringByValue(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                   double valueNormalized, String128 string) = 0;
    virtual tresult getNoteExpressionValueByString(int32 busIndex, int16 channel, NoteExpressionTypeID id,
                                                   const TChar* string, double& valueNormalized) = 0;
};

class IMidiMapping : public FUnknown {
public:
    // Maps a MIDI controller on a bus and channel to a parameter id. The id is an output that
    // counts only when the result is kResultOk; otherwise the controller has no parameter.
    virtual tresult getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                ParamID& id) = 0;
};

class IAttributeList;

class IInfoListener : public FUnknown {
public:
    virtual tresult setChannelContextInfos(IAttributeList* list) = 0;
};

class IMessage;

class IConnectionPoint : public FUnknown {
public:
    // Links a component with its controller when they are separate objects. Both directions have
    // to be connected, and disconnected again before either object is terminated.
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    virtual tresult setContentScaleFactor(float factor) = 0;
};

/// Key modifiers of IPlugView::onKeyDown.
enum KeyModifier : int16 { kShiftKey = 1 << 0, kAlternateKey = 1 << 1, kCommandKey = 1 << 2, kControlKey = 1 << 3 };

// --- Context menus ----------------------------------------------------------------------------------------------

class IContextMenuTarget : public FUnknown {
public:
    virtual tresult executeMenuItem(int32 tag) = 0;
};

struct IContextMenuItem {
    // Bits that may be combined: a checked and disabled entry has 2 + 4 = 6.
    enum Flags : int32 { kIsSeparator = 1 << 0, kIsDisabled = 1 << 1, kIsChecked = 1 << 2 };
    String128 name;
    int32 tag;
    int32 flags;
};
static_assert(sizeof(IContextMenuItem) == 264);

class IContextMenu : public FUnknown {
public:
    using Item = IContextMenuItem;
    virtual int32 getItemCount() = 0;
    // The target comes back through a pointer, as the entry and its handler are kept apart. The
    // tag of the item is what the target receives in executeMenuItem.
    virtual tresult getItem(int32 index, Item& item, IContextMenuTarget** target) = 0;
    virtual tresult addItem(const Item& item, IContextMenuTarget* target) = 0;
    virtual tresult removeItem(const Item& item, IContextMenuTarget* target) = 0;
    virtual tresult popup(int32 x, int32 y) = 0;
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

/// A plug-in's own loading of a preset file. The error text is 128 UTF-16 units.
class IPresetFileLoading : public FUnknown {
public:
    // Answers with a bool and not a tresult, so the sense is reversed: true is 1, while kResultOk
    // is 0. No length goes with errorText, so both sides must keep to the fixed size.
    virtual bool loadPreset(const TChar* path, TChar* errorText) = 0;
};

/// A plug-in's own loading of one preset of a container file.
class IPresetContainerFileLoading : public FUnknown {
public:
    virtual bool loadPresetFromContainer(const TChar* containerPath, const TChar* presetName, TChar* errorText) = 0;
};

/// Extra transport state for plug-ins that ask for it; the first method is never called.
class ITransportStateListener : public FUnknown {
public:
    // Holds slot 3 in the method table. Without it setTransportPosition would move from slot 4 to
    // 3, and plug-ins built with this layout would run the wrong method.
    virtual tresult reserved() = 0;
    virtual tresult setTransportPosition(bool first, int16 value) = 0;
    virtual tresult setFirstTransportFlag(bool state) = 0;
    virtual tresult setSecondTransportFlag(bool state) = 0;
};

/// The audio device the host runs on; the first method is never called.
class IAudioHardwareInfo : public FUnknown {
public:
    virtual tresult reserved() = 0;
    virtual tresult setAudioDevice(int32 kind, const char* firstText, int32 zero, const char* secondText) = 0;
    // Each array comes with its own count, since the number of inputs and outputs may differ.
    virtual tresult setHardwareChannelMapping(const int32* inputs, int32 inputCount, const int32* outputs,
                                              int32 outputCount) = 0;
};

// Every interface of the table is declared above, and no declaration adds data to FUnknown's one table pointer.
#define VST3_CHECK_DECLARED(name, w0, w1, w2, w3, base) static_assert(sizeof(name) == sizeof(void*));
// An interface listed in the table but not declared fails here, because sizeof needs a complete
// type. A data member added to an interface fails as well, as the object would be larger than one
// pointer.
VST3_INTERFACES(VST3_CHECK_DECLARED)
#undef VST3_CHECK_DECLARED

/// The class-id text of a 16-byte class identifier: 32 upper-case hexadecimal digits of the bytes in order.
void classIdToText(const char (&cid)[16], char (&text)[33]);
/// The identifier of a class-id text; false when the text is not 32 hexadecimal digits.
bool classIdFromText(const char* text, char (&cid)[16]);

} // namespace vst3
