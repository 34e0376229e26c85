/*
 * Moves, retunes or remaps incoming notes, and generates the delay-time wave of a vibrato. The
 * three note filters share a pattern: a block callback refreshes the settings from their input
 * ports, then passes the note events to the base filter, which asks transformNoteOn for the
 * outgoing key. Two of them work that key out in filterNoteOn and leave it in mOutKey, so this has
 * to happen before the base call. The vibrato processor keeps its offset and direction between
 * blocks, so the wave continues across block borders.
 */
#include "engine/slave/model/notes/PitchProcessors.h"

#include "engine/core/core/Arguments.h"
#include "engine/core/core/ProcessContext.h"
#include "schema/vantel_common_atoms/VibratoDelaytimeModulationAtomBase.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vnl::common_atoms {

namespace {

/// Input `index` of `processor`'s built ports as an event input.
const engine::EventInport& eventIn(const engine::DynamicPortsProcessor::Inports& inputs, uint32 index) {
    // The cast is unchecked, so the index must name a port whose event code the constructor has
    // verified through checkLayout.
    return *static_cast<const engine::EventInport*>(inputs[index].get());
}

/// The first value of audio input `index`.
float firstAudio(const engine::DynamicPortsProcessor::Inports& inputs, uint32 index) {
    // Only the first sample is read, so a setting that moves within a block is not noticed until a
    // later block starts with it.
    return static_cast<const engine::AudioInport*>(inputs[index].get())->buffer()->sample(0, 0);
}

/// `value` truncated to int32 (0 for not-a-number, saturated outside the int32 range).
int32 truncated(double value) noexcept {
    // std::clamp would let not-a-number through, and converting that or an out-of-range double to
    // int32 is undefined, hence the test and the bounds before the cast.
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int32>(std::clamp(value, -2147483648.0, 2147483647.0));
}

/// Checks the codes of a note processor: event inputs at `events`, audio inputs at `audio`.
void checkLayout(const engine::ProcessorConstructionRecord& record, std::initializer_list<int64> events,
                 std::initializer_list<int64> audio, const char* name) {
    // Runs at construction, so the block routines can index and cast these ports without testing
    // them again.
    for (int64 index : events) {
        checkEventCode(record.mLayouts.mInputs, index, name);
    }
    for (int64 index : audio) {
        checkedAudioChannels(record.mLayouts.mInputs, index, name);
    }
}

float clampExpression(double value) noexcept {
    return static_cast<float>(std::clamp(value, -128.0, 128.0));
}

} // namespace

// ---- Diatonic transposition

int32 diatonicTranspose(int32 key, int32 root, const int32 (&steps)[7], int32 mode, int64 degrees) noexcept {
    const int32 r = floorMod(root, 12);
    // sums[i] is the distance from the root to degree i + 1. Steps 2 2 1 2 2 2 1 give 2, 4, 5, 7,
    // 9, 11, 12, the last being the scale's octave.
    int64 sums[7];
    int64 sum = 0;
    for (int32 i = 0; i < 7; ++i) {
        sum += steps[i];
        sums[i] = sum;
    }
    int64 k = key;
    const int32 p = floorMod(k, 12);
    bool inScale = p == r;
    for (int32 i = 0; i < 7 && !inScale; ++i) {
        inScale = floorMod(r + sums[i], 12) == p;
    }
    if (!inScale) {
        // Passing unchanged also means no transposition: the key leaves exactly as it came.
        if (mode == 1) {
            return key;
        }
        if (mode != 2) {
            return -1;
        }
        // Maps the distance above the root in semitones to the degree to snap to. With root 0 and
        // steps 2 2 1 2 2 2 1, key 61 has distance 1, degree 1 and sums[0] = 2, so it becomes 62;
        // key 66 has distance 6, degree 3 and sums[2] = 5, so it becomes 65.
        static constexpr int32 kSnapDegree[12] = {0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6};
        const int32 o = floorMod(p - r, 12);
        const int32 n = kSnapDegree[o];
        k += (n > 0 ? sums[n - 1] : 0) - o;
    }
    int32 degree = 0;
    if (floorMod(k, 12) != r) {
        const int64 o = floorMod(floorMod(k, 12) - r, 12);
        // Stays -1 if no sum equals the distance, which steps adding up to more than 12 can cause;
        // floorMod below still turns it into a valid index.
        degree = -1;
        for (int32 i = 0; i < 7; ++i) {
            if (sums[i] == o) {
                degree = i + 1;
                break;
            }
            if (sums[i] > o) {
                break;
            }
        }
    }
    // Whole octaves of the scale at once, then the remaining degrees one by one.
    const int64 octave = sums[6];
    int64 offset = 0;
    if (degrees > 0) {
        // Key 64 with root 0 and steps 2 2 1 2 2 2 1 is degree 2. Moving 9 degrees adds one
        // octave, 12, then steps[2] = 1 and steps[3] = 2, giving 79.
        offset = degrees / 7 * octave;
        for (int64 j = 0; j < degrees % 7; ++j) {
            offset += steps[floorMod(degree + j, 7)];
        }
    } else if (degrees < 0) {
        const int64 down = -degrees;
        offset = -(down / 7 * octave);
        // Going down, the interval just below the current degree comes off first, hence degree - 1
        // - j: from the root that is steps[6].
        for (int64 j = 0; j < down % 7; ++j) {
            offset -= steps[floorMod(degree - 1 - j, 7)];
        }
    }
    int64 result = k + offset;
    // One shift by 12 is tried at either end: -3 becomes 9 and 130 becomes 118, while -20 only
    // reaches -8 and is dropped as -1.
    if (result < 0) {
        result += 12;
    } else if (result > 127) {
        result -= 12;
    }
    return result >= 0 && result <= 127 ? static_cast<int32>(result) : -1;
}

