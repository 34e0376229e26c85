/*
 * Decides which samples a note starts and at what gain, and moves the destruction of dropped
 * sample data to the model thread. A single sample starts itself on every trigger, while a
 * multisample tests its zones against key, velocity and select, weights them by their fades and
 * takes round-robin zones in turn. Voices share the round-robin counter, zone stamps, pending list
 * and playing count through atomics. Data whose destruction is put off waits in a bounded queue
 * until releaseRetiredSamplerData drains it.
 */
#include "engine/slave/model/sampling/SamplerResourceData.h"

#include "base/core/BoundedQueue.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/sampling/SampleResourceMedia.h"

#include <algorithm>

namespace vnl::common_atoms {

// ---- retiring

namespace {

// Type-erased entry: mDestroy must know the real type behind mObject.
struct Retired {
    void* mObject;
    void (*mDestroy)(void*);
};

/// What the audio side let go of, waiting for the model thread.
base::core::BoundedQueue<Retired>& retired() {
    static base::core::BoundedQueue<Retired> queue(8192);
    return queue;
}

} // namespace

// True means the queue now has charge of the object; false means it was full and the caller still
// has to destroy it.
bool retireOnModelThread(void* object, void (*destroy)(void*)) noexcept {
    return retired().tryPush(Retired{object, destroy});
}

// Call on the model thread, because the destroy functions run right here. The loop goes on until
// the queue is empty, so objects retired by a destructor during the drain are released too.
// Returns how many were destroyed.
int32 releaseRetiredSamplerData() {
    int32 count = 0;
    Retired entry{};
    while (retired().tryPop(entry)) {
        entry.mDestroy(entry.mObject);
        ++count;
    }
    return count;
}

// Returns false once the object is queued, so the caller must leave it alone; deleteObject then
// runs during the drain.
bool SamplerResourceData::canDestroyNow() {
    // A full queue (thousands of samples dropped between two model ticks) leaves no choice but to destroy here.
    return !retireOnModelThread(this, [](void* object) { static_cast<SamplerResourceData*>(object)->deleteObject(); });
}

// ---- single sample

SingleSampleResourceData::SingleSampleResourceData(const SampleSettings& settings,
                                                   engine::SampleStream* stream) noexcept
    : mSettings(settings), mStream(stream) {}

// The stream is taken from mMedia because the parameter is already moved from. This needs mMedia
// to be declared before mStream, as members initialize in declaration order.
SingleSampleResourceData::SingleSampleResourceData(const SampleSettings& settings,
                                                   std::unique_ptr<SampleResourceMedia> media) noexcept
    : mSettings(settings), mMedia(std::move(media)), mStream(mMedia != nullptr ? mMedia->stream() : nullptr) {}

SingleSampleResourceData::~SingleSampleResourceData() = default;

// Swaps in the new media and repoints mStream to match. The old media is returned instead of
// freed, so the caller decides where its destruction happens. Null media leaves the stream null.
std::unique_ptr<SampleResourceMedia>
SingleSampleResourceData::replaceMedia(std::unique_ptr<SampleResourceMedia> media) noexcept {
    std::swap(mMedia, media);
    mStream = mMedia != nullptr ? mMedia->stream() : nullptr;
    return media;
}

// Key, velocity and select play no part: there is one start at full gain, with zeros where a zone
// would pass its parameters and index.
void SingleSampleResourceData::trigger(int32, int32, int32, bool, TriggerCallback& callback) noexcept {
    callback.start(this, 1.0f, 0.0, 0.0, 0.0, 0);
}

void SingleSampleResourceData::addPlayingVoice() noexcept {
    // fetch_add returns the old value, so 1 is added to publish the new count.
    publish(mPlayingCount.fetch_add(1, std::memory_order_acq_rel) + 1);
}

void SingleSampleResourceData::removePlayingVoice() noexcept {
    // Never below 0, so a stray stop cannot make the published count drift.
    int32 count = mPlayingCount.load(std::memory_order_relaxed);
    // A failed exchange reloads count and tries again. On success count still holds the old value:
    // going from 3 to 2 leaves 3 here, so count - 1 is published.
    while (count > 0 && !mPlayingCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
    publish(std::max(0, count - 1));
}

// Without a helper or record nothing is written, but mPlayingCount stays correct for the next
// publish.
void SingleSampleResourceData::publish(int32 count) noexcept {
    const core::EngineSharedMemoryHelperNode* helper = mPublisher.load(std::memory_order_acquire);
    if (base::core::uint8* record = helper == nullptr ? nullptr : helper->record(4)) {
        core::storeField<int32>(record, 0, count);
    }
}

// ---- zones

float fadeGain(int32 v, int32 low, int32 lowFade, int32 high, int32 highFade) noexcept {
    if (v < low || v > high) {
        return 0.0f;
    }
    const float rise = v < low + lowFade ? static_cast<float>(v + 1 - low) / static_cast<float>(lowFade + 1) : 1.0f;
    const float fall = v > high - highFade ? static_cast<float>(high + 1 - v) / static_cast<float>(highFade + 1) : 1.0f;
    return fall * rise;
}

bool MultisampleZoneData::contains(int32 key, int32 velocity, int32 select) const noexcept {
    return key >= mLowKey && key <= mHighKey && velocity >= mLowVelocity && velocity <= mHighVelocity &&
           select >= mLowSelect && select <= mHighSelect;
}

// The three gains multiply, so 0.5 in velocity and 0.5 in key with full select gives 0.25.
float MultisampleZoneData::weight(int32 key, int32 velocity, int32 select) const noexcept {
    if (!contains(key, velocity, select)) {
        return 0.0f;
    }
    return fadeGain(velocity, mLowVelocity, mLowVelocityFade, mHighVelocity, mHighVelocityFade) *
           fadeGain(key, mLowKey, mLowKeyFade, mHighKey, mHighKeyFade) *
           fadeGain(select, mLowSelect, mLowSelectFade, mHighSelect, mHighSelectFade);
}

namespace {

/// 1: in the low fade; 3: inside both; 2: in the high fade; 0: outside.
int32 fadeClass(int32 v, int32 low, int32 lowFade, int32 high, int32 highFade) noexcept {
    if (v < low || v > high) {
        return 0;
    }
    if (v < low + lowFade) {
        return 1;
    }
    return v <= high - highFade ? 3 : 2;
}

} // namespace

// Treats the zone as covering some of 8 corners, the low or high side of each dimension. Bit 0 of
// j picks the key side, bit 1 the velocity side and bit 2 the select side. A key in the low fade
// (1) with velocity and select inside (3) sets corners 0, 2, 4 and 6, a mask of 85. Zones
// crossfading into each other thus get different corners and can sound together.
int32 MultisampleZoneData::cornerMask(int32 key, int32 velocity, int32 select) const noexcept {
    const int32 k = fadeClass(key, mLowKey, mLowKeyFade, mHighKey, mHighKeyFade);
    const int32 v = fadeClass(velocity, mLowVelocity, mLowVelocityFade, mHighVelocity, mHighVelocityFade);
    const int32 s = fadeClass(select, mLowSelect, mLowSelectFade, mHighSelect, mHighSelectFade);
    int32 mask = 0;
    for (int32 j = 0; j < 8; ++j) {
        if (((k >> (j & 1)) & 1) != 0 && ((v >> ((j >> 1) & 1)) & 1) != 0 && ((s >> ((j >> 2) & 1)) & 1) != 0) {
            mask |= 1 << j;
        }
    }
    return mask;
}

// ---- multisample

void MultisampleResourceData::start(const MultisampleZoneData& zone, int32 index, int32 key, int32 velocity,
                                    int32 select, TriggerCallback& callback) noexcept {
    // A zone without a sample starts nothing, yet trigger still marks its corners as taken and
    // queues its stamp, so its turn passes.
    if (zone.mSample != nullptr) {
        callback.start(zone.mSample.get(), zone.weight(key, velocity, select), zone.mParameters[0], zone.mParameters[1],
                       zone.mParameters[2], index);
    }
}

namespace {

/// The stamp of the zone's last trigger, read and written by voices that may run at once.
std::atomic_ref<int32> stampOf(MultisampleZoneData& zone) noexcept {
    return std::atomic_ref<int32>(zone.mLastTriggerStamp);
}

} // namespace

// The first pass starts the always-playing zones and finds the oldest stamp per corner; the second
// starts round-robin zones holding that oldest stamp. Three identical zones with stamps 0 play in
// list order on counters 1, 2 and 3; at counter 4 their stamps are 1, 2 and 3, so the first plays
// again.
void MultisampleResourceData::trigger(int32 key, int32 velocity, int32 select, bool holdRoundRobin,
                                      TriggerCallback& callback) noexcept {
    // Voices of one player may trigger at once on parallel threads: the counter, the zone stamps and the pending
    // list are atomics, each trigger reads the counter once, and the pending list never passes its bound.
    const int64 zoneCount = listedZoneCount();
    int32 counter = 0;
    // Holding neither advances the counter nor applies pending stamps, so held triggers in a row
    // with the same input pick the same round-robin zones.
    if (holdRoundRobin) {
        counter = mRoundRobinCounter.load(std::memory_order_relaxed);
    } else {
        counter = mRoundRobinCounter.fetch_add(1, std::memory_order_relaxed) + 1;
        const int32 pending = std::min(mPendingCount.exchange(0, std::memory_order_acq_rel), kMaxPending);
        for (int32 i = 0; i < pending; ++i) {
            const uint64 packed = mPending[i].load(std::memory_order_relaxed);
            const auto zone = static_cast<int64>(packed >> 32);
            // The index was stored by an earlier trigger, so it is checked against the current
            // list before use.
            if (zone < zoneCount) {
                stampOf(listedZone(zone)).store(static_cast<int32>(static_cast<uint32>(packed)),
                                                std::memory_order_relaxed);
            }
        }
    }
    int32 minimum[8];
    bool taken[8];
    std::fill(std::begin(minimum), std::end(minimum), counter);
    std::fill(std::begin(taken), std::end(taken), false);
    for (int64 i = 0; i < zoneCount; ++i) {
        MultisampleZoneData& zone = listedZone(i);
        if (!zone.contains(key, velocity, select)) {
            continue;
        }
        if (zone.mLogic == ZoneLogic::AlwaysPlay) {
            start(zone, static_cast<int32>(i), key, velocity, select, callback);
            stampOf(zone).store(counter, std::memory_order_relaxed);
        } else {
            const int32 mask = zone.cornerMask(key, velocity, select);
            const int32 stamp = stampOf(zone).load(std::memory_order_relaxed);
            for (int32 j = 0; j < 8; ++j) {
                if ((mask >> j) & 1) {
                    minimum[j] = std::min(minimum[j], stamp);
                }
            }
        }
    }
    for (int64 i = 0; i < zoneCount; ++i) {
        MultisampleZoneData& zone = listedZone(i);
        if (zone.mLogic != ZoneLogic::RoundRobin || !zone.contains(key, velocity, select)) {
            continue;
        }
        const int32 mask = zone.cornerMask(key, velocity, select);
        const int32 stamp = stampOf(zone).load(std::memory_order_relaxed);
        bool chosen = mask != 0;
        // The zone must be oldest at every corner it covers, and none of them may be taken. The
        // first match in list order wins a tie.
        for (int32 j = 0; j < 8 && chosen; ++j) {
            if ((mask >> j) & 1) {
                chosen = !taken[j] && minimum[j] == stamp;
            }
        }
        if (!chosen) {
            continue;
        }
        for (int32 j = 0; j < 8; ++j) {
            if ((mask >> j) & 1) {
                taken[j] = true;
            }
        }
        start(zone, static_cast<int32>(i), key, velocity, select, callback);
        // The stamp is queued, not written, so this choice takes effect only when a later trigger
        // advances the counter.
        addPending(i, counter);
    }
}

// Reserves a slot by raising the count, then fills it. When the list is full the stamp is dropped
// and the zone keeps its older one.
void MultisampleResourceData::addPending(int64 zone, int32 stamp) noexcept {
    int32 slot = mPendingCount.load(std::memory_order_relaxed);
    do {
        if (slot >= kMaxPending) {
            return;
        }
    } while (!mPendingCount.compare_exchange_weak(slot, slot + 1, std::memory_order_acq_rel));
    // Zone index in the upper 32 bits, stamp in the lower. The cast to uint32 stops a negative
    // stamp from spreading its sign into the index.
    mPending[slot].store((static_cast<uint64>(zone) << 32) | static_cast<uint32>(stamp), std::memory_order_relaxed);
}

} // namespace vnl::common_atoms
