#pragma once

// Aims: what the sample player asks at every note trigger: which samples start, with which weight and zone
// parameters. A single sample answers with itself; a multisample runs its zone choice (key, velocity and select
// ranges with linear crossfades at their ends, always-play and round-robin zones).
//
// Notes
// - Data objects are counted; the player's voices hold a reference to the sample they play, so a sample's settings
//   stay alive while any voice holds them. References are taken and dropped on the audio thread only by the player
//   (atomic counts). Whichever thread drops the last one, the object is not destroyed there: it goes to a lock-free
//   retire queue, and releaseRetiredSamplerData() destroys it on the model thread, where giving its file back to the
//   media queue may lock and allocate.
// - trigger() allocates nothing: the corner minima live on the stack and the pending stamps in a fixed array; the
//   callback is an interface the caller implements on its own stack.
// - Voices of one player may trigger the same multisample at once on parallel threads: the round-robin counter, the
//   zone stamps and the pending stamps are atomics, so no trigger is lost and the pending array is never overrun;
//   which zone two simultaneous triggers pick stays a matter of timing.
// - A zone without a sample plays silence: it takes part in the round robin but calls nothing.

#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/Types.h"

#include <atomic>
#include <memory>
#include <vector>

namespace engine {
class SampleStream;
}

namespace vnl::core {
class EngineSharedMemoryHelperNode;
}

namespace vnl::common_atoms {

using base::core::int32;
using base::core::int64;
using base::core::uint32;
using base::core::uint64;

class SampleResourceMedia;
class SingleSampleResourceData;

/// Called once for every sample a trigger starts.
class TriggerCallback {
public:
    /// One sample to start: its data, crossfade weight, zone parameters 1-3 and zone index.
    virtual void start(SingleSampleResourceData* data, float weight, double parameter1, double parameter2,
                       double parameter3, int32 zoneIndex) noexcept = 0;

protected:
    ~TriggerCallback() = default;
};

/// A sampler resource as the audio thread sees it.
class SamplerResourceData : public base::core::Object {
public:
    /// Calls `callback` for every sample that (key, velocity, select 0..127) starts; `holdRoundRobin` keeps the
    /// round-robin position. Audio thread.
    virtual void trigger(int32 key, int32 velocity, int32 select, bool holdRoundRobin,
                         TriggerCallback& callback) noexcept = 0;

    /// Hands the object to the retire queue instead of destroying it on the releasing thread (real-time safe).
    bool canDestroyNow() override;
};

/// Queues `object` for `destroy` on the model thread (any thread, real-time safe); false when the queue is full.
bool retireOnModelThread(void* object, void (*destroy)(void*)) noexcept;
/// Destroys what was retired since the last call (data objects, replaced sample media); their count. Model thread.
int32 releaseRetiredSamplerData();

/// The loop modes of a sample ("loop_mode").
enum class LoopMode : int32 { Off = 0, Loop = 1, PingPong = 2 };

/// The settings of one sample as the player reads them.
struct SampleSettings {
    double mSampleStart = 0.0;         ///< seconds
    double mSampleEnd = 0.0;           ///< seconds
    double mLoopStart = 0.0;           ///< seconds
    double mLoopEnd = 0.0;             ///< seconds
    double mLoopCrossfadeLength = 0.0; ///< fraction of the loop length
    double mKeytrack = 1.0;
    int32 mRootKey = 60;
    float mFineTune = 0.0f; ///< semitones
    float mGainDb = 0.0f;
    LoopMode mLoopMode = LoopMode::Off;
    bool mReverse = false;
};

/// One sample: its settings, its stream and the count of voices playing it.
class SingleSampleResourceData : public SamplerResourceData {
public:
    /// `settings` over `stream` (borrowed, may be null: the sample then plays nothing).
    SingleSampleResourceData(const SampleSettings& settings, engine::SampleStream* stream) noexcept;
    /// `settings` over the file of `media` (owned, may be null; model thread).
    SingleSampleResourceData(const SampleSettings& settings, std::unique_ptr<SampleResourceMedia> media) noexcept;
    /// Gives the file back (model thread, see releaseRetiredSamplerData).
    ~SingleSampleResourceData() override;

    /// Calls `callback` once with (this, 1, 0, 0, 0, 0).
    void trigger(int32 key, int32 velocity, int32 select, bool holdRoundRobin,
                 TriggerCallback& callback) noexcept override;

    /// The settings.
    const SampleSettings& settings() const noexcept { return mSettings; }
    /// The settings to change (the resource's node, audio thread).
    SampleSettings& editSettings() noexcept { return mSettings; }
    /// The stream, or null.
    engine::SampleStream* stream() const noexcept { return mStream; }
    /// Takes `media` (may be null) in place of the current media and answers the old one, which the caller
    /// retires to the model thread (audio thread; no allocation).
    std::unique_ptr<SampleResourceMedia> replaceMedia(std::unique_ptr<SampleResourceMedia> media) noexcept;
    /// A voice starts playing the sample; publishes the new count.
    void addPlayingVoice() noexcept;
    /// A voice stops playing the sample; publishes the new count.
    void removePlayingVoice() noexcept;
    /// Voices playing the sample now.
    int32 playingCount() const noexcept { return mPlayingCount.load(std::memory_order_relaxed); }
    /// The helper node whose record (an int32 in the application's shared memory) shows the count, or null. Set
    /// and cleared by the resource's node; every publication reads the helper's current record.
    void setCountPublisher(const core::EngineSharedMemoryHelperNode* helper) noexcept {
        mPublisher.store(helper, std::memory_order_release);
    }

private:
    void publish(int32 count) noexcept;

