/*
 * Turns a constant KitSpec into a VST 3 plug-in that answers the host from that table and records
 * the host's calls in one shared KitProbe. A factory's create hook calls KitPlugin::create with a
 * spec and a role, and these two decide which of the implemented interfaces queryInterface
 * reveals. A block runs through process in a fixed order: requested faults, recording, events,
 * gain, then output points. Processing, controller calls and state streams of one object work on
 * the same mValues. Plug-ins and views keep references to the spec, so it must outlive them, and
 * probe contents carry over from one instance to the next.
 */
#pragma once

// A configurable VST 3 test plug-in for the kit: component, audio processor and edit controller in one class,
// described by a KitSpec (parameters, buses, programs, editor, latency and tail, deliberate faults).
//
// Aims
// - A test module is a table: its classes create KitPlugin objects from a spec. The same class serves as the
//   combined component-controller or, with a controller class id, as the component and (in controller role) as
//   its separate controller.
// - Processing is a gain with sample-accurate parameter points: output = input × gain, where gain follows the
//   points of parameter 0 from their offsets on; an instrument writes its note-on velocities into channel 0 from the
//   note's offset and echoes note events to its event output.
// - What the host did is written into the module's KitProbe, which a test reads through the "kitProbe" export.
// Notes
// - Header-only and allocation-free on the process path (the probe has fixed arrays).

#include "testing/vst3-kit/Vst3Kit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vst3kit {

// One row of the parameter table. Its position is also the index into KitPlugin's mValues, while
// the host addresses it by id, which indexOf translates.
struct KitParam {
    ParamID id;
    const char* title;
    int32 stepCount;
    double defaultValue;
    int32 flags;
    UnitID unitId;
};

// One row of the bus table. A bus index counts only rows of the same type and direction, so
// reordering such rows renumbers the host's buses.
struct KitBus {
    MediaType type;
    BusDirection direction;
    const char* name;
    int32 channels;
    BusType busType;
    SpeakerArrangement arrangement;
};

/// Deliberate faults.
enum KitFault : uint32 {
    kFaultSetupFails = 1 << 0,         ///< setupProcessing answers kInternalError
    kFaultInitializeThrows = 1 << 1,   ///< IComponent::initialize throws
    kFaultParameterInfoFails = 1 << 2, ///< getParameterInfo(1) fails
    kFaultLatencyOnActivate = 1 << 3,  ///< setActive(true) raises the latency and reports it
    kFaultBadViewSize = 1 << 4,        ///< the view answers 5 × 300
    kFaultNoProcessor = 1 << 5,        ///< the component offers no IAudioProcessor
    kFaultRefuses32Bit = 1 << 6,       ///< canProcessSampleSize(32-bit) answers kResultFalse
    kFaultProcessThrows = 1 << 7,      ///< process throws
    kFaultProcessAllocates = 1 << 8,   ///< process and the sample-size query before it use the heap every block
    kFaultProcessCallsHost = 1 << 9,   ///< process calls the component handler (edits, a restart) every block
};

// Held by reference and not copied, arrays included, so it is best a static constant in the test
// module.
struct KitSpec {
    const KitParam* params;
    int32 paramCount;
    const KitBus* buses;
    int32 busCount;
    const uint32* controllerCid; ///< four words of a separate controller class, or null (combined)
    int32 programCount;          ///< > 0: the root unit has program list 1
    bool editor;
    int32 viewWidth, viewHeight;
    bool resizable;
    uint32 latency;
    uint32 tail;
    int32 ccAssignments;         ///< parameter index assigned to controller 1 of channel 0 (-1 none)
    uint32 faults;
    bool extensions;             ///< offers the host's own extension interfaces
};