DiatonicNoteTransposeAtomProcessor::DiatonicNoteTransposeAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : NoteFilterProcessor(record.mLayouts) {
    checkLayout(record, {1, 9, 10}, {2, 3, 4, 5, 6, 7, 8}, "DiatonicNoteTransposeAtomProcessor");
}

engine::ProcessCallback DiatonicNoteTransposeAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&DiatonicNoteTransposeAtomProcessor::processBlock>(this);
}

void DiatonicNoteTransposeAtomProcessor::processBlock(engine::ProcessContext& context) noexcept {
    // All settings are refreshed before process() filters the notes, so every note of the block is
    // transposed with the same values. Steps are cut towards zero: 2.9 counts as 2.
    mRoot = floorMod(lastIntValue(eventIn(mInports, 1), mRoot), 12);
    for (uint32 i = 0; i < 7; ++i) {
        mSteps[i] = truncated(firstAudio(mInports, 2 + i));
    }
    mMode = lastIntValue(eventIn(mInports, 9), mMode);
    mDegrees = lastIntValue(eventIn(mInports, 10), mDegrees);
    process(context);
}

void DiatonicNoteTransposeAtomProcessor::filterNoteOn(const engine::NoteEvent& event) {
    const int32 key = diatonicTranspose(event.getStoredKey(), mRoot, mSteps, mMode, mDegrees);
    if (key < 0) {
        return;
    }
    // Must be set before the base call, because transformNoteOn takes the key from here instead of
    // computing it again.
    mOutKey = key;
    NoteFilterProcessor::filterNoteOn(event);
}

engine::NoteEvent DiatonicNoteTransposeAtomProcessor::transformNoteOn(const engine::NoteEvent& event) {
    engine::NoteEvent out = event;
    out.setKey(mOutKey);
    return out;
}

// ---- Note pitch

NotePitchAtomProcessor::NotePitchAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : NoteFilterProcessor(record.mLayouts) {
    checkLayout(record, {}, {1}, "NotePitchAtomProcessor");
}

engine::ProcessCallback NotePitchAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&NotePitchAtomProcessor::processBlock>(this);
}

void NotePitchAtomProcessor::processBlock(engine::ProcessContext&) noexcept {
    const float shift = firstAudio(mInports, 1);
    // Not-a-number would pass through std::clamp and make the comparison below fail every time, so
    // it counts as no shift.
    mShift = std::isnan(shift) ? 0.0 : std::clamp(static_cast<double>(shift), -1000.0, 1000.0);
    // This routine runs its own event loop instead of calling process(), so it clears the output
    // itself, and does so before retuning, which already writes events.
    static_cast<engine::EventOutport*>(mOutports[0].get())->clear();
    // The comparison is with the last shift applied to held notes, not with the previous block's,
    // so slow drift adds up: from 0, shifts of 0.004, 0.008 and 0.012 retune in the third block.
    if (std::fabs(mShift - mLastShift) > 0.01) {
        mLastShift = mShift;
        retuneHeldNotes();
    }
    // Retuning events go first; filter the block's events behind them.
    flushPendingOffs();
    const engine::EventBufferBase& events = *static_cast<engine::EventInport*>(mInports[0].get())->buffer();
    // Tested only after retuning and the pending offs, so an input with smaller events does not
    // hold those back.
    if (events.eventSize() < engine::NoteEvent::kSize) {
        return;
    }
    for (uint32 i = 0; i < events.count(); ++i) {
        engine::NoteEvent event;
        std::memcpy(&event, events.slot(i), sizeof(event));
        filterEvent(event);
    }
}

