/*
 * Answers the calls a plug-in makes on its host and passes the accepted ones to the Vst3HostOwner
 * behind it. Calls that need the owner, createContextMenu aside, take mMutex, load mOwner and use
 * it while still holding the lock. withOwner and withRunLoop wrap that pattern for plain
 * forwarding; edit, restartComponent and resizeView spell it out because they check more first.
 * Without an owner, edits, resizes and forwarded notices answer kResultOk, restarts and run-loop
 * requests kResultFalse, and a context menu is null.
 */
#include "pluginhost/lib/vst3/Vst3Host.h"

#include "base/core/RealtimeAllocationTrap.h"
#include "base/core/ScopedLock.h"
#include "pluginhost/lib/vst3/Vst3AttributeList.h"
#include "pluginhost/lib/vst3/Vst3Message.h"
#include "pluginhost/lib/vst3/Vst3RunLoop.h"
#include "pluginhost/lib/vst3/Vst3Text.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace engine {

using namespace vst3;
using base::core::ScopedLock;
using base::core::String;

namespace {

constexpr int32 kMinViewSize = 10;
constexpr int32 kMaxViewSize = 16000;

// Remote-control texts have no fixed limit; this bounds the read of an unterminated one.
String textOf(const char* text) { return vst3TextOf(text, 4096); }

// The prefix, sixteen digits and the terminating zero need 19 of the 24 bytes; address 0x1000
// prints as 0x0000000000001000.
std::string addressText(const void* address) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

} // namespace

// The lock stays held through call, so the owner cannot be detached halfway. The mutex is
// recursive, so an owner that leads back into this object on the same thread does not block
// itself.
template <typename Call> tresult Vst3Host::withOwner(Call call) {
    base::core::RealtimeAllocationRearmed hostCode;
    ScopedLock lock(mMutex);
    Vst3HostOwner* owner = mOwner.load();
    if (owner) {
        call(*owner);
    }
    return kResultOk;
}

template <typename Call> tresult Vst3Host::withRunLoop(Call call) {
    base::core::RealtimeAllocationRearmed hostCode;
    ScopedLock lock(mMutex);
    Vst3HostOwner* owner = mOwner.load();
    Vst3RunLoop* runLoop = owner ? owner->runLoop() : nullptr;
    // Here the outcome of call is the answer, and a missing loop gives kResultFalse, so the
    // plug-in can tell that its handler or timer was not registered.
    return runLoop ? call(*runLoop) : kResultFalse;
}

void Vst3Host::detachInstance() {
    ScopedLock lock(mMutex);
    // Taking the lock first waits for a locked call in progress, and later ones find null. The
    // pointer is atomic as well because createContextMenu reads it without the lock.
    mOwner = nullptr;
}

tresult Vst3Host::queryInterface(const TUID iid, void** obj) {
    base::core::RealtimeAllocationRearmed hostCode;
    if (!obj) {
        return kInvalidArgument;
    }
    void* face = nullptr;
    // Each interface is a separate base with its own address, so the cast to the requested one
    // must happen before the pointer becomes void. FUnknown is answered through IHostApplication,
    // which gives callers one fixed pointer to compare for identity.
    if (iidEquals(iid, FUnknown_iid) || iidEquals(iid, IHostApplication_iid)) {
        face = static_cast<IHostApplication*>(this);
    } else if (iidEquals(iid, IComponentHandler_iid)) {
        face = static_cast<IComponentHandler*>(this);
    } else if (iidEquals(iid, IComponentHandler2_iid)) {
        face = static_cast<IComponentHandler2*>(this);
    } else if (iidEquals(iid, IComponentHandler3_iid)) {
        face = static_cast<IComponentHandler3*>(this);
    } else if (iidEquals(iid, IPlugFrame_iid)) {
        face = static_cast<IPlugFrame*>(this);
    } else if (iidEquals(iid, IRunLoop_iid)) {
        face = static_cast<IRunLoop*>(this);
    } else if (iidEquals(iid, IRemoteControlsListener_iid)) {
        face = static_cast<IRemoteControlsListener*>(this);
    }
    *obj = face;
    // The output already holds null here, so a failed query leaves no stale pointer with the
    // caller.
    if (!face) {
        return kNoInterface;
    }
    // This reference belongs to the caller, who gives it back through release().
    addRef();
    return kResultOk;
}

