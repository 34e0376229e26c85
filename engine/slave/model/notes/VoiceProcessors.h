#pragma once

// The processors at the borders of a device's polyphonic region: the note voice allocator that starts and
// releases voices in the root module's voice table, and the two that end the region, the combiner (which fades
// closed or released voices and frees them) and the sum.
//
// Aims
// - The voice table of the root module (ModuleVoiceState) is the one record of which voices are free, playing or
//   released: the allocator takes and releases voices in it, the combiner frees them, and every per-voice node
//   learns of it through the root.
// - One processor serves all voices of the region; nothing on the audio path allocates.
//
// Notes
// - Without a voice table (a processor not yet adopted, or a test) the allocator treats every voice as in use,
//   and the combiner fades released voices but frees none.
// - The combiner's per-voice gains and fade offsets cover every voice a root can hold (666), and it mixes a
//   fading voice into outputs of every channel count.
// - An event gate keeps its last value through blocks without gate events (the allocator's gate rows carry only
//   changes); a voice's gate counts as open until its first gate event.

#include "engine/core/processor/NoteVoiceExpanderProcessor.h"
#include "engine/core/processor/PolyphonicReducerProcessor.h"
#include "engine/slave/model/analysis/AnalysisHelperNodes.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"
#include "engine/slave/model/device/ModuleVoiceState.h"

#include <array>

namespace vnl::common_atoms {

using base::core::uint8;

/// "polyphonic_note_voice_atom": the note voice allocator over the root module's voice table.
class alignas(64) PolyphonicNoteVoiceProcessor final : public engine::NoteVoiceExpanderProcessor {
public:
    /// Argument keys of the allocator settings.
    enum Key : int32 {
        kVoiceStackingKey = 0,
        kRequestedVoicesKey = 1,
        kSoftVoiceLimitKey = 2,
        kAlternatingMonoKey = 3,
        kRetriggerModeKey = 4,
        kVoicePriorityKey = 5,
        kLegatoGlideKey = 6,
        kStealSameKeyKey = 7,
        kStealFadeTimeKey = 8,
    };
    /// The shortest glide time in seconds: glide is off at it.
    static constexpr double kMinimumGlide = 0.001;

    /// The rows for `voice.mVoiceCount` voices; the settings from the record's atom (the schema defaults without
    /// one). Throws std::invalid_argument for a layout that does not fit, std::bad_alloc.
    PolyphonicNoteVoiceProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice);

    /// The keys above; other keys are ignored. A change that makes the allocator true mono calls the wake hook.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The block routine.
    engine::ProcessCallback getProcessCallback() override;

    /// The voice table the voices live in (borrowed; null: none).
    void setVoiceState(vnl::core::ModuleVoiceState* state) noexcept { mVoiceState = state; }
    /// The glide time source: a processable run first every block and the outport whose first sample is the
    /// glide time in seconds (both borrowed; null: no glide).
    void setGlideSource(engine::Processable* node, engine::Outport* output) noexcept {
        mGlideNode = node;
        mGlideOutput = output;
    }
    /// Where the number of voices in use is published each block (borrowed; null: nowhere).
    void setVoiceCountSlot(int32* slot) noexcept { mVoiceCountSlot = slot; }
    /// The shared-memory helper whose record (one 32-bit integer) gets the number of voices in use each block
    /// (borrowed; null: none; a helper without a record is skipped).
    void setSharedMemoryHelper(const vnl::core::EngineSharedMemoryHelperNode* helper) noexcept { mHelper = helper; }
    /// Called when a setting switches the allocator to true mono (so a suspended device runs again); may be null.
    void setWakeHook(void (*hook)(void*), void* target) noexcept {
        mWake = hook;
        mWakeTarget = target;
    }

    /// Voices in use after the last block.
    int32 voicesInUse() const noexcept { return mVoicesInUse; }
    /// The glide rate of the last block.
    float glideRate() const noexcept { return mGlideRate; }

    /// Takes `voice` in the table (announced when it was free).
    void startVoice(int32 voice) override;
    /// Releases `voice` at `time`; a free voice is taken first, a released one keeps its first release offset.
    void releaseVoice(engine::EventTime time, int32 voice) override;
    /// Whether the table has `voice` released (false without a table).
    bool isVoiceReleased(int32 voice) override;
    /// Whether `voice` is not free (true without a table).
    bool isVoiceInUse(int32 voice) override;
    /// Whether the table has `voice` playing (false without a table).
    bool isVoicePlaying(int32 voice) override;

private:
    void process(engine::ProcessContext& context) noexcept;
    void wakeIfTrueMono() noexcept;

