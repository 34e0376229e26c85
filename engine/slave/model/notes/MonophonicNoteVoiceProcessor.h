#pragma once

// The processor of the monophonic note voice: one note at a time from a note stream, as the control signals of a
// single voice.
//
// Aims
// - The newest note on takes over and retriggers; the note ends when its own key is released. Pitch, gain and
//   the three expressions follow the playing note's expression events with their ramps; velocity glides to each
//   new note's value over 300 frames.
// - A choke (an all-notes-off event) ends the note and fades the gain output out exponentially until the next note.
//
// Notes
// - Outputs: 0 note triggers (code 14), 1 pitch, 2 velocity, 3 gain (linear, from decibels), 4 and 5 the
//   expressions of event types 4 and 5, 6 pressure; 1 to 6 one-channel audio.
// - A choke's fade starts at the choke's own frame (frames before it keep their gain).
// - The fade multiplies the gain by 0.99 a frame and turns to silence below -600 dB (a float gain would otherwise
//   settle on a denormal and never reach silence).
// - Everything lives in the processor (smoother rings, choke rings): nothing allocates while processing.

#include "engine/core/dsp/ParameterSmoother.h"
#include "engine/core/include/engine/event/NoteEvent.h"
#include "engine/slave/model/atoms/AtomProcessorSupport.h"

namespace vnl::common_atoms {

/// The shared part of the monophonic voices: outputs from the note stream of input 0.
class AbstractMonophonicVoiceAtomProcessor : public LayoutPortsProcessor {
public:
    /// Entries of each choke ring.
    static constexpr int32 kChokeRingSize = 32;

    /// The routine.
    engine::ProcessCallback getProcessCallback() override;
    /// True: every note is played.
    virtual bool acceptNote(int32 key, int32 velocity);
    /// True: pitch follows the key.
    virtual bool keytrack();

    /// The playing key, -1 when none.
    int32 currentKey() const noexcept { return mCurrentKey; }

protected:
    /// Ports from `record`; throws std::invalid_argument unless output 0 carries note triggers and outputs 1-6
    /// audio.
    explicit AbstractMonophonicVoiceAtomProcessor(const engine::ProcessorConstructionRecord& record);

private:
    /// Times of one kind of event in this block, oldest first.
    struct TimeRing {
        engine::EventTime mTimes[kChokeRingSize] = {};
        int32 mRead = 0;
        int32 mWrite = 0;
        bool empty() const noexcept { return mRead == mWrite; }
        engine::EventTime newest() const noexcept { return mTimes[(mWrite + kChokeRingSize - 1) % kChokeRingSize]; }
        engine::EventTime front() const noexcept { return mTimes[mRead]; }
        void pop() noexcept { mRead = (mRead + 1) % kChokeRingSize; }
        void dropNewest() noexcept { mWrite = (mWrite + kChokeRingSize - 1) % kChokeRingSize; }
        /// Appends; when full the oldest entry gives way.
        void push(engine::EventTime time) noexcept {
            mTimes[mWrite] = time;
            mWrite = (mWrite + 1) % kChokeRingSize;
            if (mWrite == mRead) {
                pop();
            }
        }
        void clear() noexcept { mRead = mWrite = 0; }
    };

    void process(engine::ProcessContext& context) noexcept;
    void handle(const engine::NoteEvent& event, const void* slot) noexcept;
    void noteOn(const engine::NoteEvent& event, const void* slot) noexcept;
    void noteOff(const engine::NoteEvent& event, const void* slot) noexcept;
    void writeTrigger(const engine::NoteEvent& event, const void* slot, bool on, int32 key) noexcept;
    void applyChokeFade(const engine::ProcessContext& context, engine::AudioBuffer& gain) noexcept;

    int32 mCurrentKey = -1;
    int32 mNoteKey = 0;
    engine::ParameterSmoother mPitch;
    engine::ParameterSmoother mGain;
    engine::ParameterSmoother mExpression4;
    engine::ParameterSmoother mExpression5;
    engine::ParameterSmoother mPressure;
    engine::FixedRampSmoother mVelocity;
    int32 mChokeState = 0;
    float mChokeGain = 1.0f;
    TimeRing mNoteOns;
    TimeRing mChokes;
    float mChannelPressure = 0.0f;
};

/// "monophonic_note_voice_atom": the monophonic voice with the atom's "keytrack" setting.
class alignas(64) MonophonicNoteVoiceAtomProcessor final : public AbstractMonophonicVoiceAtomProcessor {
public:
    /// Ports from `record`; "keytrack" from its atom (true without one). Throws std::invalid_argument.
    explicit MonophonicNoteVoiceAtomProcessor(const engine::ProcessorConstructionRecord& record);
    /// The keytrack flag.
    bool keytrack() override { return mKeytrack; }

private:
    bool mKeytrack = true;
};

} // namespace vnl::common_atoms
