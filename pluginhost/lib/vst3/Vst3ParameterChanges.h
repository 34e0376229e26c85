#pragma once

// The host's IParameterChanges: the queues of one process call, in the order their parameters were first added.
//
// Aims
// - Used on the audio thread: queues come from the process-wide pool, never the heap. With the pool empty,
//   addParameterData answers null and the container counts the dropped parameter.
// - getParameterData walks from its last answer, so reading the queues in order is constant time per queue.

#include "pluginhost/lib/vst3/Vst3ParamValueQueue.h"

namespace engine {

class Vst3ParameterChanges : public Vst3Object<vst3::IParameterChanges, vst3::IParameterChanges_iid> {
public:
    /// A container that takes its queues from `pool` (the process's pool by default).
    explicit Vst3ParameterChanges(Vst3ParamValueQueuePool& pool = Vst3ParamValueQueuePool::instance())
        : mPool(&pool) {}
    ~Vst3ParameterChanges() override { clear(); }

    vst3::int32 getParameterCount() override { return mCount; }
    vst3::IParamValueQueue* getParameterData(vst3::int32 index) override;
    vst3::IParamValueQueue* addParameterData(const vst3::ParamID& id, vst3::int32& index) override;

    /// Gives every queue back to the pool, last first.
    void clear() noexcept;
    /// Parameters dropped because the pool was empty, since construction.
    std::uint64_t droppedParameters() const noexcept { return mDropped; }

private:
    Vst3ParamValueQueuePool* mPool;
    Vst3ParamValueQueue* mFirst = nullptr;
    Vst3ParamValueQueue* mLast = nullptr;
    vst3::int32 mCount = 0;
    Vst3ParamValueQueue* mCached = nullptr;
    vst3::int32 mCachedIndex = -1;
    std::uint64_t mDropped = 0;
};

} // namespace engine
