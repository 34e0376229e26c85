#pragma once

// The buffer writer and reader processors: the writer records its input into its atom's shared ring for its voice,
// readers read a writer's ring back behind it by an audio-rate delay time, copied or sinc-interpolated.
//
// Notes
// - Shared rings are made on the model thread only: a writer processor finds its ring through its atom when it is
//   built, and a reader gets a new writer's rings (one per voice) in a SharedBufferArguments record that the reader
//   atom fills when its "buffer" changes. The audio thread swaps references with that record, so a ring a reader
//   gives up is released on the model thread with it.
// - Counts follow the ports: a writer stores as many floats as its input buffer holds per block and a reader
//   writes as many as its output buffer holds, so an oversampled ring (four frames per block frame) is fed and read
//   through ports of four times the channels, never past a port of fewer.
// - Every read wraps at the ring's size: a copy near the end never runs past the mirror floats.

#include "engine/core/core/Arguments.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"
#include "engine/slave/model/atoms/SharedAudioBuffer.h"

#include <vector>

namespace vnl::common_atoms {

class BufferWriterAtom;

/// The record of a reader's key 0: the writer atom (entry 0, a pointer, null for none) and its rings, by voice.
class SharedBufferArguments final : public engine::Arguments {
public:
    /// A record for `writer` carrying `buffers` (entry v for voice v).
    SharedBufferArguments(BufferWriterAtom* writer, std::vector<base::core::SmartPtr<SharedAudioBuffer>> buffers);
    /// Releases the references held: those never taken and those given back.
    ~SharedBufferArguments() override;
    /// The reference slot of `voice`, or null beyond the record's voices.
    base::core::SmartPtr<SharedAudioBuffer>* slot(int32 voice) noexcept;

private:
    std::vector<base::core::SmartPtr<SharedAudioBuffer>> mBuffers;
};

/// Records input 0 into its atom's ring for its voice.
class BufferWriterAtomProcessor : public LayoutPortsProcessor {
public:
    /// Ports from the record (input 0 audio) and the ring of the record's atom for `voice` (none without an atom).
    /// Throws std::invalid_argument for a layout without an audio input 0.
    BufferWriterAtomProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice);
    /// Test form: writes into `buffer` (borrowed).
    BufferWriterAtomProcessor(const engine::ProcessorConstructionRecord& record, SharedAudioBuffer* buffer);
    /// Restarts the ring: nothing recorded, the block of floats before the write position zeroed.
    void activate() override;
    /// The write routine (none without a ring).
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context);

    /// The atom's ring (borrowed: the atom keeps it as long as this processor's node exists).
    SharedAudioBuffer* mBuffer;
    int32 mOversamplingShift;
};

/// Reads a writer's ring for its voice onto output 0, delayed by input 0's time in seconds.
class BufferReaderAtomProcessor : public LayoutPortsProcessor {
public:
    /// Key 0: a SharedBufferArguments record (the referenced writer changed).
    static constexpr int32 kBufferKey = 0;
    /// Key of "interpolation_mode": its ordinal.
    static constexpr int32 kInterpolationModeKey = 0x40000354;
    /// Key of "oversample": a bool.
    static constexpr int32 kOversampleKey = 0x4000293D;

    /// "interpolation_mode" ordinals.
    enum Mode : int32 { kNearest = 0, kLinear = 1, kFir = 2 };

    /// Ports from the record (input 0 audio time, output 0 audio), the settings and the ring of the record's atom
    /// (its writer's ring for `voice`). Throws std::invalid_argument for other layouts, std::bad_alloc.
    BufferReaderAtomProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice);
    /// Test form: reads `buffer` (a reference is taken) with the given settings at `sampleRate`.
    BufferReaderAtomProcessor(const engine::ProcessorConstructionRecord& record, SharedAudioBuffer* buffer, int32 mode,
                              bool timeIsScalar, bool oversample, double sampleRate);

    /// Keys above; other keys are ignored. Allocation-free, nothing released here.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// None without a ring or for an unknown mode where it matters; else the routine of the ring's channels and
    /// the time form.
    engine::ProcessCallback getProcessCallback() override;

    /// The shortest delay in 32.32 frames.
    int64 minimumDelay() const noexcept { return mMinimumDelay; }
    /// The ring read, or null.
    const SharedAudioBuffer* buffer() const noexcept { return mBuffer.get(); }

private:
    /// Settings read at construction.
    struct Settings {
        int32 mMode = kFir;
        bool mTimeIsScalar = true;
        bool mOversample = false;
        double mSampleRate = 0.0;
    };
    BufferReaderAtomProcessor(const engine::ProcessorConstructionRecord& record, int32 voice, Settings settings);

    /// The delay of `seconds` in 32.32 ring frames, at least the minimum.
    int64 delayOf(float seconds) const noexcept;
    /// Output floats this block and the ring frames they hold.
    int32 outputFloats(int32 frames) const noexcept;
    void processMono(engine::ProcessContext& context);
    void processStereoPerChannel(engine::ProcessContext& context);
    void processStereoScalar(engine::ProcessContext& context);
    /// Nearest and linear: `count` floats copied from `delayFloats` behind the write position, or silence when the
    /// ring holds too little.
    void copyBehind(int64 delayFloats, int32 count);

    base::core::SmartPtr<SharedAudioBuffer> mBuffer;
    int32 mVoice;
    float mTimeScale;
    int64 mMinimumDelay;
    Settings mSettings;
};

} // namespace vnl::common_atoms
