#pragma once

// The note lane of a track: turns the clip sequencer's voice commands into what the track hears.
//
// Aims
// - Four clip players, two per playback slot of the clip sequencer, so a loop pass or a new audio clip starts in
//   one player while the other fades out. Notes of note clips go to the note outport, audio of audio clips to the
//   stereo audio outport.
// - Commands are applied at their times; the players render the pieces between them, so every note and every
//   audio start lands on its frame. Nothing allocates per block.
//
// Notes
// - Outport 0: the audio (2 channels). Outport 1: the notes of all four players merged in time order (a slot's
//   second player and slot 1 play instrument clips too when arrangement clips overlap).
// - The transport's block state is handed in (setTransport); without it the transport counts as playing whenever
//   the context advances.
// - The players (their stretch engines and note tables are most of a track's memory) are made on the model thread
//   when the lane first gets a clip and handed over (takePlayers); until then the lane is silent, sends no notes
//   and ignores its commands.

#include "engine/core/core/EngineNode.h"
#include "engine/core/port/Inport.h"
#include "engine/core/port/Outport.h"
#include "engine/slave/model/clip/NoteLanePlayer.h"
#include "engine/slave/model/sequencer/SequencerIdling.h"

#include <array>
#include <memory>

namespace vnl::core {

/// The note lane sequencer chain; see the notes at the top of this header.
class alignas(64) NoteLaneSequencerChain : public engine::EngineNode {
public:
    static constexpr int32 kSlots = 2;
    static constexpr int32 kPlayersPerSlot = 2;
    /// One gain-line ring per player (LaneDelay.h), made on the model thread for a delay to hand over.
    using DelayRings = std::array<LaneDelay::Ring, kSlots * kPlayersPerSlot>;
    using Players = std::array<std::unique_ptr<NoteLanePlayer>, kSlots * kPlayersPerSlot>;
    /// "None" for a pending stop.
    static constexpr BeatTime kNoStop = INT64_MIN;

    /// Built on the model thread, without players, for blocks of up to `maxFrames` at `sampleRate`.
    NoteLaneSequencerChain(float sampleRate, int32 maxFrames);
    ~NoteLaneSequencerChain() override;

    engine::Outport* getOutport(uint32 index) override;
    /// Input 0: the voice commands; other indices do nothing.
    bool connectInput(uint32 index, engine::Outport* outport) override;
    void setArguments(int32, engine::Arguments*) override {}

    void setTransport(const TransportBlockState* transport) noexcept { mTransport = transport; }
    /// Every player's stretch engines and gain line run `frames` late; a player whose line has no ring takes its
    /// one from `rings`, the others stay there to be freed by the caller's thread.
    void setDelay(int32 frames, DelayRings& rings) noexcept;
    int32 delay() const noexcept { return mDelay; }

    /// Players for this lane running `delay` frames late, with their gain lines' rings for a delay of at least 1
    /// (model thread; throws std::bad_alloc).
    Players makePlayers(int32 delay) const;
    /// Takes `players` when the lane has none; they run at the lane's delay. Players the lane does not take stay in
    /// `players` for the caller's thread to free. Allocates nothing.
    void takePlayers(Players& players) noexcept;
    bool hasPlayers() const noexcept { return mPlayers[0] != nullptr; }

    /// The block (audio thread). `commandsEmpty`: the caller knows that the input holds no command in this block.
    /// Inline: a quiet lane's block reads only the line of its outputs.
    void process(engine::ProcessContext& context, bool commandsEmpty = false) noexcept {
        // A lane that did not run in the last block, with its input, players and delay unchanged since (each change
        // clears mLeftQuiet), does not run in a block without commands either, and finds its outputs so.
        if (mLeftQuiet && commandsEmpty && context.mFrames <= mMaxFrames && sequencerIdlingEnabled())
            return;
        processBlock(context);
    }
    /// Whether the last block left the audio silent and the notes empty without running the players. Written only
    /// when that changes: the track may hold what it reads of the outputs on it.
    bool leftQuiet() const noexcept { return mLeftQuiet; }
    /// The longest block the lane plays (longer ones are cut).
    int32 maxFrames() const noexcept { return mMaxFrames; }

    /// A player of a lane that has them.
    NoteLanePlayer& player(int32 slot, int32 index) noexcept { return *mPlayers[static_cast<std::size_t>(slot * 2 + index)]; }
    int32 playerInUse(int32 slot) const noexcept { return mInUse[static_cast<std::size_t>(slot)]; }
    BeatTime pendingStop(int32 slot, int32 index) const noexcept { return mPendingStop[static_cast<std::size_t>(slot * 2 + index)]; }
    engine::AudioOutport& audioOutport() noexcept { return mAudio; }
    engine::EventOutport& noteOutport() noexcept { return mNotes; }
    /// Note events that found the merged output full.
    base::core::uint64 droppedNotes() const noexcept { return mDroppedNotes; }

private:
    void processBlock(engine::ProcessContext& context) noexcept;
    void startVoice(const engine::ClipEvent& command) noexcept;
    void stopVoice(const engine::ClipEvent& command) noexcept;
    void fadeOut(const engine::ClipEvent& command) noexcept;
    void renderPlayers(EventTime from, EventTime to) noexcept;
    void mixOutput() noexcept;
    void mergeNotes() noexcept;
    int32 commandCount() const noexcept;

    // The outputs, which the track reads every block, and what a quiet block reads, on one line.
    engine::AudioOutport mAudio;
    engine::EventOutport mNotes;
    int32 mMaxFrames;
    /// The last block did not run: its outputs are silent, its notes empty and the players' audio reset.
    bool mLeftQuiet = false;
    engine::EventInport mInput;
    /// All four, or none.
    Players mPlayers;
    std::array<BeatTime, kSlots * kPlayersPerSlot> mPendingStop;
    std::array<int32, kSlots> mInUse{};
    /// The position of the slot's last kind-0 command (fade-ins of later commands count from it).
    std::array<BeatTime, kSlots> mStartPosition{};
    const TransportBlockState* mTransport = nullptr;
    NoteLaneBlock mBlock;
    float mSampleRate;
    int32 mDelay = 0;
    /// Every player was at rest after the last block it ran (only a command or a new delay changes that): an idle
    /// lane then touches none of them.
    bool mPlayersAtRest = false;
    base::core::uint64 mDroppedNotes = 0;
};

} // namespace vnl::core
