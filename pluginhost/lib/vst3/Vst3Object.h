#pragma once

// The reference counting that every host-side VST 3 object shares: created with one reference (the creator's),
// destroyed when release() reaches zero. Apart from base::core::Object's count, as plug-ins expect.
//
// Host objects are called from inside the plug-in's calls, where heap use is the plug-in's and allowed: their entry
// points trap it again (RealtimeAllocationRearmed), as the rest of our code, except where they allocate on the
// plug-in's behalf (objects it asks the host to make and fill, and their destruction at its last release).

#include "base/core/RealtimeAllocationTrap.h"
#include "pluginhost/lib/vst3/Vst3Abi.h"

#include <atomic>

namespace engine {

/// An object of one VST 3 interface that answers FUnknown and `iid` with itself.
template <typename Interface, const vst3::Iid& iid> class Vst3Object : public Interface {
public:
    Vst3Object() = default;
    Vst3Object(const Vst3Object&) = delete;
    Vst3Object& operator=(const Vst3Object&) = delete;
    virtual ~Vst3Object() = default;

    vst3::tresult queryInterface(const vst3::TUID asked, void** obj) override {
        base::core::RealtimeAllocationRearmed hostCode;
        if (!obj) {
            return vst3::kInvalidArgument;
        }
        if (vst3::iidEquals(asked, vst3::FUnknown_iid) || vst3::iidEquals(asked, iid)) {
            addRef();
            *obj = static_cast<Interface*>(this);
            return vst3::kResultOk;
        }
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    vst3::uint32 addRef() override { return static_cast<vst3::uint32>(mRefCount.fetch_add(1) + 1); }
    // Not re-armed: the last release destroys an object the plug-in held, on its behalf.
    vst3::uint32 release() override {
        const vst3::int32 left = mRefCount.fetch_sub(1) - 1;
        if (left == 0) {
            onLastReference();
        }
        return static_cast<vst3::uint32>(left);
    }

protected:
    /// Runs when the count reaches zero: destroys the object unless it is owned elsewhere.
    virtual void onLastReference() { delete this; }
    /// Sets the count again, for objects recycled through a pool.
    void resetReferenceCount() noexcept { mRefCount.store(1, std::memory_order_relaxed); }

private:
    std::atomic<vst3::int32> mRefCount{1};
};

} // namespace engine