uint32 Vst3Host::addRef() { return static_cast<uint32>(mRefCount.fetch_add(1) + 1); }

uint32 Vst3Host::release() {
    base::core::RealtimeAllocationRearmed hostCode;
    // The count comes from this thread's own subtraction, so only one releasing thread sees 0.
    // After the delete only the local may be used; reading mRefCount again would touch freed
    // memory.
    const int32 left = mRefCount.fetch_sub(1) - 1;
    if (left == 0) {
        delete this;
    }
    return static_cast<uint32>(left);
}

tresult Vst3Host::getName(String128 name) {
    base::core::RealtimeAllocationRearmed hostCode;
    if (!name) {
        return kInvalidArgument;
    }
    const std::u16string text = u"Ostrel Suite";
    // A String128 has 128 units; the cap of 127 leaves the last one for the terminating zero.
    const std::size_t count = std::min<std::size_t>(text.size(), 127);
    std::copy_n(text.data(), count, name);
    name[count] = 0;
    return kResultOk;
}

// Not re-armed: the object is made on the plug-in's behalf, under its allowance (its heap use where counted).
tresult Vst3Host::createInstance(TUID cid, TUID iid, void** obj) {
    if (!obj) {
        return kInvalidArgument;
    }
    *obj = nullptr;
    // Both ids must name the same interface; a mixed pair or any other class leaves the output
    // null and returns kResultFalse.
    if (iidEquals(cid, IMessage_iid) && iidEquals(iid, IMessage_iid)) {
        *obj = static_cast<IMessage*>(new Vst3Message());
    } else if (iidEquals(cid, IAttributeList_iid) && iidEquals(iid, IAttributeList_iid)) {
        *obj = static_cast<IAttributeList*>(new Vst3AttributeList());
    }
    return *obj ? kResultOk : kResultFalse;
}

// The shared path of beginEdit, performEdit and endEdit checks the range, then the thread, then
// the id, and only then tells the owner. The range concerns Perform alone and is tested even
// without an owner; Begin and End pass a 0.0 that goes unused.
tresult Vst3Host::edit(Edit kind, ParamID id, double value) {
    base::core::RealtimeAllocationRearmed hostCode;
    if (kind == Edit::Perform && !(value >= 0.0 && value <= 1.0)) {
        return kInvalidArgument; // also not-a-number
    }
    ScopedLock lock(mMutex);
    Vst3HostOwner* owner = mOwner.load();
    if (!owner) {
        return kResultOk;
    }
    const auto which = static_cast<int32>(kind);
    // This test comes before the id lookup because the unknown-id report builds strings, which may
    // allocate; the report used here takes a literal and is meant for the audio thread.
    if (owner->isProcessingThread()) {
        static const char* const kTexts[] = {
            "IComponentHandler::beginEdit() must be called from the UI-Thread!",
            "IComponentHandler::performEdit() must be called from the UI-Thread!",
            "IComponentHandler::endEdit() must be called from the UI-Thread!",
        };
        // From-processing and unknown-id complaints alternate in the enum, so each edit kind steps
        // by two: Perform is 1, and 2 + 2 * 1 gives 4, kPerformEditFromProcessing. Edit, kTexts
        // and Complaint must keep the same order.
        owner->reportComplaintFromAudioThread(
            static_cast<Vst3HostOwner::Complaint>(Vst3HostOwner::kBeginEditFromProcessing + 2 * which), kTexts[which]);
        return kInternalError;
    }
    int32 index = -1;
    if (!owner->findParameterIndex(id, index)) {
        // The id is printed as a signed number, so 4294967295 appears as -1.
        owner->reportMisbehaving(
            static_cast<Vst3HostOwner::Complaint>(Vst3HostOwner::kBeginEditUnknownId + 2 * which),
            String("Received invalid parameter ID: " + std::to_string(static_cast<int32>(id))), true);
        return kInvalidArgument;
    }
    switch (kind) {
    case Edit::Begin: owner->beginParameterEdit(index, id); break;
    case Edit::Perform: owner->parameterChanged(index, id, value); break;
    case Edit::End: owner->endParameterEdit(index, id); break;
    }
    return kResultOk;
}