/// What the host did, for the tests.
struct KitProbe {
    // Size of the point and event arrays alike; what exceeds it in a block is not recorded.
    static constexpr int kMaxPoints = 64;
    // Plug-in objects alive now: the constructor adds one and the destructor takes one away, so a
    // rest above 0 shows a reference still held.
    int32 instances = 0;
    // Blocks that got past the throwing fault; a block that throws is not counted.
    int32 processCalls = 0;
    int32 lastSamples = 0;
    int32 lastMode = -1;
    uint64 inputSilence[4] = {};
    int32 numInputs = 0, numOutputs = 0;
    // Restarts at 0 in each block. Array entries from this count on are left over from earlier
    // blocks.
    int32 pointCount = 0;
    ParamID pointIds[kMaxPoints] = {};
    int32 pointOffsets[kMaxPoints] = {};
    double pointValues[kMaxPoints] = {};
    // Counts note-ons only, also per block.
    int32 eventCount = 0;
    int32 eventPitches[kMaxPoints] = {};
    int32 eventOffsets[kMaxPoints] = {};
    /// The last block's input events other than note-ons: their type, the system-exclusive size or the
    /// note-expression type id, and the first data byte or the expression value.
    int32 otherEventCount = 0;
    uint16 otherEventTypes[kMaxPoints] = {};
    uint32 otherEventDetails[kMaxPoints] = {};
    double otherEventValues[kMaxPoints] = {};
    ProcessContext context{};
    ProcessSetup setup{};
    SpeakerArrangement inputArrangements[4] = {};
    SpeakerArrangement outputArrangements[4] = {};
    // The numbers the host passed, -1 before the first call. They may exceed 4, though only four
    // arrangements per direction are kept.
    int32 arrangementInputs = -1, arrangementOutputs = -1;
    // One bit per audio input bus: buses 0 and 2 active give 5.
    int32 activeAudioInputs = 0;
    bool active = false, processing = false;
    int32 knobMode = -1;
    int32 audioDeviceKind = -1;
    char audioDeviceFirst[64] = {};
    int32 channelInputs[2] = {};
    int64 channelIndex = -1;
    TChar channelName[64] = {};
    bool connected = false;
    bool componentStateToController = false;
    int32 terminated = 0;
    // Attach calls accepted minus removals, so 0 means the host kept them balanced.
    int32 viewAttached = 0;
    /// The view refuses to attach to its window.
    bool refuseAttach = false;
    float contentScale = 0.0f;
    int16 lastModifiers = -1;
    int32 hostEditBegins = 0;
    TChar presetPath[256] = {};
    TChar containerName[64] = {};
    int32 transportPosition = 0;
    bool transportFlags[2] = {};
    int32 transportFlagCalls = 0;
    // This and the three pointers below are stored without taking a reference, so a test may
    // follow them only while the host keeps the objects alive.
    void* viewParent = nullptr;
    IPlugView* view = nullptr;     ///< the last view given a frame
    IPlugFrame* frame = nullptr;   ///< its frame
    FUnknown* hostContext = nullptr; ///< the context of the last initialize
};

// Built on first use and shared by every source that includes this header. Nothing here resets it,
// so a test has to compare with earlier counts or clear the fields itself.
inline KitProbe& probe() {
    static KitProbe instance;
    return instance;
}

// Widens byte by byte without decoding UTF-8. The step through unsigned char keeps a byte such as
// 0xE9 at 0x00E9, where a signed char would give 0xFFE9. Null gives an empty string, and
// `capacity` includes the terminator, so it must be at least 1.
inline void copyUtf16(TChar* to, int32 capacity, const char* from) {
    int32 i = 0;
    for (; from && from[i] && i < capacity - 1; ++i) {
        to[i] = static_cast<TChar>(static_cast<unsigned char>(from[i]));
    }
    to[i] = 0;
}

// Follows the same rules for text that is already UTF-16: a capacity of 64 keeps at most 63 units
// and the terminator.
inline void copyUtf16(TChar* to, int32 capacity, const TChar* from) {
    int32 i = 0;
    for (; from && from[i] && i < capacity - 1; ++i) {
        to[i] = from[i];
    }
    to[i] = 0;
}

