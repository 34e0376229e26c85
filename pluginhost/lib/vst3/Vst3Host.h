#pragma once

// The object a VST 3 plug-in sees as its host: host context, component handler, plug frame with the Linux run
// loop, and the system's own remote-controls and transport interfaces.
//
// Aims
// - Every call is checked (thread, parameter id, value, size, view) before it reaches the instance; a plug-in that
//   breaks a rule is reported through the instance, once per complaint.
// - One reference count for all faces; the instance holds the first reference and detaches itself before it goes,
//   after which every call answers as without an instance.
// Notes
// - A recursive mutex serialises every call but createContextMenu, which may wait for the main thread and so
//   must not hold it.
// - What the host needs of its instance is the Vst3HostOwner interface; the owner does the hand-over to the
//   host's main thread where its operations say so.

#include "base/core/RecursiveMutex.h"
#include "base/core/String.h"
#include "pluginhost/lib/vst3/Vst3Abi.h"

#include <atomic>

namespace engine {

class Vst3RunLoop;

/// What the host object asks of its instance.
class Vst3HostOwner {
public:
    /// Complaints reported once each.
    enum Complaint : vst3::int32 {
        kResizeForeignView,
        kResizeBadSize,
        kBeginEditFromProcessing,
        kBeginEditUnknownId,
        kPerformEditFromProcessing,
        kPerformEditUnknownId,
        kEndEditFromProcessing,
        kEndEditUnknownId,
        kRestartFromProcessing,
        kComplaintCount,
    };

    virtual ~Vst3HostOwner() = default;
    /// The calling thread is inside the instance's audio calls.
    virtual bool isProcessingThread() const = 0;
    /// The parameter index of a VST 3 parameter id; false when unknown.
    virtual bool findParameterIndex(vst3::ParamID id, vst3::int32& index) const = 0;
    /// Reports misbehaviour: logged the first time (every time with `logAlways`), notified once per complaint.
    virtual void reportMisbehaving(Complaint complaint, const base::core::String& text, bool logAlways) = 0;
    /// The processing thread's form: `text` is a literal; takes no lock, allocates nothing.
    virtual void reportComplaintFromAudioThread(Complaint complaint, const char* text) = 0;

    // Any thread; the owner hands the work to the main thread.
    virtual void beginParameterEdit(vst3::int32 index, vst3::ParamID id) = 0;
    virtual void parameterChanged(vst3::int32 index, vst3::ParamID id, double value) = 0;
    virtual void endParameterEdit(vst3::int32 index, vst3::ParamID id) = 0;
    virtual void pluginModified() = 0;
    virtual void transportPlay() = 0;
    virtual void resizeWindowFromPlugin(vst3::int32 width, vst3::int32 height) = 0;
    /// Builds the parameter's context menu on the main thread, waiting for it from other threads; one reference.
    virtual vst3::IContextMenu* createParameterContextMenu(vst3::ParamID id) = 0;

    // Pending-change marks, acted upon later by the instance.
    virtual bool ignoresIoAndLatencyChanges() const = 0;
    virtual bool isTakingStateSnapshot() const = 0;
    virtual void markIoBusesChanged() = 0;
    virtual void markLatencyChanged() = 0;
    virtual void markIoBusNamesChanged() = 0;
    virtual void markParameterValuesChanged() = 0;
    virtual void markParameterListChanged() = 0;

    /// The editor view the instance currently shows, or null.
    virtual vst3::IPlugView* currentEditorView() const = 0;
    /// The run loop the plug-in's descriptors and timers are served by, or null for none.
    virtual Vst3RunLoop* runLoop() { return nullptr; }

