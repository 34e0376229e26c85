#pragma once

// The voices of a root module: which are free, playing or released, in the order they were taken.
//
// Notes
// - Storage is fixed at the most voices a device can allocate (666), so a voice count change never allocates on
//   the audio thread and per-voice tables (the state bytes atom nodes read) always cover every processor.

#include "base/core/Types.h"

#include <array>

namespace vnl::core {

using base::core::int32;
using base::core::uint8;

/// Told when a voice goes from free to taken and back.
class VoiceStateOwner {
public:
    virtual void voiceStarted(int32 voice) = 0;
    virtual void voiceStopped(int32 voice) = 0;

protected:
    ~VoiceStateOwner() = default;
};

/// The voices of one root module (see the top of this header).
class ModuleVoiceState {
public:
    /// The most voices (the bound of "allocated_voices").
    static constexpr int32 kMaxVoices = 666;
    /// Voice states.
    static constexpr uint8 kFree = 0;
    static constexpr uint8 kPlaying = 1;
    static constexpr uint8 kReleased = 3;

    /// Resets to `count` voices (clamped to 0..kMaxVoices), all free, telling `owner` (may be null) later changes.
    void reset(int32 count, VoiceStateOwner* owner) noexcept;

    /// Marks `voice` playing; a free voice becomes active (voiceStarted). Out-of-range voices are ignored.
    void take(int32 voice) noexcept;
    /// Marks a taken `voice` released at event time `time` (24.8 fixed point).
    void release(int32 voice, int32 time) noexcept;
    /// Frees a taken `voice` (voiceStopped).
    void free(int32 voice) noexcept;

    /// The voice count.
    int32 voiceCount() const noexcept { return mCount; }
    /// The state of `voice`.
    uint8 state(int32 voice) const noexcept { return mStates[static_cast<size_t>(voice)]; }
    /// The per-voice state bytes (non-zero while in use), kMaxVoices of them.
    const uint8* states() const noexcept { return mStates.data(); }
    /// 0 while playing; the negated release frame once released.
    int32 value(int32 voice) const noexcept { return mValues[static_cast<size_t>(voice)]; }
    /// Whether `voice` is released.
    bool isReleased(int32 voice) const noexcept { return mStates[static_cast<size_t>(voice)] == kReleased; }
    /// The voices in use, in the order they were taken.
    int32 activeCount() const noexcept { return mActiveCount; }
    /// Active voice `index` (< activeCount()).
    int32 activeVoice(int32 index) const noexcept { return mActive[static_cast<size_t>(index)]; }

private:
    bool valid(int32 voice) const noexcept { return voice >= 0 && voice < mCount; }

    std::array<uint8, kMaxVoices> mStates{};
    std::array<int32, kMaxVoices> mValues{};
    std::array<int32, kMaxVoices> mActive{};
    int32 mActiveCount = 0;
    int32 mCount = 0;
    VoiceStateOwner* mOwner = nullptr;
};

} // namespace vnl::core