    SampleSettings mSettings;
    std::unique_ptr<SampleResourceMedia> mMedia;
    engine::SampleStream* mStream;
    std::atomic<int32> mPlayingCount{0};
    std::atomic<const core::EngineSharedMemoryHelperNode*> mPublisher{nullptr};
};

/// The zone logics of a multisample ("multisample_zone_logic").
enum class ZoneLogic : int32 { AlwaysPlay = 0, RoundRobin = 1 };

/// One zone of a multisample.
struct MultisampleZoneData {
    int32 mLowKey = 0, mHighKey = 127;
    int32 mLowVelocity = 1, mHighVelocity = 127;
    int32 mLowSelect = 0, mHighSelect = 127;
    int32 mLowKeyFade = 0, mHighKeyFade = 0;
    int32 mLowVelocityFade = 0, mHighVelocityFade = 0;
    int32 mLowSelectFade = 0, mHighSelectFade = 0;
    ZoneLogic mLogic = ZoneLogic::AlwaysPlay;
    double mParameters[3] = {0.0, 0.0, 0.0};
    int32 mLastTriggerStamp = 0;
    base::core::SmartPtr<SingleSampleResourceData> mSample; ///< null: the zone plays silence

    /// True when all three ranges hold the values.
    bool contains(int32 key, int32 velocity, int32 select) const noexcept;
    /// The crossfade weight of the values (0 outside).
    float weight(int32 key, int32 velocity, int32 select) const noexcept;
    /// The 8-bit mask of the fade corners the values cover.
    int32 cornerMask(int32 key, int32 velocity, int32 select) const noexcept;
};

/// The gain of one dimension: a linear rise over the low fade, a linear fall over the high fade, 0 outside.
float fadeGain(int32 v, int32 low, int32 lowFade, int32 high, int32 highFade) noexcept;

/// Zones kept elsewhere (the resource's node holds them as its children), read on the audio thread.
class MultisampleZoneList {
public:
    /// Zones now.
    virtual int64 zoneCount() const noexcept = 0;
    /// Zone `index` (0 <= index < zoneCount()).
    virtual MultisampleZoneData& zoneAt(int64 index) noexcept = 0;

protected:
    ~MultisampleZoneList() = default;
};

/// A multisample: its zones in model order and the round-robin state.
class MultisampleResourceData : public SamplerResourceData {
public:
    /// Pending stamps kept at most.
    static constexpr int32 kMaxPending = 64;

    /// The zones (made on the model thread; fixed afterwards).
    explicit MultisampleResourceData(std::vector<MultisampleZoneData> zones) : mZones(std::move(zones)) {}
    /// The zones of `list` (borrowed until detachZones).
    explicit MultisampleResourceData(MultisampleZoneList* list) noexcept : mList(list) {}

    /// Forgets the borrowed zone list: the data then has no zones and starts nothing (audio thread).
    void detachZones() noexcept { mList = nullptr; }
    /// Drops the stamps not yet written (the zone list changed; audio thread).
    void clearPending() noexcept { mPendingCount.store(0, std::memory_order_release); }

    /// The zone choice: always-play zones that hold the values, and per fade corner the least recently played
    /// round-robin zone.
    void trigger(int32 key, int32 velocity, int32 select, bool holdRoundRobin,
                 TriggerCallback& callback) noexcept override;

    /// The zones it owns (none when it reads a zone list).
    const std::vector<MultisampleZoneData>& zones() const noexcept { return mZones; }
    /// The round-robin counter.
    int32 roundRobinCounter() const noexcept { return mRoundRobinCounter.load(std::memory_order_relaxed); }
    /// Stamps waiting for the next trigger that moves the round robin on.
    int32 pendingCount() const noexcept { return mPendingCount.load(std::memory_order_relaxed); }

private:
    void start(const MultisampleZoneData& zone, int32 index, int32 key, int32 velocity, int32 select,
               TriggerCallback& callback) noexcept;
    /// Keeps `stamp` for `zone` until the next trigger, while there is room.
    void addPending(int64 zone, int32 stamp) noexcept;

    int64 listedZoneCount() const noexcept {
        return mList != nullptr ? mList->zoneCount() : static_cast<int64>(mZones.size());
    }
    MultisampleZoneData& listedZone(int64 index) noexcept {
        return mList != nullptr ? mList->zoneAt(index) : mZones[static_cast<size_t>(index)];
    }

    std::vector<MultisampleZoneData> mZones;
    MultisampleZoneList* mList = nullptr;
    std::atomic<int32> mRoundRobinCounter{0};
    /// Zone index (high 32 bits) and stamp (low 32 bits) of each pending stamp.
    std::atomic<uint64> mPending[kMaxPending] = {};
    std::atomic<int32> mPendingCount{0};
};

} // namespace vnl::common_atoms