tresult Vst3Host::beginEdit(ParamID id) { return edit(Edit::Begin, id, 0.0); }
tresult Vst3Host::performEdit(ParamID id, ParamValue valueNormalized) {
    return edit(Edit::Perform, id, valueNormalized);
}
tresult Vst3Host::endEdit(ParamID id) { return edit(Edit::End, id, 0.0); }

tresult Vst3Host::restartComponent(int32 flags) {
    base::core::RealtimeAllocationRearmed hostCode;
    ScopedLock lock(mMutex);
    Vst3HostOwner* owner = mOwner.load();
    // The complaint does not end the call: the flags below are still turned into marks.
    if (owner && owner->isProcessingThread()) {
        owner->reportComplaintFromAudioThread(
            Vst3HostOwner::kRestartFromProcessing,
            "IComponentHandler::restartComponent() must be called from the UI-Thread!");
    }
    if (!owner) {
        return kResultFalse;
    }
    // A reload stands for all the flags tested below. The tests are independent, so one call can
    // set several marks, and the instance acts on them later.
    const bool reload = (flags & kReloadComponent) != 0;
    if ((reload || (flags & kIoChanged)) && !owner->ignoresIoAndLatencyChanges()) {
        owner->markIoBusesChanged();
    }
    if (reload || (flags & kLatencyChanged)) {
        owner->markLatencyChanged();
    }
    if (reload || (flags & kIoTitlesChanged)) {
        owner->markIoBusNamesChanged();
    }
    // Changed values and changed titles lead to the same mark. During a state snapshot the request
    // is passed over and not kept for afterwards.
    if ((reload || (flags & (kParamValuesChanged | kParamTitlesChanged))) && !owner->isTakingStateSnapshot()) {
        owner->markParameterValuesChanged();
    }
    if (reload || (flags & kMidiCCAssignmentChanged)) {
        owner->markParameterListChanged();
    }
    return kResultOk;
}

tresult Vst3Host::setDirty(TBool) {
    return withOwner([](Vst3HostOwner& owner) { owner.pluginModified(); });
}

tresult Vst3Host::requestOpenEditor(FIDString) { return kResultFalse; }

IContextMenu* Vst3Host::createContextMenu(IPlugView*, const ParamID* paramId) {
    base::core::RealtimeAllocationRearmed hostCode;
    // No lock: building the menu may wait for the main thread, which may itself be calling into this host.
    Vst3HostOwner* owner = mOwner.load();
    // The menu is built for a parameter, so a call without one gets null; the view argument plays
    // no part.
    if (!paramId || !owner) {
        return nullptr;
    }
    return owner->createParameterContextMenu(*paramId);
}

