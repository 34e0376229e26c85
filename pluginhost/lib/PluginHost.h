#pragma once

// The plug-in host's bookkeeping: the modules it has loaded, the instances it runs, and the work plug-ins ask to
// have done later, run on the host's main thread when no call into a plug-in is in progress.
//
// Aims
// - A module is loaded once per interface family and path; instances are found by id and by editor window.
// - Work deferred during a call into a plug-in runs when the call's bracket closes (endCall), before a nested call
//   begins, and on every idle tick, never inside the call that deferred it.
//
// Notes
// - Main thread only; nothing here locks.
// - runDeferred runs the entries appended while it runs in the same pass; a runDeferred reached from inside a
//   deferred call does nothing (the running pass picks up what was appended). An empty entry throws
//   std::bad_function_call; the entries already run are dropped first, the rest wait for the next pass.
// - An instance cannot be stopped or closed while it is inside a call: destroying it then only marks it, and the
//   next idle tick after the call has ended finishes the destruction.

#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "base/core/Types.h"
#include "pluginhost/lib/Plugin.h"
#include "pluginhost/lib/PluginInstance.h"

#include <deque>
#include <functional>
#include <vector>

namespace engine {

/// The process's plug-in host: loaded modules, live instances, deferred work.
class PluginHost {
public:
    /// Interface type of the VST 2.4 family.
    static constexpr int32 kVst2ApiType = 0;
    /// Interface type of the VST 3 family.
    static constexpr int32 kVst3ApiType = 1;

    /// A host loading through `vst2` and `vst3` (borrowed; they outlive the host) whose main thread is the calling
    /// thread.
    PluginHost(PluginApi& vst2, PluginApi& vst3);
    /// Releases every instance and module reference.
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    /// The module of `path` loaded through interface `apiType` (kVst2ApiType, kVst3ApiType), loading it on first
    /// request; null when the family cannot load it. Throws PluginException for another type.
    base::core::SmartPtr<Plugin> getOrLoadPlugin(int32 apiType, const base::core::String& path);

    /// Adds a newly created instance: appended to the instances and entered in the id table, which grows to the
    /// larger of twice its size and the id plus 5. Throws std::invalid_argument for a negative id or one in use.
    void addInstance(const base::core::SmartPtr<PluginInstance>& instance);
    /// The instance of `id`, or null (also for ids outside the table).
    PluginInstance* getInstance(int32 id) const noexcept;
    /// Stops (when processing), closes and forgets `instance`; one inside a call is only marked and finished by a
    /// later idle tick. Returns false, doing nothing, for an instance the host does not hold.
    bool destroyInstance(PluginInstance* instance);
    /// True on the host's main thread.
    bool isMainThread() const noexcept;
    /// The first instance whose open editor owns `window`, or null.
    PluginInstance* findInstanceByWindow(WindowHandle window) const;

    /// Appends work to run later.
    void defer(std::function<void()> call);
    /// Opens a call bracket; a nested one first runs the deferred work.
    void beginCall();
    /// Runs the deferred work and closes the bracket.
    void endCall();
    /// The idle tick: finishes postponed destructions, lets instances flush their deferred messages, runs the
    /// deferred work.
    void runIdle();
    /// Runs the deferred work in order, including work appended meanwhile, then empties the list.
    void runDeferred();

    /// The nesting depth of call brackets.
    int32 callDepth() const noexcept { return mCallDepth; }
    /// The live instances in creation order.
    const std::vector<base::core::SmartPtr<PluginInstance>>& instances() const noexcept { return mInstances; }
    /// The loaded modules in load order.
    const std::vector<base::core::SmartPtr<Plugin>>& plugins() const noexcept { return mPlugins; }
    /// The number of deferred calls waiting.
    std::size_t deferredCount() const noexcept { return mDeferredCalls.size(); }

private:
    /// Steps 2-4 of destruction for an instance not inside a call.
    void finishDestruction(PluginInstance* instance);
    /// Finishes the postponed destructions whose instances have left their calls.
    void finishPostponedDestructions();

    PluginApi& mVst2;
    PluginApi& mVst3;
    std::vector<base::core::SmartPtr<Plugin>> mPlugins;
    std::vector<base::core::SmartPtr<PluginInstance>> mInstances;
    std::vector<PluginInstance*> mInstancesById;
    base::core::uint32 mMainThreadId;
    int32 mCallDepth = 0;
    std::deque<std::function<void()>> mDeferredCalls;
    std::vector<PluginInstance*> mPostponedDestructions;
    bool mRunningDeferred = false;
};

} // namespace engine
