#pragma once

// Aims: the sampler of one synthesiser voice. A start trigger asks the current resource which samples its key,
// velocity and select value hit and starts one sample voice per zone (eight at most) with the zone's weight; each
// sample voice renders with the kernel of its mode and the four flags, segment by segment between triggers, so
// starts are sample-accurate without per-frame event tests.
//
// Notes
// - Nothing is allocated per block or per trigger: the trigger callback is a small object on the stack.
// - The resource arrives as a pointer event (input 0), delivered while the resource's node holds it. The processor
//   takes a counted reference to it (an atomic count: the resource stays alive while the processor can still
//   trigger it, even after its node went), and each voice one to the sample it plays; a last release retires the
//   data to the model thread, so nothing is freed here.
// - The sample's blocks are kept loaded by the sample's own resource on the model thread (the audio thread posts
//   no media jobs); a block that is not loaded reads as silence.
// - Random grain jitter uses each voice's own generator, seeded when the processor is built.

#include "engine/slave/model/atoms/AtomProcessorSupport.h"
#include "engine/slave/model/notes/NoteTriggerEvent.h"
#include "engine/slave/model/sampling/SamplePlayerVoice.h"

namespace vnl::common_atoms {


/// "sample_player_atom": 17 inputs (0 resource pointer events, 1 triggers, 2-16 modulation and settings) and 7
/// outputs (0 stereo audio, 1 playing flag events, 2-6 constant values).
class SamplePlayerProcessor : public LayoutPortsProcessor {
public:
    /// Sample voices.
    static constexpr int32 kVoices = 8;
    /// Argument key of "module_oversampling" (a bool).
    static constexpr int32 kModuleOversamplingKey = 0;

    /// Ports from `record`; module oversampling from its atom. Throws std::invalid_argument for other port shapes.
    explicit SamplePlayerProcessor(const engine::ProcessorConstructionRecord& record);
    /// Key 0 sets the processor's oversampling flag; other keys are ignored.
    void setArguments(int32 key, engine::Arguments* arguments) override;
    /// Stops every voice and reports not playing.
    void deactivate() override;
    /// The player routine.
    engine::ProcessCallback getProcessCallback() override;

    /// Voice `index` (tests).
    const SamplePlayerVoice& voice(int32 index) const noexcept { return mVoices[index]; }
    /// The first zone index of the last trigger.
    float firstZoneIndex() const noexcept { return mFirstZoneIndex; }

private:
    friend class SamplePlayerTrigger;
    struct Settings;

    void process(engine::ProcessContext& context) noexcept;
    void startTrigger(const NoteTriggerEvent& trigger, int32 frame, bool positionMode,
                      const engine::ProcessContext& context) noexcept;
    void startVoice(SamplePlayerVoice& voice, const engine::ProcessContext& context, const NoteTriggerEvent& trigger,
                    SingleSampleResourceData* data, float weight, const Settings& settings) noexcept;
    bool renderVoice(SamplePlayerVoice& voice, bool positionMode, int32 first, int32 end, float* out,
                     float& position, bool mix) noexcept;
    void updateVoice(SamplePlayerVoice& voice, bool positionMode, double startModulation, double loopModulation,
                     double loopFactor) noexcept;
    void stopVoice(SamplePlayerVoice& voice) noexcept;
    void setPlaying(bool playing, engine::EventTime time) noexcept;
    int32 intValueAt(uint32 input, int32 frame) const noexcept;

    base::core::SmartPtr<SamplerResourceData> mCurrentResource;
    double mZoneParameterSums[3] = {0.0, 0.0, 0.0};
    SamplePlayerVoice mVoices[kVoices];
    bool mPlaying = false;
    bool mModuleOversampling = false;
    float mFirstZoneIndex = 0.0f;
};

} // namespace vnl::common_atoms
