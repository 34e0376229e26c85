#pragma once

// Aims: keeps notes sounding after their keys are let go. "chord" (0): a new chord replaces the latched one;
// "toggle" (1): each press switches its note on or off; "velocity" (2): hard presses latch, soft ones release.
// The number of latched notes goes to the application through the shared-memory slot of the analysis helper.
//
// Notes:
// - At most 32 latched notes; a 33rd note on is dropped. Removing one moves the last entry into its place.
// - Disabled with notes latched: one block of note offs (and the input copied), then the input passes through.
// - A transport stop, a release request and switching to mono with several notes release every note.
// - Audio thread only after creation; argument keys 0 enabled, 1 mode, 2 mono, 3 velocity threshold, 4 release.

#include "engine/core/port/Outport.h"
#include "engine/slave/model/ComponentNode.h"

#include <array>

namespace vnl::core {

class EngineSharedMemoryHelperNode;
struct MidiTransportFrames;

/// What the latch starts with.
struct NoteLatchSettings {
    bool mEnabled = false;
    int32 mMode = 0;
    int32 mVelocityThreshold = 64;
    bool mMono = false;
};

/// The node of a NoteLatchComponent; see the notes at the top of this header.
class alignas(64) NoteLatchComponentNode : public ComponentNode {
public:
    enum Key : int32 { kEnabledKey = 0, kModeKey = 1, kMonoKey = 2, kThresholdKey = 3, kReleaseKey = 4 };
    enum Mode : int32 { kChord = 0, kToggle = 1, kVelocity = 2 };
    static constexpr int32 kMaxNotes = 32;
    static constexpr base::core::uint32 kOutportCapacity = 32;

    /// Throws std::bad_alloc. `analysis` (may be null) receives the latched count.
    NoteLatchComponentNode(Component* component, const NoteLatchSettings& settings,
                           EngineSharedMemoryHelperNode* analysis);
    ~NoteLatchComponentNode() override;

    void setArguments(int32 key, engine::Arguments* arguments) override;
    engine::ProcessCallback getProcessCallback() override;
    /// The proxy output (any index).
    engine::Outport* getOutport(uint32 index) override;
    /// The note source to latch.
    bool connectInput(uint32 index, engine::Outport* source) override;
    bool forgetChild(EngineObjectNode* child) override;

    void process(engine::ProcessContext& context) noexcept;
    /// One block; `playing` is the transport's state.
    void processBlock(bool playing) noexcept;

    int32 latchedCount() const noexcept { return mCount; }
    /// The count as last published (tests without shared memory).
    int32 publishedCount() const noexcept { return mPublishedCount; }
    engine::EventOutport& ownOutport() noexcept { return mOwnOutport; }

private:
    struct Latched {
        base::core::uint8 mChannel = 0xFF;
        base::core::uint8 mKey = 0xFF;
    };

    void releaseAll(engine::EventTime time) noexcept;
    int32 find(int32 channel, int32 key) const noexcept;
    void unlatchAt(int32 index, engine::EventTime time) noexcept;
    void latch(const engine::NoteEvent& event) noexcept;
    void publishCount() noexcept;
    void updateForwardTarget() noexcept;

    bool mEnabled;
    int32 mMode;
    int32 mVelocityThreshold;
    bool mMono;
    EngineSharedMemoryHelperNode* mAnalysisNode;
    engine::EventOutport mOwnOutport;
    engine::ProxyEventOutport mProxyOutport;
    engine::Outport* mInput = nullptr;
    std::array<Latched, kMaxNotes> mNotes{};
    int32 mCount = 0;
    int32 mPublishedCount = 0;
    int32 mAnchorKey = 0;
    int32 mAnchorChannel = 0;
    bool mChordActive = false;
    bool mReleaseRequested = false;
    bool mPreviousPlaying = false;
};

} // namespace vnl::core
