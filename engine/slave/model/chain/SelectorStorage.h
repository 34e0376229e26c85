#pragma once

// Pieces the effect and instrument selectors share: storage sent ahead of a chain insertion (the audio thread takes
// it over; what it gives up travels back with the record to be freed on the model thread) and summing a chain's
// audio into the selector's output.

#include "engine/core/core/Arguments.h"
#include "engine/core/port/AudioBuffer.h"

#include <utility>
#include <vector>

namespace vnl::core {

/// Storage for a node's per-chain records, reserved on the model thread.
template <typename Record> class ChainRecordStorage final : public engine::Arguments {
public:
    explicit ChainRecordStorage(size_t capacity) {
        mRecords.reserve(capacity);
        mRunning.reserve(capacity);
    }
    std::vector<Record> mRecords;
    std::vector<int32> mRunning;
};

/// Takes over `storage` when it holds room for every record and running entry (audio thread: no allocation).
template <typename Record>
void adoptStorage(ChainRecordStorage<Record>& storage, std::vector<Record>& records, std::vector<int32>& running) {
    if (storage.mRecords.capacity() < records.size() || storage.mRunning.capacity() < running.size()) {
        return;
    }
    for (Record& record : records) {
        storage.mRecords.push_back(std::move(record));
    }
    storage.mRunning.assign(running.begin(), running.end());
    records.swap(storage.mRecords);
    running.swap(storage.mRunning);
}

/// Adds `frames` frames of `source` into the stereo `target` (either may be constant).
void addStereoInto(engine::AudioBuffer& target, const engine::AudioBuffer& source, int32 frames) noexcept;

} // namespace vnl::core