    vnl::core::ModuleVoiceState* mVoiceState = nullptr;
    engine::Processable* mGlideNode = nullptr;
    engine::Outport* mGlideOutput = nullptr;
    int32* mVoiceCountSlot = nullptr;
    const vnl::core::EngineSharedMemoryHelperNode* mHelper = nullptr;
    void (*mWake)(void*) = nullptr;
    void* mWakeTarget = nullptr;
    int32 mVoicesInUse = 0;
    float mGlideRate = 0.0f;
};

/// The shared part of the voice-collapsing processors: per-voice inputs (row p of voice v at p × V + v), one
/// audio output, and the root's voice table.
class VoiceCollapsingProcessor : public engine::PolyphonicReducerProcessor {
public:
    /// The voice table (borrowed; null: none).
    void setVoiceState(vnl::core::ModuleVoiceState* state) noexcept { mVoiceState = state; }
    /// The voice table, or null.
    vnl::core::ModuleVoiceState* voiceState() const noexcept { return mVoiceState; }

protected:
    /// Ports for `voices` voices; throws std::invalid_argument unless output 0 is audio, std::bad_alloc.
    VoiceCollapsingProcessor(const engine::ProcessorConstructionRecord& record, uint32 voices);
    /// The audio input of row `row`, voice `voice` (audio rows checked at construction).
    const engine::AudioBuffer& voiceAudio(uint32 row, int32 voice) const noexcept;
    /// The output buffer.
    engine::AudioBuffer& output() const noexcept;
    /// The state of `voice`: the table's, or playing without one.
    uint8 stateOf(int32 voice) const noexcept;

    vnl::core::ModuleVoiceState* mVoiceState = nullptr;
};

/// "audio_voice_combiner_atom": mixes held voices whose gate is open at full level; fades the others out over the
/// fade time and frees them in the voice table once silent.
class alignas(64) AudioVoiceCombinerProcessor final : public VoiceCollapsingProcessor {
public:
    /// Argument key of the fade time in milliseconds.
    static constexpr int32 kFadeOutTimeKey = 1;
    /// The smallest gate sample that counts as open.
    static constexpr float kGateThreshold = 1.0f / 8388608.0f;

    /// Ports for the record's voices; "gate_is_audio" and "fade_out_time" from its atom (false, 10 ms without).
    /// Throws std::invalid_argument, std::bad_alloc.
    AudioVoiceCombinerProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice);
    /// Key 1 sets the fade time; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// The routine.
    engine::ProcessCallback getProcessCallback() override;
    /// Whether the root runs true mono (held voices ignore their gate); the node keeps it current.
    void setTrueMono(bool trueMono) noexcept { mTrueMono = trueMono; }

    /// The gain voice `voice` reached.
    float gain(int32 voice) const noexcept { return mGains[static_cast<size_t>(voice)]; }
    /// The fade time in milliseconds.
    int32 fadeOutTime() const noexcept { return mFadeOutTime; }

private:
    void process(engine::ProcessContext& context) noexcept;
    bool gateOpen(int32 voice, int32 frames) noexcept;
    void mix(const engine::AudioBuffer& voice, const float* ramp, bool first, int32 frames) noexcept;

    std::array<float, vnl::core::ModuleVoiceState::kMaxVoices> mGains{};
    std::array<int32, vnl::core::ModuleVoiceState::kMaxVoices> mReleaseOffsets{};
    std::array<bool, vnl::core::ModuleVoiceState::kMaxVoices> mFading{};
    std::array<bool, vnl::core::ModuleVoiceState::kMaxVoices> mGates{};
    bool mGateIsAudio = false;
    bool mTrueMono = false;
    int32 mFadeOutTime = 10;
};

/// "audio_voice_sum_atom": the sum of the allocated voices' audio (one voice: a copy of it).
class alignas(64) AudioVoiceSumProcessor final : public VoiceCollapsingProcessor {
public:
    /// Ports for the record's voices; throws std::invalid_argument, std::bad_alloc.
    AudioVoiceSumProcessor(const engine::ProcessorConstructionRecord& record, engine::ProcessorVoice voice);
    /// The routine.
    engine::ProcessCallback getProcessCallback() override;

private:
    void process(engine::ProcessContext& context) noexcept;
};

} // namespace vnl::common_atoms