// Depends on the spec but not on the KitPlugin that made it, so it may outlive that object. It
// starts with one reference, which belongs to the caller of createView, and deletes itself when
// the last one is released.
class KitView : public IPlugView, public IPlugViewContentScaleSupport {
public:
    explicit KitView(const KitSpec& spec) : mSpec(spec) {}
    virtual ~KitView() = default;
    tresult queryInterface(const TUID iid, void** obj) override {
        // A request for FUnknown is answered through the IPlugView base each time, so the host can
        // compare such pointers to identify the object.
        if (iidEquals(iid, FUnknown_iid) || iidEquals(iid, IPlugView_iid)) {
            *obj = static_cast<IPlugView*>(this);
        } else if (iidEquals(iid, IPlugViewContentScaleSupport_iid)) {
            *obj = static_cast<IPlugViewContentScaleSupport*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++mReferences; }
    uint32 release() override {
        // The count is kept in a local because the members are gone after the delete.
        const uint32 left = --mReferences;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    tresult isPlatformTypeSupported(FIDString) override { return kResultOk; }
    tresult attached(void* parent, FIDString) override {
        // A refusal leaves viewAttached alone, so a host must not call removed after it; doing so
        // would take the count from 0 to -1.
        if (probe().refuseAttach) {
            return kResultFalse;
        }
        probe().viewParent = parent;
        ++probe().viewAttached;
        return kResultOk;
    }
    tresult removed() override {
        --probe().viewAttached;
        return kResultOk;
    }
    tresult onWheel(float) override { return kResultOk; }
    // A key press is answered as handled and a release as not handled; both leave their modifiers
    // in the probe.
    tresult onKeyDown(char16_t, int16, int16 modifiers) override {
        probe().lastModifiers = modifiers;
        return kResultTrue;
    }
    tresult onKeyUp(char16_t, int16, int16 modifiers) override {
        probe().lastModifiers = modifiers;
        return kResultFalse;
    }
    tresult getSize(ViewRect* size) override {
        if (mSpec.faults & kFaultBadViewSize) {
            *size = ViewRect{0, 0, 5, 300};
        } else {
            *size = ViewRect{100, 100, 100 + mWidth, 100 + mHeight};
        }
        return kResultOk;
    }
    // Takes the differences, so any origin is accepted: {10, 20, 410, 320} stores 400 × 300, which
    // getSize then reports from its own origin.
    tresult onSize(ViewRect* newSize) override {
        mWidth = newSize->right - newSize->left;
        mHeight = newSize->bottom - newSize->top;
        return kResultOk;
    }
    tresult onFocus(TBool) override { return kResultOk; }
    // The host may pass null to detach; the probe's frame is then null while its view still points
    // here.
    tresult setFrame(IPlugFrame* frame) override {
        mFrame = frame;
        probe().view = this;
        probe().frame = frame;
        return kResultOk;
    }
    tresult canResize() override { return mSpec.resizable ? kResultTrue : kResultFalse; }
    // Asked about {0, 0, 347, 200}, it answers {7, 3, 340, 200}. A host that took the width as
    // right minus left would get 333 and not 340.
    tresult checkSizeConstraint(ViewRect* rect) override {
        // Widths snap to multiples of 10, the origin moves: only right and bottom count.
        rect->left += 7;
        rect->top += 3;
        rect->right = (rect->right / 10) * 10;
        return kResultOk;
    }
    tresult setContentScaleFactor(float factor) override {
        probe().contentScale = factor;
        return kResultOk;
    }
    IPlugFrame* frame() const { return mFrame; }

private:
    const KitSpec& mSpec;
    std::atomic<uint32> mReferences{1};
    // Reads mSpec, so mSpec has to stay declared above: members are initialised in the order of
    // declaration.
    int32 mWidth = mSpec.viewWidth;
    int32 mHeight = mSpec.viewHeight;
    IPlugFrame* mFrame = nullptr;
};

// One class for all three roles. A combined plug-in is one object with one set of values; a split
// one is two objects with a set each, which agree only if the host carries state and changes from
// one to the other.
class KitPlugin : public IComponent,
                  public IAudioProcessor,
                  public IEditController,
                  public IEditController2,
                  public IEditControllerHostEditing,
                  public IUnitInfo,
                  public IMidiMapping,
                  public IConnectionPoint,
                  public IInfoListener,
                  public IAudioHardwareInfo,
                  public IPresetFileLoading,
                  public IPresetContainerFileLoading,
                  public ITransportStateListener {
public:
    enum class Role { Combined, Component, Controller };

    // Starts with one reference for the creator and with each value at its table default.
    KitPlugin(const KitSpec& spec, Role role) : mSpec(spec), mRole(role), mValues(spec.paramCount) {
        for (int32 i = 0; i < spec.paramCount; ++i) {
            mValues[i] = spec.params[i].defaultValue;
        }
        ++probe().instances;
    }
    virtual ~KitPlugin() { --probe().instances; }

    /// The factory's create hook for a class of `spec`.
    static FUnknown* create(const KitSpec& spec, Role role, FIDString iid) {
        // The new object holds one reference and a successful query adds the caller's. Releasing
        // the first leaves just the caller's, or deletes the object when `iid` was refused, in
        // which case null is returned.
        auto* plugin = new KitPlugin(spec, role);
        void* obj = nullptr;
        plugin->queryInterface(iid, &obj);
        plugin->release();
        return static_cast<FUnknown*>(obj);
    }

    // ---- FUnknown ----
    tresult queryInterface(const TUID iid, void** obj) override {
        // Both are true for a combined object. A split half must refuse the other half's
        // interfaces, or the host would take it for a combined one.
        const bool component = mRole != Role::Controller;
        const bool controller = mRole != Role::Component;
        void* face = nullptr;
        if (iidEquals(iid, FUnknown_iid) || iidEquals(iid, IPluginBase_iid)) {
            // IPluginBase is inherited through both IComponent and IEditController, so the cast
            // has to name the path. The choice depends on the role alone and so stays the same for
            // the object's lifetime.
            face = component ? static_cast<IPluginBase*>(static_cast<IComponent*>(this))
                             : static_cast<IPluginBase*>(static_cast<IEditController*>(this));
        } else if (component && iidEquals(iid, IComponent_iid)) {
            face = static_cast<IComponent*>(this);
        } else if (component && !(mSpec.faults & kFaultNoProcessor) && iidEquals(iid, IAudioProcessor_iid)) {
            face = static_cast<IAudioProcessor*>(this);
        } else if (controller && iidEquals(iid, IEditController_iid)) {
            face = static_cast<IEditController*>(this);
        } else if (controller && iidEquals(iid, IEditController2_iid)) {
            face = static_cast<IEditController2*>(this);
        } else if (controller && iidEquals(iid, IEditControllerHostEditing_iid)) {
            face = static_cast<IEditControllerHostEditing*>(this);
        } else if (controller && mSpec.programCount > 0 && iidEquals(iid, IUnitInfo_iid)) {
            // Offered only with programs in the spec, which lets the unit methods below assume
            // that there is a program list.
            face = static_cast<IUnitInfo*>(this);
        } else if (controller && mSpec.ccAssignments >= 0 && iidEquals(iid, IMidiMapping_iid)) {
            face = static_cast<IMidiMapping*>(this);
        } else if (controller && iidEquals(iid, IInfoListener_iid)) {
            face = static_cast<IInfoListener*>(this);
        } else if (mRole != Role::Combined && iidEquals(iid, IConnectionPoint_iid)) {
            // A combined object has no second half to be connected with, so it does not offer
            // this.
            face = static_cast<IConnectionPoint*>(this);
        } else if (component && mSpec.extensions && iidEquals(iid, IAudioHardwareInfo_iid)) {
            face = static_cast<IAudioHardwareInfo*>(this);
        } else if (component && mSpec.extensions && iidEquals(iid, IPresetFileLoading_iid)) {
            face = static_cast<IPresetFileLoading*>(this);
        } else if (component && mSpec.extensions && iidEquals(iid, IPresetContainerFileLoading_iid)) {
            face = static_cast<IPresetContainerFileLoading*>(this);
        } else if (component && mSpec.extensions && iidEquals(iid, ITransportStateListener_iid)) {
            face = static_cast<ITransportStateListener*>(this);
        }
        *obj = face;
        // The caller's pointer has been set to null by now, and a refusal takes no reference.
        if (!face) {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++mReferences; }
    uint32 release() override {
        // As in KitView, the local count is what may still be read after the delete.
        const uint32 left = --mReferences;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // ---- IPluginBase ----
    tresult initialize(FUnknown* context) override {
        // Thrown before the context is stored, so the probe still shows that of an earlier
        // initialize.
        if (mSpec.faults & kFaultInitializeThrows) {
            throw std::runtime_error("kit initialize failure");
        }
        // Kept without a reference: the host must keep the context alive while the plug-in may use
        // it.
        mContext = context;
        probe().hostContext = context;
        if (context) {
            void* handler = nullptr;
            if (context->queryInterface(reinterpret_cast<const char*>(IComponentHandler_iid.bytes), &handler) ==
                kResultOk) {
                // The query took a reference that is returned at once; setActive asks the context
                // again when it needs the handler.
                static_cast<IComponentHandler*>(handler)->release();
            }
        }
        return kResultOk;
    }
    tresult terminate() override {
        ++probe().terminated;
        return kResultOk;
    }

    // ---- IComponent ----
    tresult getControllerClassId(TUID classId) override {
        // Without a separate class the host is expected to query this same object for
        // IEditController.
        if (!mSpec.controllerCid) {
            return kNotImplemented;
        }
        const Iid cid = makeIid(mSpec.controllerCid[0], mSpec.controllerCid[1], mSpec.controllerCid[2],
                                mSpec.controllerCid[3]);
        std::memcpy(classId, cid.bytes, 16);
        return kResultOk;
    }
    tresult setIoMode(int32) override { return kResultOk; }
    int32 getBusCount(MediaType type, BusDirection dir) override {
        int32 count = 0;
        for (int32 i = 0; i < mSpec.busCount; ++i) {
            // Each comparison adds 0 or 1, so the sum is the number of matching rows.
            count += mSpec.buses[i].type == type && mSpec.buses[i].direction == dir;
        }
        return count;
    }
    const KitBus* findBus(MediaType type, BusDirection dir, int32 index) const {
        for (int32 i = 0; i < mSpec.busCount; ++i) {
            // The index is counted down only on rows that match. For index 1 in rows audio in,
            // event in, audio in, the first lowers it to 0, the second is skipped and the third is
            // returned. An index that is negative or too high ends in null.
            if (mSpec.buses[i].type == type && mSpec.buses[i].direction == dir && index-- == 0) {
                return &mSpec.buses[i];
            }
        }
        return nullptr;
    }
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
        const KitBus* found = findBus(type, dir, index);
        if (!found) {
            return kInvalidArgument;
        }
        bus.mediaType = type;
        bus.direction = dir;
        bus.channelCount = found->channels;
        copyUtf16(bus.name, 128, found->name);
        bus.busType = found->busType;
        // Does not mark the bus as active by default, so the host has to call activateBus for it.
        bus.flags = 0;
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override {
        if (!findBus(type, dir, index)) {
            return kInvalidArgument;
        }
        // The mask has 32 bits, so the limit keeps the shift in range; higher indices and other
        // buses are accepted without being recorded.
        if (type == kAudio && dir == kInput && index < 32) {
            const int32 bit = 1 << index;
            probe().activeAudioInputs = state ? (probe().activeAudioInputs | bit) : (probe().activeAudioInputs & ~bit);
        }
        return kResultOk;
    }
    tresult setActive(TBool state) override {
        probe().active = state != 0;
        // The fault needs a host context that also answers IComponentHandler; otherwise activation
        // goes on as normal.
        if (state && (mSpec.faults & kFaultLatencyOnActivate) && mContext) {
            void* handler = nullptr;
            if (mContext->queryInterface(reinterpret_cast<const char*>(IComponentHandler_iid.bytes), &handler) ==
                kResultOk) {
                // Raised before the host is told, so that a host asking getLatencySamples inside
                // the callback gets the new figure. Each activation adds 64 again: from 0 to 64,
                // then 128. Deactivation does not lower it.
                mLatency += 64;
                static_cast<IComponentHandler*>(handler)->restartComponent(kLatencyChanged);
                static_cast<IComponentHandler*>(handler)->release();
            }
        }
        return kResultOk;
    }
    tresult setState(IBStream* state) override {
        // This one override serves both IComponent and IEditController, so the role selects the
        // format: a controller expects its marker first, while component and combined objects read
        // plain values.
        if (mRole == Role::Controller || !state) {
            return mRole == Role::Controller ? readControllerState(state) : kInvalidArgument;
        }
        return readValues(state);
    }
    tresult getState(IBStream* state) override {
        // Must choose as setState does, or a saved state could not be read back.
        if (mRole == Role::Controller) {
            return writeControllerState(state);
        }
        return writeValues(state);
    }

    // ---- IAudioProcessor ----
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override {
        // Accepts whatever the host proposes and only records it; getBusArrangement goes on
        // answering from the spec.
        KitProbe& p = probe();
        p.arrangementInputs = numIns;
        p.arrangementOutputs = numOuts;
        for (int32 i = 0; i < numIns && i < 4; ++i) {
            p.inputArrangements[i] = inputs[i];
        }
        for (int32 i = 0; i < numOuts && i < 4; ++i) {
            p.outputArrangements[i] = outputs[i];
        }
        return kResultOk;
    }
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override {
        const KitBus* found = findBus(kAudio, dir, index);
        if (!found) {
            return kInvalidArgument;
        }
        arr = found->arrangement;
        return kResultOk;
    }
    tresult canProcessSampleSize(int32 size) override {
        if (mSpec.faults & kFaultProcessAllocates) {
            useHeap(16);
        }
        // 64-bit processing is refused in any case, since the process path reads and writes the
        // 32-bit buffers.
        return size == kSample32 && !(mSpec.faults & kFaultRefuses32Bit) ? kResultOk : kResultFalse;
    }
    uint32 getLatencySamples() override { return mLatency; }
    tresult setupProcessing(ProcessSetup& setup) override {
        // Recorded before the fault is applied, so a test sees the setup even when the call fails.
        probe().setup = setup;
        return (mSpec.faults & kFaultSetupFails) ? kInternalError : kResultOk;
    }
    tresult setProcessing(TBool state) override {
        probe().processing = state != 0;
        return kResultOk;
    }
    tresult process(ProcessData& data) override {
        // Comes first so that a throwing block leaves neither output nor probe entries.
        if (mSpec.faults & kFaultProcessThrows) {
            throw std::runtime_error("kit process failure");
        }
        if (mSpec.faults & kFaultProcessAllocates) {
            useHeap(64 + static_cast<std::size_t>(data.numSamples));
        }
        // Needs a handler, which the host sets through IEditController, so the component half of a
        // split plug-in skips this. The reported 0.5 is not stored in mValues.
        if ((mSpec.faults & kFaultProcessCallsHost) && mHandler && mSpec.paramCount > 0) {
            const ParamID id = mSpec.params[0].id;
            mHandler->beginEdit(id);
            mHandler->performEdit(id, 0.5);
            mHandler->endEdit(id);
            mHandler->restartComponent(kParamValuesChanged);
        }
        KitProbe& p = probe();
        ++p.processCalls;
        p.lastSamples = data.numSamples;
        p.lastMode = data.processMode;
        p.numInputs = data.numInputs;
        p.numOutputs = data.numOutputs;
        for (int32 i = 0; i < data.numInputs && i < 4; ++i) {
            p.inputSilence[i] = data.inputs[i].silenceFlags;
        }
        // A block without a context leaves the last one received in the probe.
        if (data.processContext) {
            p.context = *data.processContext;
        }
        p.pointCount = 0;
        IParamValueQueue* gainQueue = nullptr;
        if (IParameterChanges* changes = data.inputParameterChanges) {
            for (int32 q = 0; q < changes->getParameterCount(); ++q) {
                IParamValueQueue* queue = changes->getParameterData(q);
                // Only the recording stops at 64 points; the queue is still picked up below, and
                // applyGain reads its points from the queue itself.
                for (int32 i = 0; i < queue->getPointCount() && p.pointCount < KitProbe::kMaxPoints; ++i) {
                    int32 offset = 0;
                    double value = 0;
                    queue->getPoint(i, offset, value);
                    p.pointIds[p.pointCount] = queue->getParameterId();
                    p.pointOffsets[p.pointCount] = offset;
                    p.pointValues[p.pointCount++] = value;
                }
                if (mSpec.paramCount > 0 && queue->getParameterId() == mSpec.params[0].id) {
                    // Should several queues carry parameter 0, the last one drives the gain.
                    gainQueue = queue;
                }
            }
        }
        p.eventCount = 0;
        p.otherEventCount = 0;
        if (data.inputEvents) {
            // Also ends once 64 note-ons are recorded, and events after that are neither played
            // nor echoed.
            for (int32 i = 0; i < data.inputEvents->getEventCount() && p.eventCount < KitProbe::kMaxPoints; ++i) {
                Event e{};
                data.inputEvents->getEvent(i, e);
                if (e.type != Event::kNoteOnEvent && p.otherEventCount < KitProbe::kMaxPoints) {
                    const int32 n = p.otherEventCount++;
                    p.otherEventTypes[n] = e.type;
                    if (e.type == Event::kDataEvent) {
                        p.otherEventDetails[n] = e.data.size;
                        // An empty message is recorded as -1, so it differs from one whose first
                        // byte is 0.
                        p.otherEventValues[n] = e.data.size > 0 ? e.data.bytes[0] : -1;
                    } else if (e.type == Event::kNoteExpressionValueEvent) {
                        p.otherEventDetails[n] = e.noteExpressionValue.typeId;
                        p.otherEventValues[n] = e.noteExpressionValue.value;
                    }
                }
                if (e.type == Event::kNoteOnEvent) {
                    p.eventPitches[p.eventCount] = e.noteOn.pitch;
                    p.eventOffsets[p.eventCount++] = e.sampleOffset;
                    // An instrument may have no output bus or channel in this block, and a
                    // negative offset must not index the buffer; the note is recorded all the
                    // same.
                    if (data.numOutputs > 0 && data.outputs[0].numChannels > 0 && e.sampleOffset >= 0) {
                        float* out = data.outputs[0].channelBuffers32[0];
                        // Holds the velocity to the block's end, so a later note overwrites from
                        // its own offset. With 64 frames, 0.5 at 0 and 1.0 at 32 give 0.5 in
                        // frames 0 to 31 and 1.0 from 32 on. Frames before the first note are not
                        // written.
                        for (int32 f = e.sampleOffset; f < data.numSamples; ++f) {
                            out[f] = e.noteOn.velocity;
                        }
                    }
                }
                if (data.outputEvents && (e.type == Event::kNoteOnEvent || e.type == Event::kNoteOffEvent)) {
                    e.sampleOffset -= 3; // the echo starts early: the host must clamp it
                    data.outputEvents->addEvent(e);
                    // Follows each echoed note, so a note-on and its note-off produce four output
                    // events. In a block of 64 frames it is stamped 74.
                    Event bend{};
                    bend.type = Event::kLegacyMIDICCOutEvent;
                    bend.sampleOffset = data.numSamples + 10; // late: clamped to the block's end
                    bend.midiCCOut = {129, 2, 0x11, 0x40};
                    data.outputEvents->addEvent(bend);
                }
            }
        }
        // Runs after the events and writes the same output, so velocities survive only where it
        // returns early, as it does for an instrument without audio inputs.
        applyGain(data, gainQueue);
        if (data.outputParameterChanges && mSpec.paramCount > 1) {
            // Reports a meter value on parameter 1 from the block's first output sample.
            int32 index = 0;
            const ParamID id = mSpec.params[1].id;
            // `index` only receives the positions that the host hands back. A host that gives no
            // queue gets no points; otherwise a 64-sample block reports 0.125 at sample 0 and 0.5
            // at 63.
            if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(id, index)) {
                queue->addPoint(0, 0.125, index);
                queue->addPoint(data.numSamples - 1, 0.5, index);
            }
        }
        return kResultOk;
    }
    uint32 getTailSamples() override { return mSpec.tail; }

    /// Takes and frees `bytes` of heap memory, through volatile pointers so that the compiler cannot drop the pair.
    static void useHeap(std::size_t bytes) {
        void* (*volatile allocate)(std::size_t) = std::malloc;
        void (*volatile release)(void*) = std::free;
        release(allocate(bytes));
    }

    // Multiplies input bus 0 into output bus 0. The gain persists in mValues[0], so the next block
    // starts with the last value applied, and a state saved from this object contains it.
    void applyGain(ProcessData& data, IParamValueQueue* gainQueue) {
        if (data.numInputs == 0 || data.numOutputs == 0 || mSpec.paramCount == 0) {
            return;
        }
        const AudioBusBuffers& in = data.inputs[0];
        const AudioBusBuffers& out = data.outputs[0];
        int32 next = 0;
        for (int32 f = 0; f < data.numSamples; ++f) {
            // Applies each point that is due by frame f, so of several at one offset the last
            // wins. Points 0.5 at 0 and 1.0 at 16 give 0.5 for frames 0 to 15 and 1.0 from 16 on.
            // Offsets must ascend, because a later point holds back those behind it.
            while (gainQueue && next < gainQueue->getPointCount()) {
                int32 offset = 0;
                double value = 0;
                gainQueue->getPoint(next, offset, value);
                if (offset > f) {
                    break;
                }
                mValues[0] = value;
                ++next;
            }
            // Covers only channels that both buses have; further output channels are left as the
            // host supplied them.
            for (int32 c = 0; c < out.numChannels && c < in.numChannels; ++c) {
                out.channelBuffers32[c][f] = in.channelBuffers32[c][f] * static_cast<float>(mValues[0]);
            }
        }
    }

    // ---- IEditController ----
    tresult setComponentState(IBStream* state) override {
        // Set even if reading then fails: it shows that the host made the call. The stream must
        // hold the component's plain format, without the controller's marker.
        probe().componentStateToController = true;
        return readValues(state);
    }
    int32 getParameterCount() override { return mSpec.paramCount; }
    tresult getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index < 0 || index >= mSpec.paramCount) {
            return kInvalidArgument;
        }
        if ((mSpec.faults & kFaultParameterInfoFails) && index == 1) {
            return kInternalError;
        }
        const KitParam& param = mSpec.params[index];
        info.id = param.id;
        copyUtf16(info.title, 128, param.title);
        copyUtf16(info.shortTitle, 128, param.title);
        copyUtf16(info.units, 128, "dB");
        info.stepCount = param.stepCount;
        info.defaultNormalizedValue = param.defaultValue;
        info.unitId = param.unitId;
        info.flags = param.flags;
        return kResultOk;
    }
    // Returns the first row with this id, or -1, which callers must test before they index
    // mValues.
    int32 indexOf(ParamID id) const {
        for (int32 i = 0; i < mSpec.paramCount; ++i) {
            if (mSpec.params[i].id == id) {
                return i;
            }
        }
        return -1;
    }
    tresult getParamStringByValue(ParamID id, ParamValue value, String128 string) override {
        if (indexOf(id) < 0) {
            return kInvalidArgument;
        }
        char text[32];
        // Formats the value passed in, not the stored one: 0.256 becomes "0.26".
        std::snprintf(text, sizeof(text), "%.2f", value);
        copyUtf16(string, 128, text);
        return kResultOk;
    }
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& value) override {
        if (indexOf(id) < 0 || !string) {
            return kInvalidArgument;
        }
        char text[32] = {};
        // Takes at most 31 units, so the zeroed last byte still ends the text.
        for (int i = 0; i < 31 && string[i]; ++i) {
            text[i] = static_cast<char>(string[i]);
        }
        char* end = nullptr;
        value = std::strtod(text, &end);
        // strtod leaves `end` at the start when it finds no number. Trailing text is accepted:
        // "0.5 dB" gives 0.5.
        return end != text ? kResultOk : kResultFalse;
    }
    ParamValue normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue getParamNormalized(ParamID id) override {
        const int32 index = indexOf(id);
        return index < 0 ? 0.0 : mValues[index];
    }
    tresult setParamNormalized(ParamID id, ParamValue value) override {
        const int32 index = indexOf(id);
        if (index < 0) {
            return kInvalidArgument;
        }
        // Stored as given, without clamping. In a combined object, parameter 0 set here is also
        // the gain of the following frames until a point replaces it.
        mValues[index] = value;
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* handler) override {
        // Borrowed like the context; a null from the host switches off the handler calls in
        // process.
        mHandler = handler;
        return kResultOk;
    }
    IPlugView* createView(FIDString name) override {
        // The null test has to precede strcmp; other view names are refused.
        if (!mSpec.editor || !name || std::strcmp(name, "editor") != 0) {
            return nullptr;
        }
        return new KitView(mSpec);
    }

