#pragma once

// Passes or blocks one note input by a boolean control, without leaving a note hanging.
//
// While muted, and in the block after the note input was (re)connected, every note that sounds is ended at time 0
// and every held sustain pedal released; while passing, events go through the note tracker, which also follows
// the sustain pedal per channel.

#include "base/core/Types.h"
#include "engine/core/core/FixedPortsProcessor.h"
#include "engine/core/processor/NoteTracker.h"
#include "engine/core/core/ProcessorCreator.h"

#include <tuple>

namespace engine {

using base::core::uint8;

/// Mutes the notes of input 0 while the control of input 1 says so.
class NoteMuteProcessor : public FixedPortsProcessor<NoteMuteProcessor> {
public:
    /// The argument key of muteOnTrue (a bool).
    static constexpr int32 kMuteOnTrueKey = 0;
    /// Events the output holds before it would have to grow.
    static constexpr uint32 kOutputCapacity = 32;

    /// Unconnected; passes while the control is true (the default control). Throws std::bad_alloc.
    NoteMuteProcessor();
    /// As above; the record's layouts are not needed.
    explicit NoteMuteProcessor(const ProcessorConstructionRecord&) : NoteMuteProcessor() {}

    /// Notes and control.
    auto inports() { return std::tie(mNotes, mControl); }
    /// The notes that pass.
    auto outports() { return std::tie(mOutput); }

    /// Key kMuteOnTrueKey sets whether a true control mutes (else a false one does); other keys are ignored.
    void setArguments(int32 key, Arguments* arguments) override;
    /// Input 0 (re)connected: the next block ends every sounding note first.
    bool inputConnected(uint32 index) override;
    /// Always the muting callback.
    ProcessCallback getProcessCallback() override;

    /// What input 0 reads (null while unconnected).
    Outport* noteInput() const noexcept { return mNotes.outport(); }
    /// The keys and pedals sounding through the mute.
    const NoteTracker& tracker() const noexcept { return mTracker; }
    /// True when a true control mutes.
    bool muteOnTrue() const noexcept { return mMuteOnTrue != 0; }
    /// The control value used while the control input is unconnected or holds no event.
    void setDefaultControl(bool value) noexcept { mDefaultControl = value ? 1 : 0; }
    bool defaultControl() const noexcept { return mDefaultControl != 0; }
    /// True when the last block left the output empty (false before the first).
    bool outputEmpty() const noexcept { return mOutputEmpty != 0; }
    /// True when a block would change nothing: nothing sounds or waits, no note comes in, the last block left the
    /// output empty and no reconnection is pending, so the block would return at once. A caller may skip it then.
    bool blockChangesNothing() const noexcept { return rests() && (!mNotes.isConnected() || mNotes.isEmpty()); }
    /// blockChangesNothing() but for the note input: nothing sounds or waits, the output is empty and no
    /// reconnection is pending.
    bool rests() const noexcept { return mResetPending == 0 && mOutputEmpty != 0 && mTrackerIdle != 0; }
    /// Keeps `*rests` equal to rests() from now on (null: no longer), written wherever that changes: an owner that
    /// knows its note input's emptiness decides on blockChangesNothing() without reading the mute's lines.
    void reportRestTo(bool* rests) noexcept;

private:
    void process(ProcessContext& context);
    /// Nothing sounds or waits and no note comes in.
    bool inputIdle() const noexcept { return mTrackerIdle != 0 && (!mNotes.isConnected() || mNotes.isEmpty()); }
    /// Writes rests() where reportRestTo() asked.
    void reportRest() noexcept {
        if (mRestReport != nullptr)
            *mRestReport = rests();
    }

    // What a block with nothing to do reads (the output, the notes and the flags) shares the cache line after the
    // base's; the control and the tracker's tables and counts come after it.
    EventOutport mOutput;
    EventInport mNotes;
    uint8 mResetPending = 0;
    uint8 mMuteOnTrue = 0;
    /// The control value while the control input is unconnected or holds no event.
    uint8 mDefaultControl = 1;
    /// 1 while the tracker holds nothing sounding and nothing pending, as the last block left it (only process
    /// changes the tracker).
    uint8 mTrackerIdle = 1;
    /// 1 when the last block left the output empty: only process writes it, so an idle block need not touch it.
    uint8 mOutputEmpty = 0;
    DiscreteParameterInport mControl;
    NoteTracker mTracker{true};
    bool* mRestReport = nullptr;
};

} // namespace engine