tresult Vst3Host::resizeView(IPlugView* view, ViewRect* newSize) {
    base::core::RealtimeAllocationRearmed hostCode;
    ScopedLock lock(mMutex);
    Vst3HostOwner* owner = mOwner.load();
    if (!owner) {
        return kResultOk;
    }
    IPlugView* current = owner->currentEditorView();
    // Only the view the owner currently shows may resize the window; a request for another is
    // refused before its size is read.
    if (view != current) {
        owner->reportMisbehaving(Vst3HostOwner::kResizeForeignView,
                                  String("IPlugFrame::resizeView() was called with a view pointer different than "
                                         "expected: " + addressText(view) + " != " + addressText(current)),
                                  false);
        return kInvalidArgument;
    }
    if (!newSize) {
        return kInvalidArgument;
    }
    // The subtraction is done in 64 bits because plug-in coordinates can overflow 32: right
    // 2147483647 and left -1 give 2147483648, which the range check then refuses.
    const int64 width = static_cast<int64>(newSize->right) - newSize->left;
    const int64 height = static_cast<int64>(newSize->bottom) - newSize->top;
    if (width < kMinViewSize || width > kMaxViewSize || height < kMinViewSize || height > kMaxViewSize) {
        owner->reportMisbehaving(Vst3HostOwner::kResizeBadSize,
                                  String("IPlugFrame::resizeView() was called with invalid new size: " +
                                         std::to_string(width) + "x" + std::to_string(height)),
                                  false);
        return kInvalidArgument;
    }
    // Sizes from 10 to 16000 inclusive reach this point, so the casts lose nothing. The window is
    // resized first, then the view is told its size from origin 0: {100, 50, 900, 650} becomes {0,
    // 0, 800, 600}.
    owner->resizeWindowFromPlugin(static_cast<int32>(width), static_cast<int32>(height));
    ViewRect inner{0, 0, static_cast<int32>(width), static_cast<int32>(height)};
    // This runs plug-in code with the mutex held; a nested call into the host on this thread gets
    // through because the mutex is recursive.
    view->onSize(&inner);
    return kResultOk;
}

tresult Vst3Host::registerEventHandler(IEventHandler* handler, FileDescriptor fd) {
    // Capturing by reference is enough here and in the three calls below, since withRunLoop runs
    // the lambda before it returns.
    return withRunLoop([&](Vst3RunLoop& loop) { return loop.registerEventHandler(handler, fd); });
}
tresult Vst3Host::unregisterEventHandler(IEventHandler* handler) {
    return withRunLoop([&](Vst3RunLoop& loop) { return loop.unregisterEventHandler(handler); });
}
tresult Vst3Host::registerTimer(ITimerHandler* handler, TimerInterval milliseconds) {
    return withRunLoop([&](Vst3RunLoop& loop) { return loop.registerTimer(handler, milliseconds); });
}
tresult Vst3Host::unregisterTimer(ITimerHandler* handler) {
    return withRunLoop([&](Vst3RunLoop& loop) { return loop.unregisterTimer(handler); });
}

// The owner hears of the start, each page, text, control and name, and the final end.
// endRemoteControl and endRemoteControlsPage are answered without telling it, so it cannot count
// on a closing call for a page or a control.
tresult Vst3Host::beginRemoteControls() {
    return withOwner([](Vst3HostOwner& owner) { owner.beginRemoteControls(); });
}
// The text is accepted and ignored, so the plug-in can carry on with its pages.
tresult Vst3Host::setRemoteControlsText(const char*) { return kResultOk; }
// The text is converted inside the lambda, so it is read only when there is an owner. The String
// is a temporary that ends with the call, so an owner that wants to keep it must copy it.
tresult Vst3Host::beginRemoteControlsPage(const char* name) {
    return withOwner([name](Vst3HostOwner& owner) { owner.beginRemoteControlsPage(textOf(name)); });
}
tresult Vst3Host::addRemoteControlsPageText(const char* text) {
    return withOwner([text](Vst3HostOwner& owner) { owner.addRemoteControlsPageText(textOf(text)); });
}
tresult Vst3Host::addRemoteControl(int32 slot, uint32 parameterId) {
    return withOwner([=](Vst3HostOwner& owner) { owner.addRemoteControl(slot, parameterId); });
}
tresult Vst3Host::setRemoteControlName(const char* name) {
    return withOwner([name](Vst3HostOwner& owner) { owner.setRemoteControlName(textOf(name)); });
}
tresult Vst3Host::endRemoteControls() {
    return withOwner([](Vst3HostOwner& owner) { owner.endRemoteControls(); });
}
tresult Vst3Host::selectRemoteControlsPage(int32 pageIndex) {
    return withOwner([pageIndex](Vst3HostOwner& owner) { owner.selectRemoteControlsPage(pageIndex); });
}

// kResultOk says only that the request was taken; the answer is the same when no owner is there to
// start the transport.
tresult Vst3Host::requestPlay() {
    return withOwner([](Vst3HostOwner& owner) { owner.transportPlay(); });
}

} // namespace engine