    // ---- IEditController2, host editing ----
    tresult setKnobMode(int32 mode) override {
        probe().knobMode = mode;
        return kResultOk;
    }
    tresult openHelp(TBool) override { return kResultFalse; }
    tresult openAboutBox(TBool) override { return kResultFalse; }
    tresult beginEditFromHost(ParamID) override {
        ++probe().hostEditBegins;
        return kResultOk;
    }
    tresult endEditFromHost(ParamID) override { return kResultOk; }

    // ---- IUnitInfo: one root unit with one program list ----
    int32 getUnitCount() override { return 1; }
    tresult getUnitInfo(int32 index, UnitInfo& info) override {
        if (index != 0) {
            return kInvalidArgument;
        }
        info.id = 0;
        info.parentUnitId = -1;
        copyUtf16(info.name, 128, "Root");
        // The same id that getProgramName demands, so both must change together.
        info.programListId = 1;
        return kResultOk;
    }
    int32 getProgramListCount() override { return 1; }
    tresult getProgramListInfo(int32, ProgramListInfo&) override { return kNotImplemented; }
    tresult getProgramName(ProgramListID listId, int32 index, String128 name) override {
        if (listId != 1 || index < 0 || index >= mSpec.programCount) {
            return kInvalidArgument;
        }
        char text[32] = {};
        if (index > 0) { // the first program has no name
            // The number is the zero-based index: index 1 gives "Kit Program 1".
            std::snprintf(text, sizeof(text), "Kit Program %d", index);
        }
        copyUtf16(name, 128, text);
        return kResultOk;
    }
    tresult getProgramInfo(ProgramListID, int32, const char*, String128) override { return kNotImplemented; }
    tresult hasProgramPitchNames(ProgramListID, int32) override { return kResultFalse; }
    tresult getProgramPitchName(ProgramListID, int32, int16, String128) override { return kNotImplemented; }
    UnitID getSelectedUnit() override { return 0; }
    tresult selectUnit(UnitID) override { return kResultOk; }
    tresult getUnitByBus(MediaType, BusDirection, int32, int32, UnitID&) override { return kNotImplemented; }
    tresult setUnitProgramData(int32, int32, IBStream*) override { return kNotImplemented; }