void NotePitchAtomProcessor::retuneHeldNotes() noexcept {
    for (int32 channel = 0; channel < 16; ++channel) {
        for (int32 half = 0; half < 2; ++half) {
            // Each set bit is a held incoming key, and word &= word - 1 clears the lowest one. Bit
            // 3 of half 1 is key 67.
            for (base::core::uint64 word = mHeldKeys[channel][half]; word != 0; word &= word - 1) {
                const int32 inKey = half * 64 + std::countr_zero(word);
                const KeyState& state = keyState(channel, inKey);
                for (uint32 n = 0; n < state.count; ++n) {
                    const PassedNote& note = state.notes[n];
                    // A held note keeps its outgoing key, and the expression carries the
                    // difference. Key 60 that left as 62 gets 0.5 when the shift becomes 2.5, plus
                    // the tuning it received from upstream.
                    const double value = mShift - (note.outKey - inKey) + note.value;
                    write(engine::NoteEvent(0, channel, note.outKey, engine::TRANSPOSE, clampExpression(value), 0));
                }
            }
        }
    }
}

void NotePitchAtomProcessor::filterNoteOn(const engine::NoteEvent& event) {
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2.
    const double rounded = std::floor(mShift + 0.5);
    int64 key = int64{event.getStoredKey()} + static_cast<int64>(rounded);
    // Folding keeps the pitch class: -3 becomes 9, and 130 becomes 116 + 2 = 118.
    if (key < 0) {
        key = floorMod(key, 12);
    } else if (key > 127) {
        key = 116 + floorMod(key - 128, 12);
    }
    mOutKey = static_cast<int32>(key);
    const uint32 before = passedNoteCount();
    NoteFilterProcessor::filterNoteOn(event);
    const double rest = mShift - rounded;
    // A grown count shows that the base filter let the note through; only then does the fraction
    // follow it. A shift of 2.3 moves the key by 2 and sends 0.3 here.
    if (passedNoteCount() > before && std::fabs(rest) > 0.01) {
        write(engine::NoteEvent(event.getTime(), event.getChannel(), mOutKey, engine::TRANSPOSE,
                                clampExpression(rest), 0));
    }
}

void NotePitchAtomProcessor::filterOther(const engine::NoteEvent& event) {
    if (event.getEventType() != engine::TRANSPOSE) {
        NoteFilterProcessor::filterOther(event);
        return;
    }
    // Notes are looked up by their incoming key. An expression for a note that has not passed is
    // dropped, as there is no outgoing key to address it to.
    PassedNote* note = findPassed(event.getStoredKey(), event.getChannel());
    if (note == nullptr) {
        return;
    }
    // The note's own tuning from upstream is kept, so a later change of the shift adds to it.
    note->value = event.getValue();
    engine::NoteEvent out = event;
    out.setKey(note->outKey);
    // Key 60 sent out as 62 at shift 2.3 has 0.3 left over, so an incoming 0.2 leaves as 0.5 on
    // key 62.
    out.setValue(clampExpression(event.getValue() + (mShift - (note->outKey - event.getStoredKey()))));
    write(out);
}

engine::NoteEvent NotePitchAtomProcessor::transformNoteOn(const engine::NoteEvent& event) {
    engine::NoteEvent out = event;
    out.setKey(mOutKey);
    return out;
}

// ---- Pitch-class mapping

PitchClassMappingAtomProcessor::PitchClassMappingAtomProcessor(const engine::ProcessorConstructionRecord& record)
    : NoteFilterProcessor(record.mLayouts) {
    checkLayout(record, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {}, "PitchClassMappingAtomProcessor");
}

engine::ProcessCallback PitchClassMappingAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&PitchClassMappingAtomProcessor::processBlock>(this);
}

void PitchClassMappingAtomProcessor::processBlock(engine::ProcessContext& context) noexcept {
    mRoot = lastIntValue(eventIn(mInports, 1), mRoot) & 0xFF;
    mDirection = lastIntValue(eventIn(mInports, 2), mDirection);
    for (uint32 i = 0; i < 12; ++i) {
        mTargets[i] = lastIntValue(eventIn(mInports, 3 + i), mTargets[i]) & 0xFF;
    }
    process(context);
}

int32 PitchClassMappingAtomProcessor::mapKey(int32 key) const noexcept {
    // Targets are indexed by the distance above the root and are themselves distances above it, so
    // a new root moves the whole mapping along.
    const int32 o = floorMod(int64{key} - mRoot, 12);
    const int32 t = floorMod(mTargets[o], 12); // a pitch class: any other value names the one it wraps to
    if (t == o) {
        return key;
    }
    // c lies in -11..11. For distance 1 and target 11 it is 10: direction 1 moves the key up 10,
    // direction 2 moves it down 2, and the nearest choice also takes -2.
    const int32 c = t - o;
    int32 f;
    if (mDirection == 1) {
        f = c < 0 ? c + 12 : c;
    } else if (mDirection == 2) {
        f = c <= 0 ? c : c - 12;
    } else {
        // Leaves a move of -5 to 6, so a distance of six semitones, equally far both ways, goes
        // up.
        f = c >= 7 ? c - 12 : c < -5 ? c + 12 : c;
    }
    int32 result = key + f;
    // No move exceeds 11 semitones, so one octave back is enough for a key in 0..127, the range
    // transformNoteOn ensures with its mask.
    if (result < 0) {
        result += 12;
    } else if (result >= 128) {
        result -= 12;
    }
    return result;
}

