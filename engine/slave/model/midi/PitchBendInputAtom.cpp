/*
 * Turns incoming MIDI pitch bends into a smoothed mono control signal. In each block process()
 * first passes the messages to take(), which moves the ramp's target, and then renders the ramp,
 * so the last bend of a block decides where the whole block heads. Event times are not read. Range
 * and oversampling are fixed at construction.
 */
#include "engine/slave/model/midi/PitchBendInputAtom.h"

#include "engine/core/core/ProcessContext.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/core/port/PortCode.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vnl::common_atoms {

const engine::ProcessorCreatorSingletonBase* PitchBendInputAtom::getProcessorCreator() {
    return &engine::ProcessorCreatorSingleton<PitchBendInputProcessor>::instance();
}

PitchBendInputProcessor::PitchBendInputProcessor(const engine::ProcessorConstructionRecord& record)
    : PitchBendInputProcessor(record, [&record] {
          const PitchBendInputAtom* atom = atomOf<PitchBendInputAtom>(record);
          return atom != nullptr ? atom->getRange() : 2.0F;
      }()) {}

// A range that is not finite becomes 2, so no NaN or infinity reaches the ramp through it.
PitchBendInputProcessor::PitchBendInputProcessor(const engine::ProcessorConstructionRecord& record, float range)
    : LayoutPortsProcessor(record), mRange(std::isfinite(range) ? range : 2.0),
      mOversamplingShift(record.mLayouts.mOversamplingShift) {
    checkEventCode(record.mLayouts.mInputs, 0, "PitchBendInputProcessor");
    if (checkedAudioChannels(record.mLayouts.mOutputs, 0, "PitchBendInputProcessor") != 1)
        throw std::invalid_argument("PitchBendInputProcessor: mono output");
}

engine::ProcessCallback PitchBendInputProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&PitchBendInputProcessor::process>(this);
}

double PitchBendInputProcessor::bendValue(int32 data1, int32 data2, double range) noexcept {
    // Two 7-bit halves make 0 to 16383, with rest at 8192. At range 2, data bytes 0 and 64 give 0,
    // 0 and 0 give -2, and 127 and 127 give 8191 / 8192 × 2, just under 2.
    const int32 value = (((data2 & 0x7F) << 7) | (data1 & 0x7F)) - 8192;
    return static_cast<double>(value) * (1.0 / 8192.0) * range;
}

void PitchBendInputProcessor::take(int32 message) noexcept {
    // The status sits in the lowest byte with the data bytes above it; the tests together let only
    // 0xE0 through.
    const int32 status = message & 0xFF;
    if (status < 0xE0 || status > 0xEF || (status & 0x0F) != 0)
        return;
    mTarget = bendValue((message >> 8) & 0x7F, (message >> 16) & 0x7F, mRange);
    mRamp.setTarget(mTarget, 0);
}

void PitchBendInputProcessor::process(engine::ProcessContext& context) noexcept {
    const double rate = context.mSampleRate * static_cast<double>(1 << mOversamplingShift);
    if (rate > 0.0 && rate != mRampRate) {
        mRampRate = rate;
        // The ramp is set up on the first block and again when the rate changes; its current
        // values are saved around init() so that the output doesn't jump.
        const double value = mRamp.value();
        const double output = mRamp.mOutput;
        mRamp.init(rate, 2.0 * mRange);
        mRamp.mLinear = value;
        mRamp.mOutput = output;
    }
    const engine::EventInport& input = eventInput(0);
    const engine::EventBufferBase* events = input.buffer();
    const bool noteEvents = events->eventSize() >= sizeof(engine::NoteEvent);
    for (uint32 i = 0; i < events->count(); ++i) {
        if (noteEvents) {
            const auto* event = static_cast<const engine::NoteEvent*>(events->slot(i));
            if (event->getEventType() == engine::WRAPPED_MIDI_EVENT)
                take(event->getMidiMessage());
        } else {
            engine::MidiEvent event;
            std::memcpy(&event, events->slot(i), sizeof(event));
            take(event.mMessage);
        }
    }
    mRamp.renderBuffer(audioOutput(0), context.mFrames);
}

} // namespace vnl::common_atoms