    // ---- IMidiMapping ----
    tresult getMidiControllerAssignment(int32 bus, int16 channel, CtrlNumber number, ParamID& id) override {
        // No lower bound is needed here, because queryInterface hides this interface when
        // ccAssignments is negative. An index beyond the table counts as no assignment.
        if (bus == 0 && channel == 0 && number == 1 && mSpec.ccAssignments < mSpec.paramCount) {
            id = mSpec.params[mSpec.ccAssignments].id;
            return kResultOk;
        }
        return kResultFalse;
    }

    // ---- IConnectionPoint ----
    tresult connect(IConnectionPoint* other) override {
        probe().connected = other != nullptr;
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override {
        probe().connected = false;
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }

    // ---- IInfoListener ----
    tresult setChannelContextInfos(IAttributeList* list) override {
        int64 index = -1;
        list->getInt("channel index", index);
        probe().channelIndex = index;
        // The size is passed in bytes and not in characters.
        list->getString("channel name", probe().channelName, sizeof(probe().channelName));
        return kResultOk;
    }

    // ---- The host's own extensions ----
    tresult reserved() override { return kNotImplemented; }
    tresult setAudioDevice(int32 kind, const char* first, int32, const char*) override {
        probe().audioDeviceKind = kind;
        copyText(probe().audioDeviceFirst, first);
        return kResultOk;
    }
    tresult setHardwareChannelMapping(const int32* inputs, int32 count, const int32*, int32) override {
        for (int32 i = 0; i < count && i < 2; ++i) {
            probe().channelInputs[i] = inputs[i];
        }
        return kResultOk;
    }
    bool loadPreset(const TChar* path, TChar* error) override {
        // Recorded before the verdict, so a test sees refused paths too. A null path or one
        // starting with "!" fails; the error text is written either way and needs room for 128
        // units.
        copyUtf16(probe().presetPath, 256, path);
        copyUtf16(error, 128, "kit cannot read this preset");
        return path && path[0] != u'!';
    }
    bool loadPresetFromContainer(const TChar* container, const TChar* name, TChar* error) override {
        copyUtf16(probe().presetPath, 256, container);
        copyUtf16(probe().containerName, 64, name);
        copyUtf16(error, 128, "no such preset in the container");
        // Only the preset's name decides; the container path is just recorded.
        return name && name[0] != u'!';
    }

    tresult setTransportPosition(bool first, int16 value) override {
        // The sign carries the flag: 5 with `first` false is stored as -5.
        probe().transportPosition = first ? value : -value;
        return kResultOk;
    }
    tresult setFirstTransportFlag(bool state) override {
        probe().transportFlags[0] = state;
        // Counts calls and not changes, so a repeated notification with the same state shows up.
        ++probe().transportFlagCalls;
        return kResultOk;
    }
    tresult setSecondTransportFlag(bool state) override {
        probe().transportFlags[1] = state;
        ++probe().transportFlagCalls;
        return kResultOk;
    }

    const std::vector<double>& values() const { return mValues; }

private:
    tresult writeValues(IBStream* state) {
        if (!state) {
            return kInvalidArgument;
        }
        // The layout is a 4-byte count and then 8 bytes for each value, in native byte order:
        // three parameters take 28 bytes.
        const int32 count = static_cast<int32>(mValues.size());
        int32 written = 0;
        state->write(const_cast<int32*>(&count), 4, &written);
        return state->write(mValues.data(), count * 8, &written);
    }
    tresult readValues(IBStream* state) {
        if (!state) {
            return kInvalidArgument;
        }
        int32 count = 0;
        int32 read = 0;
        // A state with another parameter count is refused before any value is read.
        if (state->read(&count, 4, &read) != kResultOk || count != static_cast<int32>(mValues.size())) {
            return kResultFalse;
        }
        // Read into a copy first, so a failed read leaves the current values in place.
        std::vector<double> values(mValues.size());
        if (state->read(values.data(), count * 8, &read) != kResultOk) {
            return kResultFalse;
        }
        mValues = values;
        return kResultOk;
    }
    tresult writeControllerState(IBStream* state) {
        int32 written = 0;
        // Sets a controller state apart from a component state, which starts with the count. With
        // three parameters the whole is 32 bytes.
        char marker[4] = {'K', 'C', 'T', 'L'};
        state->write(marker, 4, &written);
        return writeValues(state);
    }
    tresult readControllerState(IBStream* state) {
        if (!state) {
            return kInvalidArgument;
        }
        // Zeroed, so a stream that delivers nothing fails the comparison instead of matching by
        // chance.
        char marker[4] = {};
        int32 read = 0;
        state->read(marker, 4, &read);
        return std::memcmp(marker, "KCTL", 4) == 0 ? readValues(state) : kResultFalse;
    }

    const KitSpec& mSpec;
    Role mRole;
    std::atomic<uint32> mReferences{1};
    // One normalised value for each row of the parameter table; the size stays fixed, since
    // readValues accepts only an equal count.
    std::vector<double> mValues;
    FUnknown* mContext = nullptr;
    IComponentHandler* mHandler = nullptr;
    // Starts from the spec, so mSpec must remain declared before it; a copy is needed because
    // setActive may raise it.
    uint32 mLatency = mSpec.latency;
};

} // namespace vst3kit

/// Hands the module's probe to a test.
#define KIT_VST3_PROBE_EXPORT                                                                                          \
    KIT_VST3_EXPORT vst3kit::KitProbe* kitProbe() { return &vst3kit::probe(); }
