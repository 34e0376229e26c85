#pragma once

// The metronome's processor: clicks on the transport's grid ticks.
//
// Aims
// - Count no beats here: every grid tick the transport publishes for the block becomes one queued click (a high
//   click on a bar's first beat, a lower one on other beats, a quiet one on ticks between beats when asked), so the
//   clicks land on the transport's exact frames.
// - Render from click buffers computed once; the queue is a fixed ring. Nothing allocates on the audio thread.
//
// Notes
// - The transport's block state is handed in (setTransport); without it the output is silent.

#include "engine/core/core/Processor.h"
#include "engine/core/port/Outport.h"

#include <memory>
#include <vector>

namespace vnl::core {

struct TransportBlockState;

using base::core::int32;
using base::core::int64;
using base::core::uint32;

/// One click buffer.
struct MetronomeClick {
    std::vector<float> mSamples;
};

/// The metronome's processor; see the notes at the top of this header.
class alignas(64) MetronomeProcessor : public engine::Processor {
public:
    /// Entries of the click queue.
    static constexpr int32 kQueueSize = 2048;
    /// Click kinds.
    enum Kind : int32 { kNone = 0, kBar = 1, kBeat = 2, kTick = 4 };
    /// Argument keys.
    enum Key : int32 { kEnabledKey = 0, kLevelKey = 1, kPlayTicksKey = 2, kDelayKey = 3 };

    /// Click buffers for `sampleRate`; the output has `channels` channels of up to `maxFrames` frames.
    MetronomeProcessor(double sampleRate, int32 channels, int32 maxFrames);
    ~MetronomeProcessor() override;

    engine::Outport* getOutport(uint32 index) override { return index == 0 ? &mOutport : nullptr; }
    engine::Inport* inport(uint32) override { return nullptr; }
    uint32 inportCount() const override { return 0; }
    uint32 outportCount() const override { return 1; }
    bool connectInput(uint32, engine::Outport*) override { return false; }
    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;

    /// The block (audio thread).
    void process(engine::ProcessContext& context) noexcept;

    void setTransport(const TransportBlockState* transport) noexcept { mTransport = transport; }
    /// The engine preference "always_play_metronome_during_pre_roll".
    void setPlayDuringPreRoll(bool value) noexcept { mPlayDuringPreRoll = value; }
    void setEnabled(bool value) noexcept { mEnabled = value; }
    void setPlayTicks(bool value) noexcept { mPlayTicks = value; }
    /// `level` in decibels.
    void setLevel(double level) noexcept;
    void setDelay(int32 frames) noexcept { mDelay = frames; }

    float gain() const noexcept { return mGain; }
    const MetronomeClick& click(Kind kind) const noexcept;
    engine::AudioOutport& output() noexcept { return mOutport; }

private:
    struct QueuedClick {
        int32 mStart;
        int32 mKind;
        float mGain;
    };

    const float* samplesOf(int32 kind, int32& length) const noexcept;

    MetronomeClick mBarClick;
    MetronomeClick mBeatClick;
    MetronomeClick mTickClick;
    engine::AudioOutport mOutport;
    const TransportBlockState* mTransport = nullptr;
    bool mEnabled = false;
    bool mPlayTicks = false;
    bool mPlayDuringPreRoll = false;
    float mGain = 1.0f;
    float mCurrentGain = 0.0f;
    int32 mCurrentClick = kNone;
    int32 mClickPosition = 0;
    int32 mDelay = 0;
    int32 mQueueRead = 0;
    int32 mQueueWrite = 0;
    QueuedClick mQueue[kQueueSize] = {};
};

} // namespace vnl::core
