/*
 * Plays a decaying sine that each trigger event restarts at the event's value. Pitch and decay are
 * sampled every few frames and turned into a phase increment and a per-frame gain factor, which
 * are kept until an input value changes. Phase, amplitude and the read countdown carry over
 * between blocks, so a ring continues across them. Once the amplitude has faded and no trigger is
 * waiting, a block is just a constant zero.
 */
#include "engine/slave/model/oscillator/SineResonatorAtomProcessor.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "engine/slave/model/oscillator/OscillatorAtoms.h"
#include "engine/slave/model/oscillator/PhaseOscillatorMath.h"

#include <cmath>
#include <stdexcept>

namespace vnl::common_atoms {

namespace {

constexpr float kSilentAmplitude = 1.1920929e-7f;
// A quarter of 2^32 is x = 0.5, where the parabolic sine reaches 4 · (0.5 − 0.25) = 1, its peak.
constexpr uint32 kQuarterCycle = 0x40000000u;
constexpr int32 kReadInterval = 8;

} // namespace

SineResonatorAtomProcessor::SineResonatorAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkEventCode(record.mLayouts.mInputs, 0, "SineResonatorAtomProcessor");
    checkedAudioChannels(record.mLayouts.mInputs, 1, "SineResonatorAtomProcessor");
    checkedAudioChannels(record.mLayouts.mInputs, 2, "SineResonatorAtomProcessor");
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, "SineResonatorAtomProcessor") != 1) {
        throw std::invalid_argument("SineResonatorAtomProcessor: mono output");
    }
    if (const auto* atom = atomOf<SineResonatorAtom>(record); atom != nullptr) {
        mExponentialPitch = atom->getIsFreqExponentialPitch();
    }
}

void SineResonatorAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kExponentialPitchKey && arguments != nullptr && arguments->count() > 0) {
        mExponentialPitch = arguments->boolAt(0);
    }
}

// Drops the ring, so that after reactivation the output stays silent until a trigger arrives.
void SineResonatorAtomProcessor::deactivate() {
    LayoutPortsProcessor::deactivate();
    mPhase = 0;
    mAmplitude = 0.0f;
}

engine::ProcessCallback SineResonatorAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&SineResonatorAtomProcessor::process>(this);
}

void SineResonatorAtomProcessor::process(engine::ProcessContext& context) noexcept {
    const engine::EventInport& triggers = eventInput(0);
    engine::AudioBuffer& output = audioOutput(0);
    const uint32 triggerCount = triggers.isConnected() ? triggers.eventCount() : 0;
    // The negated comparison also treats a NaN amplitude as silent, which a plain less-than would
    // miss.
    if (triggerCount == 0 && !(mAmplitude >= kSilentAmplitude)) {
        mAmplitude = 0.0f;
        writeConstant(output, 0.0f);
        return;
    }
    output.setConstant(false);
    const engine::AudioBuffer& frequency = *audioInput(1).buffer();
    const engine::AudioBuffer& decay = *audioInput(2).buffer();
    const double rate = context.mSampleRate;
    const double phaseScale = context.mInverseSampleRate * 4294967296.0;
    float* out = output.samples();
    uint32 next = 0;
    for (int32 j = 0; j < context.mFrames; ++j) {
        if (mCountdown <= 0) {
            const float v = frequency.sample(j, 0);
            if (v != mFrequencyKey) {
                // In exponential mode the input is a note number, with 69 at 440 Hz and 12 to the
                // octave, so 81 gives 880 Hz.
                const float hertz = mExponentialPitch ? 440.0f * std::exp2((v - 69.0f) / 12.0f) : v;
                mIncrement = static_cast<uint32>(truncatedStep(static_cast<double>(hertz) * phaseScale));
                mFrequencyKey = v;
            }
            const float d = decay.sample(j, 0);
            if (d != mDecayKey) {
                const double frames = static_cast<double>(d) * rate;
                // The decay input is the time in seconds to fall to 1 %. At 48000 Hz, 0.5 means
                // 24000 frames and a factor of about 0.999808. Zero frames would divide by zero,
                // so the factor becomes 0 and a trigger sounds for one frame.
                mDecayFactor = frames != 0.0 ? static_cast<float>(std::pow(0.01, 1.0 / frames)) : 0.0f;
                mDecayKey = d;
            }
            mCountdown = kReadInterval;
        }
        --mCountdown;
        // Times are compared in 1/256 of a frame. At most one event is taken per frame, so
        // simultaneous triggers fall on successive frames.
        if (next < triggerCount && triggers.eventAt(next) < j * 256) {
            engine::FloatEvent event;
            std::memcpy(&event, triggers.eventSlot(next), sizeof(event));
            mAmplitude = event.mValue;
            mPhase = kQuarterCycle;
            ++next;
        }
        mPhase += mIncrement;
        out[j] = mAmplitude * parabolicSine(phaseToUnit(mPhase));
        mAmplitude *= mDecayFactor;
    }
    // Triggers the loop did not reach still set the state, the last one winning, and are heard
    // from the next block's first frame.
    for (; next < triggerCount; ++next) {
        engine::FloatEvent event;
        std::memcpy(&event, triggers.eventSlot(next), sizeof(event));
        mAmplitude = event.mValue;
        mPhase = kQuarterCycle;
    }
}

} // namespace vnl::common_atoms