engine::NoteEvent PitchClassMappingAtomProcessor::transformNoteOn(const engine::NoteEvent& event) {
    engine::NoteEvent out = event;
    out.setKey(mapKey(event.getStoredKey() & 127));
    return out;
}

// ---- Vibrato delay-time modulation

VibratoDelaytimeModulationAtomProcessor::VibratoDelaytimeModulationAtomProcessor(
    const engine::ProcessorConstructionRecord& record)
    : LayoutPortsProcessor(record) {
    checkedAudioChannels(record.mLayouts.mInputs, 0, "VibratoDelaytimeModulationAtomProcessor");
    checkedAudioChannels(record.mLayouts.mInputs, 1, "VibratoDelaytimeModulationAtomProcessor");
    checkedAudioChannels(record.mLayouts.mOutputs, 0, "VibratoDelaytimeModulationAtomProcessor");
    // The atom's range is read once here; later changes arrive through setArguments.
    if (const auto* atom = atomOf<VibratoDelaytimeModulationAtomBase>(record)) {
        mMaximumRange = atom->getTimeRangeInSeconds();
    }
}

void VibratoDelaytimeModulationAtomProcessor::setArguments(int32 key, engine::Arguments* arguments) {
    if (key == kTimeRangeKey && arguments != nullptr && arguments->count() > 0) {
        mMaximumRange = arguments->doubleAt(0);
    }
}

engine::ProcessCallback VibratoDelaytimeModulationAtomProcessor::getProcessCallback() {
    return engine::ProcessCallback::bind<&VibratoDelaytimeModulationAtomProcessor::process>(this);
}

void VibratoDelaytimeModulationAtomProcessor::process(engine::ProcessContext& context) noexcept {
    engine::AudioBuffer& output = audioOutput(0);
    const float rate = audioInput(0).buffer()->sample(0, 0);
    const float depth = audioInput(1).buffer()->sample(0, 0);
    // The slope is the speed at which the delay changes, in seconds per second: depth 1 gives
    // about 1.0293 - 0.9715 = 0.0578.
    const float up = std::exp2(depth / 24.0f);
    const float down = std::exp2(-depth / 24.0f);
    const float slope = up - down;
    // The peak-to-peak range is what the slope covers in half a period: about 0.1 × 0.0578 =
    // 0.0058 s at rate 5 and depth 1. When the maximum cuts it, the slope stays the same and the
    // wave turns sooner, so it runs faster than the rate asks.
    const double amplitude = std::min(0.5 / static_cast<double>(rate) * slope, mMaximumRange);
    const float frameTime = static_cast<float>(context.mInverseSampleRate);
    const int32 channels = output.channels();
    float* samples = output.samples();
    const auto write = [&](int32 frame, float value) {
        for (int32 c = 0; c < channels; ++c) {
            samples[frame * channels + c] = value;
        }
    };
    // Depth 0 gives amplitude 0, or not-a-number when the rate is 0 too; both lead to the return
    // to zero below.
    if (amplitude != 0.0 && !std::isnan(amplitude)) {
        output.setConstant(false);
        const auto half = static_cast<float>(amplitude / 2.0);
        for (int32 i = 0; i < context.mFrames; ++i) {
            mOffset += frameTime * slope * mDirection;
            // The direction is set, not flipped, so an offset left outside a range that has just
            // shrunk keeps moving inwards.
            if (mOffset >= half) {
                mDirection = -1.0f;
            } else if (mOffset <= -half) {
                mDirection = 1.0f;
            }
            write(i, mOffset);
        }
        return;
    }
    if (mOffset != 0.0f) {
        output.setConstant(false);
        // The offset glides back at 0.01 s per second, so 0.002 s takes 0.2 s. std::max and
        // std::min stop it at exactly 0, which lets later blocks take the constant path.
        const float step = 0.01f * frameTime;
        for (int32 i = 0; i < context.mFrames; ++i) {
            mOffset = mOffset > 0.0f ? std::max(mOffset - step, 0.0f) : std::min(mOffset + step, 0.0f);
            write(i, mOffset);
        }
        return;
    }
    writeConstant(output, 0.0f);
}

} // namespace vnl::common_atoms
