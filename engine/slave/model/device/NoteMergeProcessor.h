#pragma once

// Merges several note streams into one in time order, keeping every key's note-on and note-off paired.
//
// Aims
// - When two inputs start the same key on the same channel, the second note-on is preceded by a note-off, so
//   downstream devices never see two overlapping notes on one key.
// - At equal times note-offs come before note-ons; otherwise the lower input wins.
//
// Notes
// - A linear k-way merge over at most kMaxInputs inputs; nothing is allocated (an output that runs full asks its
//   growth queue for room, as every event buffer does). One input is copied in a single block copy.

#include "base/core/Types.h"
#include "engine/core/core/DynamicPortsProcessor.h"
#include "engine/core/core/ProcessorCreator.h"
#include "engine/core/include/engine/event/NoteEvent.h"

#include <bitset>

namespace engine {

/// Merges every note input into output 0 (see the top of this header).
template <typename EventType> class NoteMergeProcessor : public DynamicPortsProcessor {
public:
    /// The most inputs merged; further inputs are ignored.
    static constexpr uint32 kMaxInputs = 128;

    /// Ports from `layouts`: every input and output 0 note events; throws std::invalid_argument for another
    /// code, std::bad_alloc.
    explicit NoteMergeProcessor(const ProcessorPortLayouts& layouts);
    /// As above, from the record's layouts.
    explicit NoteMergeProcessor(const ProcessorConstructionRecord& record) : NoteMergeProcessor(record.mLayouts) {}

    /// True: an unconnected input contributes nothing.
    bool isInputOptional(uint32 index) const override;
    /// Always the merging callback.
    ProcessCallback getProcessCallback() override;

    /// Whether a merged note-on started `key` on `channel` and no merged note-off ended it.
    bool isSounding(int32 channel, int32 key) const noexcept { return mSounding[bitOf(channel, key)]; }
    /// True when the last block left the output empty: a block whose inputs are all quiet would leave it alone.
    bool outputEmpty() const noexcept { return mOutputEmpty; }
    /// True when a block would change nothing: the output is already empty and no input holds an event, so the
    /// block would return at once. A caller may skip it then.
    bool blockChangesNothing() const noexcept;

    void process(ProcessContext& context);

private:
    static std::size_t bitOf(int32 channel, int32 key) noexcept {
        return static_cast<std::size_t>((channel & 15) * 128 + (key & 127));
    }

    /// True when the last block left the output empty: only process writes it, so a quiet block need not touch it.
    bool mOutputEmpty = false;
    /// 16 channels x 128 keys.
    std::bitset<16 * 128> mSounding;
};

extern template class NoteMergeProcessor<NoteEvent>;

} // namespace engine