    // Remote-control pages.
    virtual void beginRemoteControls() = 0;
    virtual void beginRemoteControlsPage(const base::core::String& name) = 0;
    virtual void addRemoteControlsPageText(const base::core::String& text) = 0;
    virtual void addRemoteControl(vst3::int32 slot, vst3::uint32 parameterId) = 0;
    virtual void setRemoteControlName(const base::core::String& name) = 0;
    virtual void endRemoteControls() = 0;
    virtual void selectRemoteControlsPage(vst3::int32 pageIndex) = 0;
};

class Vst3Host : public vst3::IHostApplication,
                 public vst3::IComponentHandler,
                 public vst3::IComponentHandler2,
                 public vst3::IComponentHandler3,
                 public vst3::IPlugFrame,
                 public vst3::IRunLoop,
                 public vst3::IRemoteControlsListener,
                 public vst3::ITransportControl {
public:
    /// A host for `owner` (borrowed until detachInstance) with one reference, the owner's.
    explicit Vst3Host(Vst3HostOwner* owner) : mOwner(owner) {}
    Vst3Host(const Vst3Host&) = delete;
    Vst3Host& operator=(const Vst3Host&) = delete;
    virtual ~Vst3Host() = default;

    /// Forgets the owner; later calls answer as without an instance.
    void detachInstance();

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 addRef() override;
    vst3::uint32 release() override;

    // IHostApplication
    vst3::tresult getName(vst3::String128 name) override;
    vst3::tresult createInstance(vst3::TUID cid, vst3::TUID iid, void** obj) override;
    // IComponentHandler
    vst3::tresult beginEdit(vst3::ParamID id) override;
    vst3::tresult performEdit(vst3::ParamID id, vst3::ParamValue valueNormalized) override;
    vst3::tresult endEdit(vst3::ParamID id) override;
    vst3::tresult restartComponent(vst3::int32 flags) override;
    // IComponentHandler2
    vst3::tresult setDirty(vst3::TBool state) override;
    vst3::tresult requestOpenEditor(vst3::FIDString name) override;
    vst3::tresult startGroupEdit() override { return vst3::kResultOk; }
    vst3::tresult finishGroupEdit() override { return vst3::kResultOk; }
    // IComponentHandler3
    vst3::IContextMenu* createContextMenu(vst3::IPlugView* plugView, const vst3::ParamID* paramId) override;
    // IPlugFrame
    vst3::tresult resizeView(vst3::IPlugView* view, vst3::ViewRect* newSize) override;
    // IRunLoop, answered by the owner's run loop
    vst3::tresult registerEventHandler(vst3::IEventHandler* handler, vst3::FileDescriptor fd) override;
    vst3::tresult unregisterEventHandler(vst3::IEventHandler* handler) override;
    vst3::tresult registerTimer(vst3::ITimerHandler* handler, vst3::TimerInterval milliseconds) override;
    vst3::tresult unregisterTimer(vst3::ITimerHandler* handler) override;
    // IRemoteControlsListener
    vst3::tresult beginRemoteControls() override;
    vst3::tresult setRemoteControlsText(const char* text) override;
    vst3::tresult beginRemoteControlsPage(const char* name) override;
    vst3::tresult addRemoteControlsPageText(const char* text) override;
    vst3::tresult addRemoteControl(vst3::int32 slot, vst3::uint32 parameterId) override;
    vst3::tresult setRemoteControlName(const char* name) override;
    vst3::tresult endRemoteControl() override { return vst3::kResultOk; }
    vst3::tresult endRemoteControlsPage() override { return vst3::kResultOk; }
    vst3::tresult endRemoteControls() override;
    vst3::tresult selectRemoteControlsPage(vst3::int32 pageIndex) override;
    // ITransportControl
    vst3::tresult requestPlay() override;

private:
    enum class Edit { Begin, Perform, End };
    vst3::tresult edit(Edit kind, vst3::ParamID id, double value);
    /// Runs `call` with the owner under the mutex when there is one; kResultOk either way.
    template <typename Call> vst3::tresult withOwner(Call call);
    /// Runs `call` with the owner's run loop under the mutex; kResultFalse without one.
    template <typename Call> vst3::tresult withRunLoop(Call call);

    std::atomic<vst3::int32> mRefCount{1};
    std::atomic<Vst3HostOwner*> mOwner;
    base::core::RecursiveMutex mMutex;
};

} // namespace engine
